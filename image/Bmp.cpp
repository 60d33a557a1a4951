/*
 * Converts between Picture objects and Windows bitmap bytes held in memory. Both encoders work out
 * the full output size first and allocate it zeroed, then write headers, palette and rows at
 * computed offsets, so row padding and reserved bytes are 0 without being written. The decoder
 * goes the other way and checks signature, header, dimensions, depth, masks, palette and pixel
 * range before it allocates the picture. Encoders throw std::invalid_argument for bad arguments,
 * while the decoder returns a reason in place of a picture. The little-endian helpers check no
 * bounds, so their callers must have proved the range.
 */
#include "image/Bmp.h"

#include <bit>
#include <map>
#include <stdexcept>

namespace image {
namespace {

constexpr size_t FileHeaderSize = 14;
constexpr size_t InfoHeaderSize = 40;  // BITMAPINFOHEADER; the V4 and V5 forms extend it
constexpr uint32_t BiRgb = 0, BiBitfields = 3;
// Larger than any logo, small enough that a hostile header cannot ask for gigabytes.
constexpr uint64_t MaxPixels = 1u << 26;

void put16(Bytes &B, size_t At, uint16_t V) {
  B[At] = static_cast<uint8_t>(V);
  B[At + 1] = static_cast<uint8_t>(V >> 8);
}
void put32(Bytes &B, size_t At, uint32_t V) {
  put16(B, At, static_cast<uint16_t>(V));
  put16(B, At + 2, static_cast<uint16_t>(V >> 16));
}
uint16_t get16(ByteView B, size_t At) { return static_cast<uint16_t>(B[At] | B[At + 1] << 8); }
// The high half is widened before the shift; left as uint16_t it would be promoted to int and
// could be shifted into the sign bit.
uint32_t get32(ByteView B, size_t At) { return get16(B, At) | static_cast<uint32_t>(get16(B, At + 2)) << 16; }

// Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which round up to 3
// words or 12 bytes. Width is 64-bit so that the product with the bit depth does not wrap.
size_t rowStride(uint64_t Width, unsigned Bits) { return static_cast<size_t>((Width * Bits + 31) / 32 * 4); }

Decoded fail(std::string Why) { return {std::nullopt, "BMP: " + std::move(Why)}; }

// Extracts one channel from a 32-bit pixel through its mask, scaled to 8 bits.
struct Channel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Width = 0;
  // Mask 0x7C00 gives shift 10 and width 5. An empty mask gets shift 0, because countr_zero would
  // answer 32, which is no valid shift for a 32-bit value.
  explicit Channel(uint32_t M) : Mask(M), Shift(M ? std::countr_zero(M) : 0), Width(std::popcount(M)) {}
  uint8_t operator()(uint32_t Pixel) const {
    // A channel without mask bits reads as 0, and leaving here also keeps Max from being a zero
    // divisor below.
    if (Width == 0) return 0;
    uint32_t V = (Pixel & Mask) >> Shift;
    // Shifting a 32-bit value by 32 is undefined, so a mask of all 32 bits takes its maximum from
    // a constant.
    uint32_t Max = Width >= 32 ? 0xFFFFFFFFu : (1u << Width) - 1;
    // Adding half of Max rounds to the nearest value: 16 in a 5-bit channel gives (16 * 255 + 15)
    // / 31 = 132. The product needs 64 bits when the mask is wide.
    return static_cast<uint8_t>((static_cast<uint64_t>(V) * 255 + Max / 2) / Max);
  }
};

}  // namespace

