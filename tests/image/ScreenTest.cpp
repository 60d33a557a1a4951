// The boot screen the preview draws: each image decoded by the format its GetImage call named and put where the
// published display attribute and the coordinates say, on a screen in one graphics mode.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "image/Bmp.h"
#include "image/Gif.h"
#include "image/Screen.h"

namespace image {
namespace {

const Rgb K{0, 0, 0}, W{0xFF, 0xFF, 0xFF}, R{0xE5, 0x39, 0x35}, G{0x43, 0xA0, 0x47}, B{0x1E, 0x88, 0xE5},
    O{0xFF, 0x80, 0x00};

Picture grid(uint32_t Width, std::initializer_list<Rgb> Colours) {
  Picture P(Width, static_cast<uint32_t>(Colours.size()) / Width);
  size_t I = 0;
  for (Rgb C : Colours) P.set(static_cast<uint32_t>(I % Width), static_cast<uint32_t>(I / Width), C), ++I;
  return P;
}

void put16(Bytes &Out, size_t At, uint32_t V) {
  Out[At] = static_cast<uint8_t>(V);
  Out[At + 1] = static_cast<uint8_t>(V >> 8);
}
void put32(Bytes &Out, size_t At, uint32_t V) {
  put16(Out, At, V);
  put16(Out, At + 2, V >> 16);
}

// A BI_RGB bitmap of the picture written out field by field: palettised depths index Palette (pixels packed from
// each byte's high bits), 24 and 32 bits store blue, green, red (and a zero byte); rows padded to four bytes,
// stored bottom row first unless TopDown (negative height).
Bytes bmpFixture(const Picture &P, unsigned Bits, bool TopDown, const std::vector<Rgb> &Palette = {}) {
  const size_t Stride = (P.Width * Bits + 31) / 32 * 4;
  const size_t Offset = 54 + Palette.size() * 4;
  Bytes Out(Offset + Stride * P.Height, 0);
  Out[0] = 'B';
  Out[1] = 'M';
  put32(Out, 2, static_cast<uint32_t>(Out.size()));
  put32(Out, 10, static_cast<uint32_t>(Offset));
  put32(Out, 14, 40);
  put32(Out, 18, P.Width);
  put32(Out, 22, TopDown ? static_cast<uint32_t>(-static_cast<int32_t>(P.Height)) : P.Height);
  put16(Out, 26, 1);
  put16(Out, 28, Bits);
  put32(Out, 46, static_cast<uint32_t>(Palette.size()));
  for (size_t I = 0; I < Palette.size(); ++I) {
    Out[54 + I * 4] = Palette[I].B;
    Out[54 + I * 4 + 1] = Palette[I].G;
    Out[54 + I * 4 + 2] = Palette[I].R;
  }
  for (uint32_t Y = 0; Y < P.Height; ++Y) {
    uint8_t *Row = &Out[Offset + (TopDown ? Y : P.Height - 1 - Y) * Stride];
    for (uint32_t X = 0; X < P.Width; ++X) {
      const Rgb C = P.at(X, Y);
      if (Bits <= 8) {
        const size_t Index = static_cast<size_t>(std::find(Palette.begin(), Palette.end(), C) - Palette.begin());
        const size_t Bit = size_t{X} * Bits;
        Row[Bit / 8] |= static_cast<uint8_t>(Index << (8 - Bits - Bit % 8));
      } else {
        uint8_t *Pixel = Row + X * (Bits / 8);
        Pixel[0] = C.B;
        Pixel[1] = C.G;
        Pixel[2] = C.R;
      }
    }
  }
  return Out;
}

// Two colours for one bit, more for the wider depths; three columns, so every depth's rows carry padding.
const Picture TwoColours = grid(3, {K, O, O, O, K, O});
const Picture SixColours = grid(3, {R, G, B, W, K, O});

TEST(Screen, EachBmpDepthAndGifDecodeToTheirPixelsAndLandWhereDrawn) {
  struct Case {
    const char *Name;
    uint32_t Format;
    Bytes File;
    Picture Expected;
  };
  const std::vector<Rgb> Sixteen = {K, W, R, G, B, O, K, K, K, K, K, K, K, K, K, K};
  std::vector<Rgb> Full(256, W);
  std::copy_n(std::vector<Rgb>{O, B, G, R, K}.begin(), 5, Full.begin() + 200);  // indices far from 0
  const Case Cases[] = {
      {"1-bit bottom-up", badging::FormatBmp, bmpFixture(TwoColours, 1, false, {K, O}), TwoColours},
      {"1-bit top-down", badging::FormatBmp, bmpFixture(TwoColours, 1, true, {O, K}), TwoColours},
      {"4-bit bottom-up", badging::FormatBmp, bmpFixture(SixColours, 4, false, Sixteen), SixColours},
      {"4-bit top-down", badging::FormatBmp, bmpFixture(SixColours, 4, true, {O, K, W, B, G, R}), SixColours},
      {"8-bit bottom-up", badging::FormatBmp, bmpFixture(SixColours, 8, false, Full), SixColours},
      {"8-bit top-down", badging::FormatBmp, bmpFixture(SixColours, 8, true, {R, G, B, W, K, O}), SixColours},
      {"24-bit bottom-up", badging::FormatBmp, bmpFixture(SixColours, 24, false), SixColours},
      {"24-bit top-down", badging::FormatBmp, bmpFixture(SixColours, 24, true), SixColours},
      {"32-bit bottom-up", badging::FormatBmp, bmpFixture(SixColours, 32, false), SixColours},
      {"32-bit top-down", badging::FormatBmp, bmpFixture(SixColours, 32, true), SixColours},
      {"GIF", badging::FormatGif, encodeGif(SixColours), SixColours},
      {"GIF interlaced", badging::FormatGif, encodeGif(SixColours, true), SixColours},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Decoded D = decodeBadgingImage(C.Format, C.File);
    ASSERT_TRUE(D) << D.Error;
    EXPECT_EQ(*D.Image, C.Expected);
    // Left top at (1, 2) on a 6x5 screen: the picture there, black around it.
    Screen S(6, 5);
    ScreenItem Item = S.draw(C.Format, badging::LeftTop, 1, 2, C.File);
    ASSERT_TRUE(Item.Drawn) << Item.Why;
    for (uint32_t Y = 0; Y < 5; ++Y) {
      for (uint32_t X = 0; X < 6; ++X) {
        const bool Inside = X >= 1 && X < 4 && Y >= 2 && Y < 4;
        EXPECT_EQ(S.picture().at(X, Y), Inside ? C.Expected.at(X - 1, Y - 2) : K) << X << "," << Y;
      }
    }
  }
}

TEST(Screen, JpegDecodesThroughStbImage) {
  const Picture Flat(16, 8, O);
  Bytes Jpeg;
  ASSERT_TRUE(stbi_write_jpg_to_func(
      [](void *Out, void *Data, int Size) {
        auto *Bytes = static_cast<image::Bytes *>(Out);
        Bytes->insert(Bytes->end(), static_cast<uint8_t *>(Data), static_cast<uint8_t *>(Data) + Size);
      },
      &Jpeg, 16, 8, 3, Flat.Pixels.data(), 100));
  Decoded D = decodeBadgingImage(badging::FormatJpeg, Jpeg);
  ASSERT_TRUE(D) << D.Error;
  ASSERT_EQ(D.Image->Width, 16u);
  ASSERT_EQ(D.Image->Height, 8u);
  for (size_t I = 0; I < D.Image->Pixels.size(); ++I) EXPECT_NEAR(D.Image->Pixels[I], Flat.Pixels[I], 4) << I;
  // A truncated stream is refused, not drawn as whatever was read.
  Decoded Cut = decodeBadgingImage(badging::FormatJpeg, ByteView(Jpeg).first(Jpeg.size() / 3));
  EXPECT_FALSE(Cut);
  EXPECT_EQ(Cut.Error.rfind("JPEG: ", 0), 0u) << Cut.Error;
}

// A 4x3 image with coordinates (5, 2) on a 40x30 screen: the coordinates are the distances from the edges the
// attribute names; a centred axis ignores its coordinate.
TEST(Screen, EachPublishedAttributePlacesTheImageFromItsEdges) {
  const Picture Logo = grid(4, {R, G, B, W, O, R, G, B, W, O, R, G});
  const Bytes File = bmpFixture(Logo, 24, false);
  struct Case {
    uint32_t Attribute;
    int64_t Left, Top;
  };
  const Case Cases[] = {
      {badging::LeftTop, 5, 2},       {badging::CenterTop, 18, 2},    {badging::RightTop, 31, 2},
      {badging::CenterRight, 31, 13}, {badging::RightBottom, 31, 25}, {badging::CenterBottom, 18, 25},
      {badging::LeftBottom, 5, 25},   {badging::CenterLeft, 5, 13},   {badging::Center, 18, 13},
      {badging::Customized, 5, 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(badgingAttributeName(C.Attribute));
    Screen S(40, 30);
    ScreenItem Item = S.draw(badging::FormatBmp, C.Attribute, 5, 2, File);
    ASSERT_TRUE(Item.Drawn) << Item.Why;
    EXPECT_EQ(Item.At, (Position{C.Left, C.Top}));
    Picture Expected(40, 30);
    for (uint32_t Y = 0; Y < 3; ++Y) {
      for (uint32_t X = 0; X < 4; ++X) Expected.set(uint32_t(C.Left) + X, uint32_t(C.Top) + Y, Logo.at(X, Y));
    }
    EXPECT_EQ(S.picture(), Expected);
  }
  // Later images cover earlier ones, as the logo code draws them in the order received.
  Screen S(40, 30);
  S.draw(badging::FormatBmp, badging::LeftTop, 0, 0, bmpFixture(Picture(8, 8, W), 24, false));
  S.draw(badging::FormatBmp, badging::LeftTop, 2, 2, File);
  EXPECT_EQ(S.picture().at(1, 1), W);
  EXPECT_EQ(S.picture().at(2, 2), R);
  EXPECT_EQ(S.picture().at(7, 7), W);
}

TEST(Screen, WhatCannotBeShownIsReportedAndDrawnNowhere) {
  const Bytes Logo = bmpFixture(SixColours, 24, false);
  Bytes Broken = Logo;
  Broken.resize(60);  // the rows are gone
  struct Case {
    const char *Name;
    uint32_t Format, Attribute;
    uint64_t X, Y;
    Bytes File;
    const char *Why;
  };
  const Case Cases[] = {
      {"attribute 34", badging::FormatBmp, 34, 0, 0, Logo, "attribute 34 is not a published display attribute"},
      {"attribute 10", badging::FormatBmp, 10, 0, 0, Logo, "attribute 10 is not a published"},
      {"attribute 0xFFFFFFFF", badging::FormatBmp, 0xFFFFFFFF, 0, 0, Logo, "is not a published"},
      {"truncated BMP", badging::FormatBmp, badging::Center, 0, 0, Broken, "does not decode: BMP: "},
      {"GIF bytes named BMP", badging::FormatBmp, badging::Center, 0, 0, encodeGif(SixColours), "BM"},
      {"TIFF", badging::FormatTiff, badging::Center, 0, 0, Logo, "no TIFF reader"},
      {"format 7", 7, badging::Center, 0, 0, Logo, "format 7 is not a published badging format"},
      {"past the right edge", badging::FormatBmp, badging::LeftTop, 8, 0, Logo, "at (8, 0) leaves the 10x6"},
      {"right top, offset past the left edge", badging::FormatBmp, badging::RightTop, 9, 0, Logo,
       "at (-2, 0) leaves"},
      {"huge coordinate", badging::FormatBmp, badging::Customized, uint64_t{1} << 63, 0, Logo, "leaves the"},
      {"taller than the screen", badging::FormatBmp, badging::Center, 0, 0, bmpFixture(Picture(2, 7, W), 24, false),
       "leaves the 10x6 screen"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Screen S(10, 6);
    ScreenItem Item = S.draw(C.Format, C.Attribute, C.X, C.Y, C.File);
    EXPECT_FALSE(Item.Drawn);
    EXPECT_NE(Item.Why.find(C.Why), std::string::npos) << Item.Why;
    EXPECT_EQ(S.picture(), Picture(10, 6));
  }
}

}  // namespace
}  // namespace image
