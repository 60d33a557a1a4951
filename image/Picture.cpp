/*
 * Keeps RGB pixels in a flat byte buffer and draws logos and test pictures into it. Beyond the
 * constructor's fill, drawing goes through set, which checks the buffer's end, or fillRect, which
 * clips first. The mark is built in layers, rounded boxes tested pixel by pixel and then glyphs
 * made of filled rectangles. The photo blends a random lattice into sky and hills; its generator
 * is seeded, so the order of the draws is part of the result.
 */
#include "image/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <unordered_set>

namespace image {

Picture::Picture(uint32_t W, uint32_t H, Rgb Fill) : Width(W), Height(H), Pixels(static_cast<size_t>(W) * H * 3) {
  for (size_t I = 0; I < Pixels.size(); I += 3) {
    Pixels[I] = Fill.R;
    Pixels[I + 1] = Fill.G;
    Pixels[I + 2] = Fill.B;
  }
}

// A position past the buffer throws std::out_of_range. X has to be below Width, since a larger one
// addresses a later row.
Rgb Picture::at(uint32_t X, uint32_t Y) const {
  size_t I = (static_cast<size_t>(Y) * Width + X) * 3;
  return {Pixels.at(I), Pixels.at(I + 1), Pixels.at(I + 2)};
}

void Picture::set(uint32_t X, uint32_t Y, Rgb Colour) {
  size_t I = (static_cast<size_t>(Y) * Width + X) * 3;
  Pixels.at(I) = Colour.R;
  Pixels.at(I + 1) = Colour.G;
  Pixels.at(I + 2) = Colour.B;
}

// Negative positions are allowed: X -3 with W 5 paints columns 0 and 1. A rectangle wholly
// outside, or without a positive size, paints nothing.
void Picture::fillRect(int64_t X, int64_t Y, int64_t W, int64_t H, Rgb Colour) {
  int64_t X0 = std::max<int64_t>(X, 0), Y0 = std::max<int64_t>(Y, 0);
  int64_t X1 = std::min<int64_t>(X + W, Width), Y1 = std::min<int64_t>(Y + H, Height);
  for (int64_t Row = Y0; Row < Y1; ++Row) {
    for (int64_t Col = X0; Col < X1; ++Col) set(static_cast<uint32_t>(Col), static_cast<uint32_t>(Row), Colour);
  }
}

namespace {

// Seven segments: bit 0 top, 1 upper right, 2 lower right, 3 bottom, 4 lower left, 5 upper left, 6 middle.
uint8_t segments(char C) {
  // Lower case is folded to upper case first. '4' gives 0x66, bits 1, 2, 5 and 6: both right
  // segments, the upper left and the middle. A character without a case gives 0 and stays blank,
  // though makeMark still leaves room for it.
  switch (C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C) {
    case '0':
    case 'O':
    case 'D':
      return 0x3F;  // D drawn like O: the lower-case form would look like a 'd'
    case '1':
    case 'I':
      return 0x06;
    case '2':
      return 0x5B;
    case '3':
      return 0x4F;
    case '4':
      return 0x66;
    case '5':
    case 'S':
      return 0x6D;
    case '6':
      return 0x7D;
    case '7':
      return 0x07;
    case '8':
      return 0x7F;
    case '9':
      return 0x6F;
    case 'A':
      return 0x77;
    case 'B':
      return 0x7C;  // lower-case b: an upper-case B would be an 8
    case 'C':
      return 0x39;
    case 'E':
      return 0x79;
    case 'F':
      return 0x71;
    case 'G':
      return 0x3D;
    case 'H':
      return 0x76;
    case 'J':
      return 0x1E;
    case 'L':
      return 0x38;
    case 'N':
      return 0x54;
    case 'P':
      return 0x73;
    case 'R':
      return 0x50;
    case 'T':
      return 0x78;
    case 'U':
      return 0x3E;
    case 'Y':
      return 0x6E;
    case '-':
      return 0x40;
    default:
      return 0;
  }
}

// X and Y give the top left corner, T the stroke width. The vertical strokes overlap the middle
// bar, so no gaps open at the joints: with H 46 and T 5 the bar covers rows 20 to 24, the upper
// strokes 0 to 24 and the lower ones 20 to 45.
void drawGlyph(Picture &P, char C, int64_t X, int64_t Y, int64_t W, int64_t H, int64_t T, Rgb Colour) {
  uint8_t S = segments(C);
  int64_t Mid = Y + (H - T) / 2;
  if (S & 0x01) P.fillRect(X, Y, W, T, Colour);
  if (S & 0x02) P.fillRect(X + W - T, Y, T, (H + T) / 2, Colour);
  if (S & 0x04) P.fillRect(X + W - T, Mid, T, H - (Mid - Y), Colour);
  if (S & 0x08) P.fillRect(X, Y + H - T, W, T, Colour);
  if (S & 0x10) P.fillRect(X, Mid, T, H - (Mid - Y), Colour);
  if (S & 0x20) P.fillRect(X, Y, T, (H + T) / 2, Colour);
  if (S & 0x40) P.fillRect(X, Mid, W, T, Colour);
}

bool insideRoundedBox(int64_t X, int64_t Y, int64_t Left, int64_t Top, int64_t W, int64_t H, int64_t Radius) {
  // Also returns for a box without width or height, before std::clamp would get its bounds in the
  // wrong order.
  if (X < Left || Y < Top || X >= Left + W || Y >= Top + H) return false;
  // Distance from the nearest corner centre, only in the corner squares.
  int64_t Cx = std::clamp(X, Left + Radius, Left + W - 1 - Radius);
  int64_t Cy = std::clamp(Y, Top + Radius, Top + H - 1 - Radius);
  int64_t Dx = X - Cx, Dy = Y - Cy;
  // With Radius 16, a pixel 5 in from both edges has Dx and Dy of -11, and 242 is within 256; 4 in
  // gives 288, which is outside.
  return Dx * Dx + Dy * Dy <= Radius * Radius;
}

// A Percent above 100 brightens, and the clamp keeps the byte from wrapping: 229 at 150 percent is
// 343 and becomes 255.
Rgb shade(Rgb C, int Percent) {
  auto One = [Percent](uint8_t V) { return static_cast<uint8_t>(std::clamp(V * Percent / 100, 0, 255)); };
  return {One(C.R), One(C.G), One(C.B)};
}

// A small deterministic generator (xorshift32), so the pictures are the same on every host.
struct Random {
  uint32_t State;
  // From state 0 xorshift yields 0 for ever, so a zero seed is replaced.
  explicit Random(uint32_t Seed) : State(Seed ? Seed : 0x9E3779B9u) {}
  uint32_t next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  }
  double unit() { return next() / 4294967296.0; }
};

}  // namespace

