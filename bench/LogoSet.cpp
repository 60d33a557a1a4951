/*
 * Draws the bench's pictures in memory and wraps each in a 24-bit BMP. Every picture ends in
 * makeBmp, which asks a pixel function for one colour at a time: flat logos and gradients compute
 * it from the coordinates, photoLike blends random grids, and boot logos are first composed as an
 * image::Picture, then read back through fromPicture. Sizes, colours and seeds are constants here,
 * so editing one changes the data being measured.
 */
#include "LogoSet.h"

#include <algorithm>
#include <cmath>

#include "image/Picture.h"

namespace logoset {

namespace {

struct Rgb {
  uint8_t R, G, B;
};

// Deterministic pseudo-random numbers (splitmix64), so every run measures the same pictures.
class Random {
 public:
  explicit Random(uint64_t Seed) : State_(Seed) {}
  uint64_t next() {
    uint64_t Z = (State_ += 0x9E3779B97F4A7C15ULL);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
  }
  // Dropping 11 of the 64 bits leaves 53, which a double holds exactly; dividing by 2^53 gives a
  // value from 0 up to but not including 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t State_;
};

void putU16(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  Out[At] = static_cast<uint8_t>(V);
  Out[At + 1] = static_cast<uint8_t>(V >> 8);
}
void putU32(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  putU16(Out, At, V & 0xFFFF);
  putU16(Out, At + 2, V >> 16);
}

// Pixel is called once per pixel, top row first and X ascending within a row. photoLike draws
// random numbers inside its pixel function, so another order would change its picture.
template <typename PixelFn>
Logo makeBmp(std::string Name, unsigned Width, unsigned Height, PixelFn Pixel) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels give 15 + 3 = 18, cut to 16.
  const uint32_t Stride = (Width * 3 + 3) & ~3U;
  const uint32_t PixelBytes = Stride * Height;
  // The file header takes 14 bytes and the info header 40. The zero fill also supplies the row
  // padding and the header fields not set below, such as no compression.
  std::vector<uint8_t> Bmp(54 + size_t{PixelBytes}, 0);
  Bmp[0] = 'B';
  Bmp[1] = 'M';
  putU32(Bmp, 2, 54 + PixelBytes);
  putU32(Bmp, 10, 54);
  putU32(Bmp, 14, 40);
  putU32(Bmp, 18, Width);
  putU32(Bmp, 22, Height);
  putU16(Bmp, 26, 1);
  putU16(Bmp, 28, 24);
  putU32(Bmp, 34, PixelBytes);
  putU32(Bmp, 38, 2835);  // 72 dpi
  putU32(Bmp, 42, 2835);
  for (unsigned Y = 0; Y < Height; ++Y) {
    // The positive height in the header means the last row is stored first: with 480 rows, Y = 0
    // lands in stored row 479.
    uint8_t *Row = Bmp.data() + 54 + size_t{Height - 1 - Y} * Stride;  // bottom-up
    for (unsigned X = 0; X < Width; ++X) {
      const Rgb C = Pixel(X, Y);
      Row[3 * X] = C.B;
      Row[3 * X + 1] = C.G;
      Row[3 * X + 2] = C.R;
    }
  }
  return {std::move(Name), Width, Height, std::move(Bmp)};
}

uint8_t clampByte(double V) { return static_cast<uint8_t>(std::clamp(V, 0.0, 255.0)); }

// A vendor-style logo: a background, a bar, a ring and a few blocky letters.
Logo flatLogo(std::string Name, unsigned W, unsigned H, Rgb Background, Rgb Ink, Rgb Accent) {
  return makeBmp(std::move(Name), W, H, [=](unsigned X, unsigned Y) {
    const double Cx = W / 2.0, Cy = H / 2.0;
    const double Dx = X - Cx, Dy = Y - Cy;
    const double R = std::sqrt(Dx * Dx + Dy * Dy);
    // The first match wins, so the ring covers the letters where the two meet.
    if (R > H * 0.18 && R < H * 0.22) return Accent;
    if (Y > H * 0.75 && Y < H * 0.78 && X > W * 0.1 && X < W * 0.9) return Accent;
    // Five block letters under the ring.
    const unsigned LetterW = W / 16, LetterTop = H * 6 / 10, LetterBottom = H * 7 / 10;
    if (Y >= LetterTop && Y < LetterBottom && X >= W * 5 / 16 && X < W * 11 / 16) {
      const unsigned Cell = (X - W * 5 / 16) / LetterW;
      const unsigned Inner = (X - W * 5 / 16) % LetterW;
      // At 800x600 a cell is 50 pixels wide and 60 high: columns 37 to 49 are the gap, even cells
      // are solid blocks, and odd cells have only a 15-row top bar and a 12-column left stem.
      if (Inner < LetterW * 3 / 4 &&
          ((Y - LetterTop) < (LetterBottom - LetterTop) / 4 || Inner < LetterW / 4 || Cell % 2 == 0))
        return Ink;
    }
    return Background;
  });
}

// Smooth random structure at several scales plus sensor noise: compresses like a photograph, not like art.
Logo photoLike(std::string Name, unsigned W, unsigned H, uint64_t Seed) {
  Random Rng(Seed);
  constexpr unsigned Octaves = 4;
  struct Grid {
    unsigned Cell, Columns, Rows;
    std::vector<double> Values;  // 3 channels per grid point
  };
  std::vector<Grid> Grids;
  for (unsigned O = 0; O < Octaves; ++O) {
    Grid G;
    G.Cell = 256U >> (2 * O);  // 256, 64, 16 and 4 pixels
    // Interpolation also reads the next grid point to the right and below. For W = 1920 and Cell =
    // 256 the last pixel has Gx = 7 and reads column 8, the last of the 9.
    G.Columns = W / G.Cell + 2;
    G.Rows = H / G.Cell + 2;
    G.Values.resize(size_t{G.Columns} * G.Rows * 3);
    for (double &V : G.Values) V = Rng.unit() - 0.5;
    Grids.push_back(std::move(G));
  }
  return makeBmp(std::move(Name), W, H, [&, W, H](unsigned X, unsigned Y) {
    double C[3] = {90.0 + 80.0 * Y / H, 110.0 + 40.0 * X / W, 150.0 - 60.0 * Y / H};
    double Amplitude = 140.0;
    for (const Grid &G : Grids) {
      const unsigned Gx = X / G.Cell, Gy = Y / G.Cell;
      const double Fx = static_cast<double>(X % G.Cell) / G.Cell, Fy = static_cast<double>(Y % G.Cell) / G.Cell;
      // This easing has zero slope at both ends of a cell, so neighbouring cells join without a
      // crease; 0.25 becomes 0.15625.
      const double Sx = Fx * Fx * (3 - 2 * Fx), Sy = Fy * Fy * (3 - 2 * Fy);
      for (unsigned Ch = 0; Ch < 3; ++Ch) {
        auto At = [&](unsigned I, unsigned J) { return G.Values[(size_t{J} * G.Columns + I) * 3 + Ch]; };
        const double Top = At(Gx, Gy) * (1 - Sx) + At(Gx + 1, Gy) * Sx;
        const double Bottom = At(Gx, Gy + 1) * (1 - Sx) + At(Gx + 1, Gy + 1) * Sx;
        C[Ch] += Amplitude * (Top * (1 - Sy) + Bottom * Sy);
      }
      Amplitude *= 0.45;
    }
    // Sensor noise: mostly shared by the three channels, a little of it per channel. Pixels are made in row
    // order, so the sequence is the same on every run.
    const double Shared = (Rng.unit() - 0.5) * 4.0;
    // Items in braces are evaluated left to right, so the draws go to red, green and blue in a
    // fixed order; function arguments would not promise that.
    return Rgb{clampByte(C[0] + Shared + Rng.unit() - 0.5), clampByte(C[1] + Shared + Rng.unit() - 0.5),
               clampByte(C[2] + Shared + Rng.unit() - 0.5)};
  });
}

Logo fromPicture(std::string Name, const image::Picture &P) {
  return makeBmp(std::move(Name), P.Width, P.Height, [&P](unsigned X, unsigned Y) {
    const image::Rgb C = P.at(X, Y);
    return Rgb{C.R, C.G, C.B};
  });
}

// The mark in a box of its own, placed whole; the text taken from a second mark as its white letters only, in
// Ink, so that it stands on the background itself.
image::Picture composeLogo(image::Picture Ground, std::string_view Text, image::Rgb Accent, image::Rgb Ink) {
  const uint32_t W = Ground.Width, H = Ground.Height;
  const image::Picture Mark = image::makeMark(W / 4, H / 6, "PC", Accent);
  const uint32_t MarkX = (W - Mark.Width) / 2, MarkY = H * 3 / 10;
  for (uint32_t Y = 0; Y < Mark.Height; ++Y)
    for (uint32_t X = 0; X < Mark.Width; ++X) Ground.set(MarkX + X, MarkY + Y, Mark.at(X, Y));
  const image::Picture Line = image::makeMark(W * 2 / 3, H / 8, Text, Accent);
  const uint32_t LineX = (W - Line.Width) / 2, LineY = H * 6 / 10;
  const image::Rgb White{0xFF, 0xFF, 0xFF};
  // Only exact white is copied, as Ink; every other pixel of Line leaves Ground as it was.
  for (uint32_t Y = 0; Y < Line.Height; ++Y)
    for (uint32_t X = 0; X < Line.Width; ++X)
      if (Line.at(X, Y) == White) Ground.set(LineX + X, LineY + Y, Ink);
  return Ground;
}

}  // namespace

