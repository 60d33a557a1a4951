// A set of boot logos made in code, as 24-bit BMP files: flat-colour logos, gradients and a photo-like picture,
// from 640x480 up to 1920x1080. The same set feeds the codec's round-trip tests and its benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace logoset {

struct Logo {
  std::string Name;
  unsigned Width;
  unsigned Height;
  std::vector<uint8_t> Bmp;  // the whole file: 54-byte header, bottom-up rows padded to 4 bytes
};

std::vector<Logo> makeLogoSet();

// Index in makeLogoSet() of the most repetitive logo (one flat colour).
inline constexpr size_t MostRepetitive = 0;

// Pictures like vendors' boot logos, for the benchmark only: the project's mark and a line of text composed on a
// flat, a gradient or a photo-like background, from 800x600 up to 1920x1080. Kind says which background.
enum class Background { Flat, Gradient, Photo };
struct BootLogo {
  Logo Picture;
  Background Kind;
};
std::vector<BootLogo> makeBootLogos();

}  // namespace logoset