Picture makeMark(uint32_t Width, uint32_t Height, std::string_view Text, Rgb Accent) {
  const Rgb Ground{0x10, 0x14, 0x1C}, Ink{0xFF, 0xFF, 0xFF};
  Picture P(Width, Height, Ground);
  int64_t W = Width, H = Height;
  int64_t Margin = std::max<int64_t>(1, std::min(W, H) / 12);
  int64_t BoxW = W - 2 * Margin, BoxH = H - 2 * Margin;
  if (BoxW <= 0 || BoxH <= 0) return P;
  int64_t Radius = std::min(BoxW, BoxH) / 5;
  int64_t Border = std::max<int64_t>(1, std::min(BoxW, BoxH) / 25);
  const Rgb Shadow = shade(Accent, 40), Edge = shade(Accent, 150);
  for (int64_t Y = 0; Y < H; ++Y) {
    for (int64_t X = 0; X < W; ++X) {
      Rgb C = Ground;
      if (insideRoundedBox(X, Y, Margin + Border, Margin + Border, BoxW, BoxH, Radius)) C = Shadow;
      if (insideRoundedBox(X, Y, Margin, Margin, BoxW, BoxH, Radius)) {
        C = insideRoundedBox(X, Y, Margin + Border, Margin + Border, BoxW - 2 * Border, BoxH - 2 * Border,
                             std::max<int64_t>(0, Radius - Border))
                ? Accent
                : Edge;
      }
      P.set(static_cast<uint32_t>(X), static_cast<uint32_t>(Y), C);
    }
  }
  if (Text.empty()) return P;
  // Glyphs 3:5, a gap of a third of a glyph between them, centred in the box.
  int64_t N = static_cast<int64_t>(Text.size());
  // For 200x100 and four characters, Margin is 8, the box 184x84, Radius 16 and Border 3. That
  // gives GlyphH 46, GlyphW 27, Gap 9 and Room 156; the text needs 135 and fits.
  int64_t GlyphH = BoxH * 11 / 20;
  int64_t GlyphW = GlyphH * 3 / 5;
  int64_t Gap = GlyphW / 3;
  int64_t Room = BoxW - 4 * Border - 2 * Radius / 2;
  // The text's width is about GlyphW * (4N - 1) / 3, solved here for Room. Eight characters in the
  // 184x84 box would need 279, so GlyphW becomes 15, Gap 5 and GlyphH 25, 155 wide in all. Text is
  // not empty here, so the divisor is positive.
  if (N * GlyphW + (N - 1) * Gap > Room) {
    GlyphW = std::max<int64_t>(3, (Room * 3) / (N * 4 - 1));
    Gap = GlyphW / 3;
    GlyphH = std::min(GlyphH, GlyphW * 5 / 3);
  }
  int64_t Thick = std::max<int64_t>(1, GlyphW / 5);
  int64_t TotalW = N * GlyphW + (N - 1) * Gap;
  int64_t X = Margin + (BoxW - TotalW) / 2, Y = Margin + (BoxH - GlyphH) / 2;
  for (char C : Text) {
    drawGlyph(P, C, X + Thick / 2 + 1, Y + Thick / 2 + 1, GlyphW, GlyphH, Thick, Shadow);
    drawGlyph(P, C, X, Y, GlyphW, GlyphH, Thick, Ink);
    X += GlyphW + Gap;
  }
  return P;
}