std::vector<BootLogo> makeBootLogos() {
  const image::Rgb Blue{0x00, 0x71, 0xC5}, Red{0xC8, 0x10, 0x2E}, White{0xFF, 0xFF, 0xFF}, Dark{0x14, 0x14, 0x14};
  std::vector<BootLogo> Set;
  // Kind is stated by hand and must match the ground in P: the bench groups by it, and of these
  // logos only the Flat ones count towards its worst memcpy ratio.
  auto Add = [&Set](std::string Name, Background Kind, const image::Picture &P) {
    Set.push_back({fromPicture(std::move(Name), P), Kind});
  };
  Add("text-flat-800x600", Background::Flat,
      composeLogo(image::makeFlat(800, 600, {0, 0, 0}), "BIOS", Blue, White));
  Add("text-flat-1920x1080", Background::Flat,
      composeLogo(image::makeFlat(1920, 1080, {0xFF, 0xFF, 0xFF}), "ULTRA", Red, Dark));
  Add("text-vgrad-1024x768", Background::Gradient,
      composeLogo(image::makeGradient(1024, 768, {0x00, 0x20, 0x50}, {0x00, 0x00, 0x00}, true), "BOOT", Blue,
                  White));
  Add("text-hgrad-1600x900", Background::Gradient,
      composeLogo(image::makeGradient(1600, 900, {0x30, 0x30, 0x38}, {0xB0, 0xB8, 0xC8}), "ONE", Red, White));
  Add("text-photo-1280x1024", Background::Photo, composeLogo(image::makePhoto(1280, 1024, 7), "PC", Blue, White));
  Add("text-photo-1920x1080", Background::Photo,
      composeLogo(image::makePhoto(1920, 1080, 11), "STUDIO", Red, White));
  return Set;
}

