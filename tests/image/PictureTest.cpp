/*
 * Checks the picture generators and the BMP, GIF and PNG codecs on small pictures whose pixels are
 * known. Encoders are tested by decoding what they wrote, with libpng as the reader for PNG.
 * Features the encoders do not write, such as top-down rows, channel masks, packed palettes and a
 * transparent GIF frame, come from files patched byte by byte or written directly through giflib.
 * Malformed input must yield a false Decoded with an error that names its format, while unsuitable
 * arguments to an encoder must throw.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "image/Bmp.h"
#include "image/Gif.h"
#include "image/Picture.h"
#include "image/Png.h"

namespace image {
namespace {

// A small picture with every kind of colour difference, odd width (row padding) and odd height.
Picture sample(uint32_t W = 7, uint32_t H = 5) {
  // At the default size the 35 pixels all differ in colour, which still fits a 256-entry palette,
  // so the 8-bit BMP and GIF round trips can demand exact equality. A 24-bit row takes 21 bytes
  // and is padded to 24.
  Picture P(W, H);
  for (uint32_t Y = 0; Y < H; ++Y) {
    for (uint32_t X = 0; X < W; ++X) P.set(X, Y, {uint8_t(X * 37), uint8_t(Y * 51), uint8_t((X + Y) % 3 * 100)});
  }
  return P;
}

// Overwrites four existing bytes in little-endian order, as BMP header fields are stored. It does
// not grow the buffer, so At + 3 must already lie inside it.
void put32(Bytes &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = uint8_t(V >> (8 * I));
}

TEST(Picture, GeneratorsAreDeterministicAndLookAsIntended) {
  Picture Mark = makeMark(200, 100);
  EXPECT_EQ(Mark, makeMark(200, 100));
  EXPECT_NE(Mark, makeMark(200, 100, "LOGO2"));
  size_t MarkColours = countColours(Mark);
  EXPECT_GE(MarkColours, 4u);  // ground, box, edge, ink, shadow
  EXPECT_LE(MarkColours, 256u) << "the mark must fit a GIF and an 8-bit BMP exactly";
  EXPECT_EQ(Mark.at(0, 0), (Rgb{0x10, 0x14, 0x1C}));
  // The text is inked in white, inside the box only.
  size_t Inked = 0, InkedOutside = 0;
  for (uint32_t Y = 0; Y < 100; ++Y) {
    for (uint32_t X = 0; X < 200; ++X) {
      if (Mark.at(X, Y) != Rgb{0xFF, 0xFF, 0xFF}) continue;
      ++Inked;
      // The box is inset by 8 pixels on each side: 200 - 8 = 192 and 100 - 8 = 92.
      if (X < 8 || X >= 192 || Y < 8 || Y >= 92) ++InkedOutside;
    }
  }
  EXPECT_GT(Inked, 500u);
  EXPECT_EQ(InkedOutside, 0u);

  Picture Photo = makePhoto(120, 80, 7);
  EXPECT_EQ(Photo, makePhoto(120, 80, 7));
  EXPECT_NE(Photo, makePhoto(120, 80, 8));
  // More colours than a palette can hold, which the 8-bit BMP refusal and the lossy GIF test rely
  // on.
  EXPECT_GT(countColours(Photo), 256u);

  // Red runs from 0 to 255 over 256 columns, so its value equals X and column 128 must give
  // exactly 128.
  Picture Ramp = makeGradient(256, 2, {0, 10, 255}, {255, 10, 0});
  EXPECT_EQ(Ramp.at(0, 1), (Rgb{0, 10, 255}));
  EXPECT_EQ(Ramp.at(255, 0), (Rgb{255, 10, 0}));
  EXPECT_EQ(Ramp.at(128, 0).R, 128);
  // The last argument turns the gradient downwards. Row 5 of 11 is halfway between rows 0 and 10,
  // which gives 50 out of 100.
  Picture Down = makeGradient(3, 11, {0, 0, 0}, {100, 100, 100}, true);
  EXPECT_EQ(Down.at(2, 5), (Rgb{50, 50, 50}));
  EXPECT_EQ(countColours(makeFlat(9, 9, {1, 2, 3})), 1u);
}

TEST(Bmp, WritesBottomUpBgrRowsPaddedToFourBytes) {
  // Two by two: top row red, green; bottom row blue, white.
  Picture P(2, 2);
  P.set(0, 0, {255, 0, 0});
  P.set(1, 0, {0, 255, 0});
  P.set(0, 1, {0, 0, 255});
  P.set(1, 1, {255, 255, 255});
  Bytes B = encodeBmp(P);
  // Two 3-byte pixels make 6 bytes, padded to 8 per row, so the total is 54 + 16 = 70, the size
  // checked at byte 2.
  ASSERT_EQ(B.size(), 54u + 2 * 8);
  EXPECT_EQ(B[0], 'B');
  EXPECT_EQ(B[1], 'M');
  EXPECT_EQ(B[2], 70);                                           // file size
  EXPECT_EQ(B[10], 54);                                          // pixel data offset
  EXPECT_EQ(B[14], 40);                                          // info header size
  EXPECT_EQ(B[28], 24);                                          // bits per pixel
  EXPECT_EQ(B[30], 0);                                           // BI_RGB
  const Bytes Pixels = {0xFF, 0, 0,    0xFF, 0xFF, 0xFF, 0, 0,   // bottom row first: blue, white, padding
                        0,    0, 0xFF, 0,    0xFF, 0,    0, 0};  // then the top row: red, green, padding
  EXPECT_EQ(Bytes(B.begin() + 54, B.end()), Pixels);
}

TEST(Bmp, RoundTripsEveryWrittenDepth) {
  for (unsigned Bits : {24u, 32u, 8u}) {
    SCOPED_TRACE(Bits);
    for (const Picture &P : {sample(), sample(1, 1), sample(4, 3), makeMark(64, 32)}) {
      Decoded D = decodeBmp(encodeBmp(P, Bits));
      ASSERT_TRUE(D) << D.Error;
      EXPECT_EQ(*D.Image, P);
    }
  }
  // A palette format is refused when the colours do not fit; the encoder does not reduce them
  // silently.
  EXPECT_THROW(encodeBmp(makePhoto(40, 40), 8), std::invalid_argument);
  EXPECT_THROW(encodeBmp(sample(), 16), std::invalid_argument);
}

TEST(Bmp, ReadsTopDownBitfieldsAndPackedPalettes) {
  Picture P = sample(5, 3);
  // Top-down: negative height, rows stored top first.
  Bytes TopDown = encodeBmp(P);
  // Offset 22 holds the signed height; -3 is stored as 0xFFFFFFFD.
  put32(TopDown, 22, uint32_t(-3));
  // Five 3-byte pixels take 15 bytes, padded to 16.
  const size_t Stride = 16;
  // With three rows, one swap of the first and last is enough; the middle row stays in place.
  for (size_t Row = 0; Row < 3 / 2; ++Row) {
    std::swap_ranges(TopDown.begin() + 54 + Row * Stride, TopDown.begin() + 54 + (Row + 1) * Stride,
                     TopDown.begin() + 54 + (2 - Row) * Stride);
  }
  Decoded D = decodeBmp(TopDown);
  ASSERT_TRUE(D) << D.Error;
  EXPECT_EQ(*D.Image, P);

  // 32-bit BI_BITFIELDS with masks after the info header, channels in an unusual order (R low, B high).
  Bytes Fields = encodeBmp(P, 32);
  // Makes room for three 4-byte masks between the info header and the pixels, so the pixel offset
  // must move from 54 to 66. The size field at offset 2 keeps its old value, and the decoder is
  // expected to accept that.
  Fields.insert(Fields.begin() + 54, 12, 0);
  put32(Fields, 10, 54 + 12);
  put32(Fields, 30, 3);
  put32(Fields, 54, 0x000000FF);
  put32(Fields, 58, 0x0000FF00);
  put32(Fields, 62, 0x00FF0000);
  // Swaps the first and third byte of each pixel, turning B, G, R order into R, G, B to match the
  // masks. A decoder that ignored the masks would show red and blue exchanged.
  for (size_t I = 66; I < Fields.size(); I += 4) std::swap(Fields[I], Fields[I + 2]);
  D = decodeBmp(Fields);
  ASSERT_TRUE(D) << D.Error;
  EXPECT_EQ(*D.Image, P);

  // 1-bit and 4-bit: pixels packed from the high bits; a 3x2 picture.
  for (unsigned Bits : {1u, 4u}) {
    SCOPED_TRACE(Bits);
    // Headers, two 4-byte palette entries, then two rows. Three pixels need 3 bits or 12 bits, and
    // both are padded to 4 bytes, so the same layout serves both depths: bottom row at 62, top row
    // at 66.
    Bytes B(54 + 2 * 4 + 2 * 4, 0);
    B[0] = 'B';
    B[1] = 'M';
    put32(B, 10, 54 + 8);
    put32(B, 14, 40);
    put32(B, 18, 3);
    put32(B, 22, 2);
    B[26] = 1;
    B[28] = uint8_t(Bits);
    // Two colours used. Left at zero, a 4-bit file would mean a full palette of 16 entries, which
    // would run past the pixel offset.
    put32(B, 46, 2);
    put32(B, 54, 0x00000000);  // black
    put32(B, 58, 0x00FF8000);  // orange (stored B, G, R)
    // Bottom row: 1 0 1; top row: 0 1 1.
    if (Bits == 1) {
      B[62] = 0b10100000;
      B[66] = 0b01100000;
    } else {
      // One pixel per nibble, high nibble first: 1 and 0 here, then 1 and an unused nibble in the
      // next byte.
      B[62] = 0x10;
      B[63] = 0x10;
      B[66] = 0x01;
      B[67] = 0x10;
    }
    D = decodeBmp(B);
    ASSERT_TRUE(D) << D.Error;
    const Rgb K{0, 0, 0}, O{0xFF, 0x80, 0};
    EXPECT_EQ(D.Image->at(0, 0), K);
    EXPECT_EQ(D.Image->at(1, 0), O);
    EXPECT_EQ(D.Image->at(2, 0), O);
    EXPECT_EQ(D.Image->at(0, 1), O);
    EXPECT_EQ(D.Image->at(1, 1), K);
    EXPECT_EQ(D.Image->at(2, 1), O);
  }
}

TEST(Bmp, RefusesMalformedFilesWithAReason) {
  const Bytes Good = encodeBmp(sample(), 8);
  struct Case {
    const char *What;
    std::function<void(Bytes &)> Break;
  };
  // Several cases aim at the decoder's arithmetic. Height 0x80000000 has no positive 32-bit
  // counterpart, and 2^30 by 2^30 pixels would wrap to 0 in a 32-bit product. The offsets near the
  // top of the range can wrap when something is added to them.
  const Case Cases[] = {
      {"empty", [](Bytes &B) { B.clear(); }},
      {"cut in the header", [](Bytes &B) { B.resize(40); }},
      {"cut in the pixels", [](Bytes &B) { B.pop_back(); }},
      {"no signature", [](Bytes &B) { B[0] = 'X'; }},
      {"zero width", [](Bytes &B) { put32(B, 18, 0); }},
      {"negative width", [](Bytes &B) { put32(B, 18, uint32_t(-7)); }},
      {"zero height", [](Bytes &B) { put32(B, 22, 0); }},
      {"most negative height", [](Bytes &B) { put32(B, 22, 0x80000000u); }},
      {"huge", [](Bytes &B) { put32(B, 18, 1u << 30), put32(B, 22, 1u << 30); }},
      {"two planes", [](Bytes &B) { B[26] = 2; }},
      {"16 bits", [](Bytes &B) { B[28] = 16; }},
      {"RLE8", [](Bytes &B) { put32(B, 30, 1); }},
      {"bitfields on 8 bits", [](Bytes &B) { put32(B, 30, 3); }},
      {"palette larger than 8 bits", [](Bytes &B) { put32(B, 46, 257); }},
      {"palette beyond the file", [](Bytes &B) { put32(B, 46, 256), B.resize(54 + 100); }},
      {"pixel beyond the palette", [](Bytes &B) { put32(B, 46, 1); }},
      {"info header past the end", [](Bytes &B) { put32(B, 14, 0x7FFFFFFF); }},
      {"pixel offset past the end", [](Bytes &B) { put32(B, 10, 0xFFFFFFF0u); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // A fresh copy each time, so one case's damage does not cause the next case's refusal.
    Bytes B = Good;
    C.Break(B);
    Decoded D = decodeBmp(B);
    EXPECT_FALSE(D);
    EXPECT_NE(D.Error.find("BMP: "), std::string::npos);
  }
}

TEST(Gif, RoundTripsFewColourPicturesExactly) {
  for (bool Interlaced : {false, true}) {
    SCOPED_TRACE(Interlaced);
    for (const Picture &P : {makeMark(200, 100), sample(), sample(1, 1), makeFlat(3, 17, {9, 8, 7})}) {
      Bytes G = encodeGif(P, Interlaced);
      // Compares just the three letters, leaving the version digits to the encoder.
      ASSERT_EQ(std::string(G.begin(), G.begin() + 6).substr(0, 3), "GIF");
      Decoded D = decodeGif(G);
      ASSERT_TRUE(D) << D.Error;
      EXPECT_EQ(*D.Image, P);
    }
  }
}

TEST(Gif, ManyColourPicturesComeBackClose) {
  Picture P = makePhoto(96, 64, 3);
  Decoded D = decodeGif(encodeGif(P));
  ASSERT_TRUE(D) << D.Error;
  // The sizes must match before the loop below, which indexes both pixel buffers by the length of
  // the first.
  ASSERT_EQ(D.Image->Width, P.Width);
  ASSERT_EQ(D.Image->Height, P.Height);
  double Error = 0;
  for (size_t I = 0; I < P.Pixels.size(); ++I) Error += std::abs(int(P.Pixels[I]) - int(D.Image->Pixels[I]));
  EXPECT_LT(Error / P.Pixels.size(), 12.0) << "mean channel error after reduction to 256 colours";
}

// A GIF written by hand with giflib: a 4x3 screen, background index 1, a 2x2 frame at (1, 1) whose index 0 is
// transparent.
Bytes framedGif() {
  struct Out {
    Bytes B;
  } O;
  int Error = 0;
  // giflib hands its output to this callback in pieces, with &O available as UserData. Returning N
  // reports the whole piece as written.
  GifFileType *Gif = EGifOpen(
      &O,
      [](GifFileType *G, const GifByteType *D, int N) {
        static_cast<Out *>(G->UserData)->B.insert(static_cast<Out *>(G->UserData)->B.end(), D, D + N);
        return N;
      },
      &Error);
  // giflib accepts colour maps only with a power of two entries.
  GifColorType Colours[4] = {{0, 0, 0}, {10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
  ColorMapObject *Map = GifMakeMapObject(4, Colours);
  EGifPutScreenDesc(Gif, 4, 3, 2, 1, Map);
  GraphicsControlBlock Control{};
  // Index 0 is black in the map, so a decoder that ignored transparency would draw a black pixel
  // where the background belongs.
  Control.TransparentColor = 0;
  GifByteType Block[4];
  EGifGCBToExtension(&Control, Block);
  // A graphics control block applies to the image that follows it, so it must be written before
  // the image descriptor.
  EGifPutExtension(Gif, GRAPHICS_EXT_FUNC_CODE, 4, Block);
  // The null map means the frame has no palette of its own and uses the screen's.
  EGifPutImageDesc(Gif, 1, 1, 2, 2, false, nullptr);
  GifPixelType Row0[] = {2, 0}, Row1[] = {3, 2};
  EGifPutLine(Gif, Row0, 2);
  EGifPutLine(Gif, Row1, 2);
  // Closing writes the trailer through the callback, so it has to happen before O.B is returned
  // and while O is still alive.
  EGifCloseFile(Gif, &Error);
  GifFreeMapObject(Map);
  return O.B;
}

TEST(Gif, FrameIsPlacedOnItsScreenWithTransparency) {
  Decoded D = decodeGif(framedGif());
  ASSERT_TRUE(D) << D.Error;
  ASSERT_EQ(D.Image->Width, 4u);
  ASSERT_EQ(D.Image->Height, 3u);
  const Rgb Bg{10, 20, 30}, A{200, 100, 50}, C{1, 2, 3};
  EXPECT_EQ(D.Image->at(0, 0), Bg);
  EXPECT_EQ(D.Image->at(1, 1), A);
  EXPECT_EQ(D.Image->at(2, 1), Bg) << "transparent index shows the background";
  EXPECT_EQ(D.Image->at(1, 2), C);
  EXPECT_EQ(D.Image->at(2, 2), A);
  EXPECT_EQ(D.Image->at(3, 2), Bg);
}

TEST(Gif, RefusesMalformedFilesWithAReason) {
  const Bytes Good = encodeGif(makeMark(40, 20));
  // Every truncation must be refused (or, past the image data, still read correctly), never crash.
  for (size_t Length = 0; Length < Good.size(); ++Length) {
    Decoded D = decodeGif(ByteView(Good).first(Length));
    if (!D) {
      // Searching backwards from position 0 can match at the very start alone, so this is a prefix
      // test.
      EXPECT_EQ(D.Error.rfind("GIF: ", 0), 0u);
    }
  }
  // The loop above tolerates a cut that still decodes; this one must fail. The signature and
  // screen descriptor take 13 bytes, and the 7 left cannot hold even a 10-byte image descriptor.
  EXPECT_FALSE(decodeGif(ByteView(Good).first(20)));
  Bytes NoSignature = Good;
  NoSignature[0] = 'J';
  EXPECT_FALSE(decodeGif(NoSignature));
  Bytes HugeScreen = Good;
  // Bytes 6 to 9 are the screen's width and height. At 65535 by 65535 the picture would need over
  // 12 GB, so it must be refused for its size.
  HugeScreen[6] = HugeScreen[7] = HugeScreen[8] = HugeScreen[9] = 0xFF;
  Decoded D = decodeGif(HugeScreen);
  EXPECT_FALSE(D);
  EXPECT_NE(D.Error.find("too large"), std::string::npos);
  // No image at all: header, screen, global table, then the trailer.
  Bytes Empty(Good.begin(), Good.begin() + 13 + 3 * (2 << (Good[10] & 7)));
  Empty.push_back(0x3B);
  D = decodeGif(Empty);
  EXPECT_FALSE(D);
  EXPECT_EQ(D.Error, "GIF: no image");
}

TEST(Png, WritesAnRgbPngThatLibpngReadsBack) {
  Picture P = makeMark(50, 30, "42");
  Bytes B = encodePng(P);
  ASSERT_GT(B.size(), 8u);
  EXPECT_EQ(Bytes(B.begin(), B.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  png_image Png{};
  // libpng's simplified API refuses the structure unless the version is filled in first.
  Png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&Png, B.data(), B.size())) << Png.message;
  EXPECT_EQ(Png.width, 50u);
  EXPECT_EQ(Png.height, 30u);
  // The format must be chosen before PNG_IMAGE_SIZE, which depends on it: 50 * 30 * 3 = 4500 bytes
  // for RGB.
  Png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> Pixels(PNG_IMAGE_SIZE(Png));
  // A row stride of 0 asks for tightly packed rows from the top down, the layout of Picture's own
  // pixels, so the buffers can be compared directly.
  ASSERT_TRUE(png_image_finish_read(&Png, nullptr, Pixels.data(), 0, nullptr)) << Png.message;
  EXPECT_EQ(Pixels, P.Pixels);
  EXPECT_THROW(encodePng(Picture()), std::invalid_argument);
}

}  // namespace
}  // namespace image