// For 24 and 32 bits the map stays empty, so the same arithmetic yields no palette, a colour count
// of 0 and pixel data at byte 54.
Bytes encodeBmp(const Picture &Image, unsigned BitsPerPixel) {
  if (BitsPerPixel != 8 && BitsPerPixel != 24 && BitsPerPixel != 32) {
    throw std::invalid_argument("BMP: 8, 24 or 32 bits per pixel");
  }
  std::map<uint32_t, uint8_t> Palette;  // colour -> index, in colour order
  if (BitsPerPixel == 8) {
    for (size_t I = 0; I < Image.Pixels.size(); I += 3) {
      uint32_t Key = static_cast<uint32_t>(Image.Pixels[I]) << 16 | Image.Pixels[I + 1] << 8 | Image.Pixels[I + 2];
      Palette.emplace(Key, 0);
      // Checked after each insertion, so the scan stops at the 257th colour and an index always
      // fits a byte.
      if (Palette.size() > 256) throw std::invalid_argument("BMP: more than 256 colours for an 8-bit bitmap");
    }
    uint8_t Next = 0;
    // Indices can be given out only once all colours are in, since a later colour may sort before
    // an earlier one. With 256 entries Next wraps to 0 after the last, when it is no longer used.
    for (auto &Entry : Palette) Entry.second = Next++;
  }
  const size_t PaletteBytes = Palette.size() * 4;
  const size_t Stride = rowStride(Image.Width, BitsPerPixel);
  const size_t DataOffset = FileHeaderSize + InfoHeaderSize + PaletteBytes;
  Bytes Out(DataOffset + Stride * Image.Height, 0);
  Out[0] = 'B';
  Out[1] = 'M';
  put32(Out, 2, static_cast<uint32_t>(Out.size()));
  put32(Out, 10, static_cast<uint32_t>(DataOffset));
  put32(Out, 14, InfoHeaderSize);
  put32(Out, 18, Image.Width);
  put32(Out, 22, Image.Height);  // positive: bottom-up
  put16(Out, 26, 1);
  put16(Out, 28, static_cast<uint16_t>(BitsPerPixel));
  put32(Out, 30, BiRgb);
  put32(Out, 34, static_cast<uint32_t>(Stride * Image.Height));
  put32(Out, 38, 2835);  // 72 dpi
  put32(Out, 42, 2835);
  put32(Out, 46, static_cast<uint32_t>(Palette.size()));
  size_t At = FileHeaderSize + InfoHeaderSize;
  for (const auto &[Colour, Index] : Palette) {
    // The key holds red in bits 16 to 23, so writing it low byte first gives the file's blue,
    // green, red order.
    Out[At + Index * 4] = static_cast<uint8_t>(Colour);
    Out[At + Index * 4 + 1] = static_cast<uint8_t>(Colour >> 8);
    Out[At + Index * 4 + 2] = static_cast<uint8_t>(Colour >> 16);
  }
  for (uint32_t Y = 0; Y < Image.Height; ++Y) {
    // The first row in the file is the bottom one: with a height of 3, Y 0 lands on row 2.
    uint8_t *Row = &Out[DataOffset + (Image.Height - 1 - Y) * Stride];
    for (uint32_t X = 0; X < Image.Width; ++X) {
      Rgb C = Image.at(X, Y);
      if (BitsPerPixel == 8) {
        // The key must be packed exactly as in the scan above, or at() throws for a colour it
        // cannot find.
        Row[X] = Palette.at(static_cast<uint32_t>(C.R) << 16 | C.G << 8 | C.B);
      } else {
        uint8_t *P = Row + X * (BitsPerPixel / 8);
        P[0] = C.B;
        P[1] = C.G;
        P[2] = C.R;
      }
    }
  }
  return Out;
}

Bytes encodeIndexedBmp(uint32_t Width, uint32_t Height, const std::vector<Rgb> &Palette,
                       const std::vector<uint8_t> &Indices, unsigned BitsPerPixel) {
  if (BitsPerPixel != 1 && BitsPerPixel != 4 && BitsPerPixel != 8) {
    throw std::invalid_argument("BMP: palette bitmaps have 1, 4 or 8 bits per pixel");
  }
  // A palette shorter than the depth allows is accepted; its real length goes into the header's
  // colour count, which tells a reader where the table ends.
  if (Palette.empty() || Palette.size() > (1u << BitsPerPixel)) {
    throw std::invalid_argument("BMP: the palette does not suit the bit depth");
  }
  if (Width == 0 || Height == 0 || Indices.size() != size_t{Width} * Height) {
    throw std::invalid_argument("BMP: indices do not match the dimensions");
  }
  const size_t Stride = rowStride(Width, BitsPerPixel);
  const size_t DataOffset = FileHeaderSize + InfoHeaderSize + Palette.size() * 4;
  Bytes Out(DataOffset + Stride * Height, 0);
  Out[0] = 'B';
  Out[1] = 'M';
  put32(Out, 2, static_cast<uint32_t>(Out.size()));
  put32(Out, 10, static_cast<uint32_t>(DataOffset));
  put32(Out, 14, InfoHeaderSize);
  put32(Out, 18, Width);
  put32(Out, 22, Height);  // positive: bottom-up
  put16(Out, 26, 1);
  put16(Out, 28, static_cast<uint16_t>(BitsPerPixel));
  put32(Out, 30, BiRgb);
  put32(Out, 34, static_cast<uint32_t>(Stride * Height));
  put32(Out, 38, 2835);  // 72 dpi
  put32(Out, 42, 2835);
  put32(Out, 46, static_cast<uint32_t>(Palette.size()));
  for (size_t I = 0; I < Palette.size(); ++I) {
    const size_t At = FileHeaderSize + InfoHeaderSize + I * 4;
    Out[At] = Palette[I].B;
    Out[At + 1] = Palette[I].G;
    Out[At + 2] = Palette[I].R;
  }
  for (uint32_t Y = 0; Y < Height; ++Y) {
    uint8_t *Row = &Out[DataOffset + (Height - 1 - Y) * Stride];
    for (uint32_t X = 0; X < Width; ++X) {
      const uint8_t Index = Indices[size_t{Y} * Width + X];
      // An index too large for its bit field would spill into the neighbouring pixel when it is
      // ORed in below.
      if (Index >= Palette.size()) throw std::invalid_argument("BMP: an index beyond the palette");
      const size_t Bit = size_t{X} * BitsPerPixel;
      // ORing relies on the row starting as zeros. At 4 bits, pixel 3 starts at bit 12, so it goes
      // into byte 1 with shift 8 - 4 - 4 = 0, the low half.
      Row[Bit / 8] |= static_cast<uint8_t>(Index << (8 - BitsPerPixel - Bit % 8));
    }
  }
  return Out;
}

