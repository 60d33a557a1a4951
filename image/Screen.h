// The boot screen as the platform's logo code leaves it: each image a badging GetImage call handed over,
// decoded by its format and put where its display attribute and coordinates say, on a screen of a given mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/FirmwareVolume.h"
#include "image/Picture.h"

namespace image {

namespace badging {
// EFI_BADGING_FORMAT, as the badging protocol publishes it.
enum Format : uint32_t { FormatBmp = 0, FormatJpeg = 1, FormatTiff = 2, FormatGif = 3, FormatUnknown = 4 };
// EFI_BADGING_DISPLAY_ATTRIBUTE, as the badging protocol publishes it: where on the screen an image goes.
enum Attribute : uint32_t {
  LeftTop = 0,
  CenterTop = 1,
  RightTop = 2,
  CenterRight = 3,
  RightBottom = 4,
  CenterBottom = 5,
  LeftBottom = 6,
  CenterLeft = 7,
  Center = 8,
  Customized = 9,
};
}  // namespace badging

// The format's name ("BMP", "JPEG", "TIFF", "GIF"), or "format N" for a value the protocol does not publish.
std::string badgingFormatName(uint32_t Format);
// "left top" ... "centre", "customized", or empty for a value the protocol does not publish.
std::string badgingAttributeName(uint32_t Attribute);

// The image bytes decoded by the format the call named: BMP (1, 4, 8, 24 and 32 bits, bottom-up or top-down)
// and GIF by the project's readers, JPEG by stb_image. TIFF and unpublished formats are refused with the reason.
Decoded decodeBadgingImage(uint32_t Format, ByteView Bytes);

// Where an image of Width x Height goes on a Screen of ScreenWidth x ScreenHeight: the top-left pixel. The
// coordinates are the distances from the edges the attribute names (left, top, right, bottom); a centred axis
// ignores its coordinate, and a customized image sits at the coordinates as they stand. Empty for an attribute
// the protocol does not publish.
struct Position {
  int64_t Left = 0, Top = 0;
  friend bool operator==(const Position &, const Position &) = default;
};
std::optional<Position> placeBadgingImage(uint32_t Attribute, uint64_t CoordinateX, uint64_t CoordinateY,
                                          uint32_t Width, uint32_t Height, uint32_t ScreenWidth,
                                          uint32_t ScreenHeight);

// What became of one image on the screen.
struct ScreenItem {
  bool Drawn = false;
  uint32_t Width = 0, Height = 0;  // of the decoded picture (0 when it did not decode)
  Position At;                     // where it was (or would have been) drawn
  std::string Why;                 // when not drawn: one line
};

// A screen in one graphics mode, black until images are drawn on it; later images cover earlier ones. An image is
// drawn whole or not at all: a firmware Blt to a rectangle that leaves the mode is refused, and so is an image
// that does not decode or has an attribute the protocol does not publish.
class Screen {
 public:
  Screen(uint32_t Width, uint32_t Height);
  ScreenItem draw(uint32_t Format, uint32_t Attribute, uint64_t CoordinateX, uint64_t CoordinateY, ByteView Bytes);
  const Picture &picture() const { return Pixels; }

 private:
  Picture Pixels;
};

}  // namespace image