Picture makeFlat(uint32_t Width, uint32_t Height, Rgb Colour) { return Picture(Width, Height, Colour); }

Picture makeGradient(uint32_t Width, uint32_t Height, Rgb From, Rgb To, bool Vertical) {
  Picture P(Width, Height);
  uint32_t Steps = (Vertical ? Height : Width);
  // Rounds to the nearest value and keeps both end colours exact: 0 to 255 over three steps gives
  // 0, 128, 255. A single step would divide by zero, so it takes A.
  auto Mix = [](uint8_t A, uint8_t B, uint32_t I, uint32_t N) {
    return static_cast<uint8_t>(N <= 1 ? A : (A * (N - 1 - I) + B * I + (N - 1) / 2) / (N - 1));
  };
  for (uint32_t Y = 0; Y < Height; ++Y) {
    for (uint32_t X = 0; X < Width; ++X) {
      uint32_t I = Vertical ? Y : X;
      P.set(X, Y, {Mix(From.R, To.R, I, Steps), Mix(From.G, To.G, I, Steps), Mix(From.B, To.B, I, Steps)});
    }
  }
  return P;
}

Picture makePhoto(uint32_t Width, uint32_t Height, uint32_t Seed) {
  Random R(Seed);
  // Value noise: a coarse random lattice per octave, interpolated smoothly.
  constexpr int Octaves = 4;
  constexpr int Lattice = 12;  // wider than the largest scale, so no lattice wraps
  std::vector<double> Grid(Octaves * Lattice * Lattice);
  // These 576 draws come before the grain's one draw per pixel; another order or an extra draw
  // changes the picture for a given seed.
  for (double &G : Grid) G = R.unit();
  auto Noise = [&](double U, double V) {
    double Sum = 0, Weight = 0.5;
    for (int O = 0; O < Octaves; ++O) {
      double Scale = 1.0 + (1 << O);  // 2, 3, 5, 9 cells across
      double X = U * Scale, Y = V * Scale;
      int X0 = std::min(static_cast<int>(X), Lattice - 2), Y0 = std::min(static_cast<int>(Y), Lattice - 2);
      double Fx = X - std::floor(X), Fy = Y - std::floor(Y);
      Fx = Fx * Fx * (3 - 2 * Fx);
      Fy = Fy * Fy * (3 - 2 * Fy);
      const double *G = &Grid[O * Lattice * Lattice];
      double A = G[Y0 * Lattice + X0], B = G[Y0 * Lattice + X0 + 1];
      double C = G[(Y0 + 1) * Lattice + X0], D = G[(Y0 + 1) * Lattice + X0 + 1];
      Sum += Weight * ((A * (1 - Fx) + B * Fx) * (1 - Fy) + (C * (1 - Fx) + D * Fx) * Fy);
      Weight /= 2;
    }
    // The four weights add up to 0.9375; dividing by that brings the result back to the range 0 to
    // 1.
    return Sum / (1 - std::pow(0.5, Octaves));
  };
  Picture P(Width, Height);
  for (uint32_t Y = 0; Y < Height; ++Y) {
    for (uint32_t X = 0; X < Width; ++X) {
      double U = Width > 1 ? static_cast<double>(X) / (Width - 1) : 0,
             V = Height > 1 ? static_cast<double>(Y) / (Height - 1) : 0;
      // Value noise sits mostly near its middle; stretch it so hills and clouds stand out.
      auto Stretch = [](double T) { return std::clamp((T - 0.5) * 2.8 + 0.5, 0.0, 1.0); };
      // Depends on the column alone, so each column has one skyline, between 0.35 and 0.65 of the
      // height. V / Horizon therefore never divides by zero.
      double Land = Stretch(Noise(U, 0.5));
      double Horizon = 0.35 + 0.3 * Land;
      double Grain = (R.unit() - 0.5) * 18;
      double Red, Green, Blue;
      if (V < Horizon) {  // sky, lighter towards the horizon, with clouds and a sun
        double T = V / Horizon;
        double Cloud = Stretch(Noise(U, V * 0.5 + 0.5));
        Red = 70 + 110 * T + 90 * Cloud;
        Green = 120 + 90 * T + 70 * Cloud;
        Blue = 200 + 40 * T + 20 * Cloud;
        // Measured in pixels, so the sun is round at any aspect ratio. It ends at 0.32 of the
        // height, above the highest possible skyline.
        double Dx = (U - 0.78) * Width, Dy = (V - 0.2) * Height, Sun = 0.12 * Height;
        if (Dx * Dx + Dy * Dy < Sun * Sun) Red = 255, Green = 236, Blue = 150;
      } else {  // hills, shaded by the noise, darker towards the viewer's feet
        double T = Stretch(Noise((U + V) / 2, 1 - V));
        double Depth = 1.0 - 0.4 * (V - Horizon) / (1 - Horizon + 1e-9);
        Red = (40 + 140 * T) * Depth;
        Green = (80 + 120 * Land + 40 * T) * Depth;
        Blue = (30 + 50 * T) * Depth;
      }
      // Red in the sky can reach 270 before the grain, and converting a double that does not fit
      // uint8_t is undefined.
      auto Clamp = [](double C) { return static_cast<uint8_t>(std::clamp(C, 0.0, 255.0)); };
      P.set(X, Y, {Clamp(Red + Grain), Clamp(Green + Grain), Clamp(Blue + Grain)});
    }
  }
  return P;
}

size_t countColours(const Picture &Image, size_t Limit) {
  std::unordered_set<uint32_t> Seen;
  // The scan stops once Limit + 1 colours are seen, so that result means "more than Limit", not an
  // exact count.
  for (size_t I = 0; I + 2 < Image.Pixels.size() && Seen.size() <= Limit; I += 3) {
    Seen.insert(static_cast<uint32_t>(Image.Pixels[I]) << 16 | Image.Pixels[I + 1] << 8 | Image.Pixels[I + 2]);
  }
  return Seen.size();
}

}  // namespace image