Decoded decodeBmp(ByteView File) {
  // From here on the 54 bytes of the two headers exist, so the fixed offsets below can be read and
  // the subtraction in the info size test cannot wrap.
  if (File.size() < FileHeaderSize + InfoHeaderSize) return fail("file shorter than its headers");
  if (File[0] != 'B' || File[1] != 'M') return fail("no 'BM' signature");
  const uint32_t DataOffset = get32(File, 10);
  const uint32_t InfoSize = get32(File, 14);
  if (InfoSize < InfoHeaderSize || InfoSize > File.size() - FileHeaderSize) return fail("unsupported info header");
  const int32_t Width = static_cast<int32_t>(get32(File, 18));
  const int32_t RawHeight = static_cast<int32_t>(get32(File, 22));
  const uint16_t Planes = get16(File, 26);
  const uint16_t Bits = get16(File, 28);
  const uint32_t Compression = get32(File, 30);
  const uint32_t ColoursUsed = get32(File, 46);

  if (Planes != 1) return fail("plane count is not 1");
  // INT32_MIN is refused because its magnitude does not fit an int32_t; other negative heights
  // mean rows stored top first.
  if (Width <= 0 || RawHeight == 0 || RawHeight == INT32_MIN) return fail("empty or negative dimensions");
  const bool TopDown = RawHeight < 0;
  const uint32_t Height = static_cast<uint32_t>(TopDown ? -static_cast<int64_t>(RawHeight) : RawHeight);
  if (static_cast<uint64_t>(Width) * Height > MaxPixels) return fail("picture too large");

  const bool Palettised = Bits == 1 || Bits == 4 || Bits == 8;
  if (!Palettised && Bits != 24 && Bits != 32) return fail("unsupported bit depth " + std::to_string(Bits));
  if (Compression != BiRgb && !(Compression == BiBitfields && Bits == 32)) {
    return fail("unsupported compression " + std::to_string(Compression));
  }

  // Channel masks: fixed for BI_RGB, else inside a V4/V5 header or in the three dwords after a plain one.
  uint32_t Masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  size_t PaletteAt = FileHeaderSize + InfoSize;
  if (Compression == BiBitfields) {
    // Both layouts put the masks at byte 54: a longer header contains them there, and after a
    // plain 40-byte header they follow directly.
    size_t MaskAt = FileHeaderSize + InfoHeaderSize;
    if (InfoSize == InfoHeaderSize) PaletteAt += 12;
    if (MaskAt + 12 > File.size()) return fail("channel masks beyond the file");
    for (int I = 0; I < 3; ++I) Masks[I] = get32(File, MaskAt + 4 * I);
  }

  std::vector<Rgb> Palette;
  if (Palettised) {
    // A count of 0 stands for the full table, so 16 entries at 4 bits.
    uint64_t Count = ColoursUsed ? ColoursUsed : (1u << Bits);
    if (Count > (1u << Bits)) return fail("palette larger than the bit depth allows");
    if (PaletteAt + Count * 4 > File.size()) return fail("palette beyond the file");
    for (uint64_t I = 0; I < Count; ++I) {
      size_t At = PaletteAt + I * 4;
      Palette.push_back({File[At + 2], File[At + 1], File[At]});
    }
  }

  const size_t Stride = rowStride(static_cast<uint64_t>(Width), Bits);
  // The first test keeps the subtraction from wrapping. The last row must be present with its
  // padding, as each row is taken as a full stride.
  if (DataOffset > File.size() || static_cast<uint64_t>(Stride) * Height > File.size() - DataOffset) {
    return fail("pixel data beyond the file");
  }

  const Channel Red(Masks[0]), Green(Masks[1]), Blue(Masks[2]);
  Picture Image(static_cast<uint32_t>(Width), Height);
  for (uint32_t Y = 0; Y < Height; ++Y) {
    ByteView Row = File.subspan(DataOffset + static_cast<size_t>(TopDown ? Y : Height - 1 - Y) * Stride, Stride);
    for (uint32_t X = 0; X < static_cast<uint32_t>(Width); ++X) {
      if (Palettised) {
        // Pixels are packed from the most significant bits of each byte.
        size_t Bit = static_cast<size_t>(X) * Bits;
        unsigned Index = (Row[Bit / 8] >> (8 - Bits - Bit % 8)) & ((1u << Bits) - 1);
        // A palette may have fewer entries than the depth can address, so this has to be tested
        // per pixel; the partly filled picture is dropped.
        if (Index >= Palette.size()) return fail("pixel refers beyond the palette");
        Image.set(X, Y, Palette[Index]);
      } else if (Bits == 24) {
        const uint8_t *P = &Row[X * 3];
        Image.set(X, Y, {P[2], P[1], P[0]});
      } else {
        // Plain 32-bit pixels also go through the masks, whose defaults pick out the low three
        // bytes and ignore the fourth.
        uint32_t Pixel = get32(Row, X * 4);
        Image.set(X, Y, {Red(Pixel), Green(Pixel), Blue(Pixel)});
      }
    }
  }
  return {std::move(Image), {}};
}

}  // namespace image