// The bench takes the kind from the start of the name: "flat" or "logo" is flat, "photo" is photo,
// anything else is gradient. A new picture's name must follow this.
std::vector<Logo> makeLogoSet() {
  std::vector<Logo> Set;
  Set.push_back(makeBmp("flat-640x480", 640, 480, [](unsigned, unsigned) { return Rgb{0x00, 0x3C, 0x8F}; }));
  Set.push_back(flatLogo("logo-800x600", 800, 600, {255, 255, 255}, {20, 20, 20}, {200, 16, 46}));
  Set.push_back(flatLogo("logo-1920x1080", 1920, 1080, {0, 0, 0}, {230, 230, 230}, {0, 113, 197}));
  Set.push_back(makeBmp("hgradient-1024x768", 1024, 768, [](unsigned X, unsigned) {
    return Rgb{static_cast<uint8_t>(X * 255 / 1023), 40, static_cast<uint8_t>(255 - X * 255 / 1023)};
  }));
  Set.push_back(makeBmp("dgradient-1280x720", 1280, 720, [](unsigned X, unsigned Y) {
    // X + Y peaks at 1279 + 719 = 1998, so red ends at 254; green and blue both reach 255, and no
    // channel wraps.
    return Rgb{static_cast<uint8_t>((X + Y) * 255 / 1999), static_cast<uint8_t>(Y * 255 / 719),
               static_cast<uint8_t>(128 + (X * 127 / 1279))};
  }));
  Set.push_back(photoLike("photo-1920x1080", 1920, 1080, 0x5EED));
  return Set;
}

}  // namespace logoset
