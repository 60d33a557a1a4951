// Pictures the project draws for itself: the logos that go into the flash images, and test images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace image {

struct Rgb {
  uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb &, const Rgb &) = default;
};

// RGB8 pixels, row-major, top row first.
struct Picture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Pixels;

  Picture() = default;
  Picture(uint32_t W, uint32_t H, Rgb Fill = {});
  Rgb at(uint32_t X, uint32_t Y) const;
  void set(uint32_t X, uint32_t Y, Rgb Colour);
  void fillRect(int64_t X, int64_t Y, int64_t W, int64_t H, Rgb Colour);  // clipped to the picture
  friend bool operator==(const Picture &, const Picture &) = default;
};

// A picture, or why none could be read.
struct Decoded {
  std::optional<Picture> Image;
  std::string Error;
  explicit operator bool() const { return Image.has_value(); }
};

// The project's mark: a rounded box in the accent colour on a dark ground, with Text in seven-segment
// letters (digits, space, '-' and the letters A B C D E F G H I J L N O P R S T U Y). A handful of flat colours,
// so it is exact in a GIF or an 8-bit BMP.
Picture makeMark(uint32_t Width, uint32_t Height, std::string_view Text = "BOOT", Rgb Accent = {0x1E, 0x88, 0xE5});
Picture makeFlat(uint32_t Width, uint32_t Height, Rgb Colour);
// From one colour to the other, left to right or top to bottom.
Picture makeGradient(uint32_t Width, uint32_t Height, Rgb From, Rgb To, bool Vertical = false);
// Smooth landscape-like shapes with fine grain: many colours, like a photograph. Same seed, same picture.
Picture makePhoto(uint32_t Width, uint32_t Height, uint32_t Seed = 1);

// Number of distinct colours, counting up to Limit + 1 at most.
size_t countColours(const Picture &Image, size_t Limit = 256);

}  // namespace image
