/*
 * Draws boot badging images onto an in-memory RGB screen and reports what became of each.
 * Screen::draw decodes the bytes by their declared format, has placeBadgingImage turn the display
 * attribute and coordinates into a top-left corner, checks that the picture fits, and only then
 * copies rows. Failures come back as text in the result, and a picture that fails any step leaves
 * the screen's pixels unchanged.
 */
#include "image/Screen.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <memory>

#include "image/Bmp.h"
#include "image/Gif.h"

namespace image {
namespace {

// Larger than any screen, small enough that a hostile header cannot ask for gigabytes.
constexpr uint64_t MaxPixels = 1u << 26;

Decoded decodeJpeg(ByteView Bytes) {
  // stb_image takes the length as an int, so a larger buffer could not be described to it.
  if (Bytes.size() > INT32_MAX) return {std::nullopt, "JPEG: larger than 2 GiB"};
  const auto *Data = reinterpret_cast<const stbi_uc *>(Bytes.data());
  const int Length = static_cast<int>(Bytes.size());
  int Width = 0, Height = 0, Channels = 0;
  // The size first, so that nothing is allocated for a picture no screen could hold.
  if (!stbi_info_from_memory(Data, Length, &Width, &Height, &Channels) || Width <= 0 || Height <= 0) {
    return {std::nullopt, std::string("JPEG: ") + stbi_failure_reason()};
  }
  if (static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) > MaxPixels) {
    return {std::nullopt, "JPEG: picture too large"};
  }
  // The 3 asks for RGB whatever the file holds, so a grey JPEG also arrives with three bytes per
  // pixel, while Channels only reports the file's own count. The unique_ptr releases stb's buffer
  // even if Picture throws.
  std::unique_ptr<stbi_uc, void (*)(void *)> Pixels(
      stbi_load_from_memory(Data, Length, &Width, &Height, &Channels, 3), stbi_image_free);
  if (!Pixels) return {std::nullopt, std::string("JPEG: ") + stbi_failure_reason()};
  Picture Image(static_cast<uint32_t>(Width), static_cast<uint32_t>(Height));
  std::copy_n(Pixels.get(), Image.Pixels.size(), Image.Pixels.begin());
  return {std::move(Image), {}};
}

// Distances beyond any screen all lead off it; capping them keeps the arithmetic inside 64 bits.
int64_t capped(uint64_t Coordinate) {
  return static_cast<int64_t>(std::min<uint64_t>(Coordinate, uint64_t{1} << 40));
}

}  // namespace

std::string badgingFormatName(uint32_t Format) {
  switch (Format) {
    case badging::FormatBmp:
      return "BMP";
    case badging::FormatJpeg:
      return "JPEG";
    case badging::FormatTiff:
      return "TIFF";
    case badging::FormatGif:
      return "GIF";
    default:
      return "format " + std::to_string(Format);
  }
}

std::string badgingAttributeName(uint32_t Attribute) {
  // Indexed by the attribute number itself, so the order must follow the badging constants.
  // Numbers past the end give an empty string.
  static const char *const Names[] = {"left top",      "centre top",  "right top",   "centre right", "right bottom",
                                      "centre bottom", "left bottom", "centre left", "centre",       "customized"};
  return Attribute < std::size(Names) ? Names[Attribute] : "";
}

// The declared Format alone picks the decoder; the bytes are not examined to guess another.
Decoded decodeBadgingImage(uint32_t Format, ByteView Bytes) {
  switch (Format) {
    case badging::FormatBmp:
      return decodeBmp(Bytes);
    case badging::FormatGif:
      return decodeGif(Bytes);
    case badging::FormatJpeg:
      return decodeJpeg(Bytes);
    case badging::FormatTiff:
      return {std::nullopt, "TIFF: no TIFF reader on this host"};
    default:
      return {std::nullopt, badgingFormatName(Format) + " is not a published badging format"};
  }
}

// Coordinates are margins from the edge the attribute names, and a centred axis ignores its
// coordinate. On a 1920-wide screen, a 200-wide image with X 10 starts at 10 on the left, 1710 on
// the right and 860 in the middle. Results may be negative or off the screen, since fitting is
// left to the caller.
std::optional<Position> placeBadgingImage(uint32_t Attribute, uint64_t CoordinateX, uint64_t CoordinateY,
                                          uint32_t Width, uint32_t Height, uint32_t ScreenWidth,
                                          uint32_t ScreenHeight) {
  const int64_t X = capped(CoordinateX), Y = capped(CoordinateY);
  // Signed 64-bit arithmetic lets an image wider than the screen give a negative position instead
  // of wrapping.
  const int64_t Left = X, Right = int64_t{ScreenWidth} - Width - X, MiddleX = (int64_t{ScreenWidth} - Width) / 2;
  const int64_t Top = Y, Bottom = int64_t{ScreenHeight} - Height - Y,
                MiddleY = (int64_t{ScreenHeight} - Height) / 2;
  switch (Attribute) {
    case badging::LeftTop:
      return Position{Left, Top};
    case badging::CenterTop:
      return Position{MiddleX, Top};
    case badging::RightTop:
      return Position{Right, Top};
    case badging::CenterRight:
      return Position{Right, MiddleY};
    case badging::RightBottom:
      return Position{Right, Bottom};
    case badging::CenterBottom:
      return Position{MiddleX, Bottom};
    case badging::LeftBottom:
      return Position{Left, Bottom};
    case badging::CenterLeft:
      return Position{Left, MiddleY};
    case badging::Center:
      return Position{MiddleX, MiddleY};
    case badging::Customized:
      return Position{X, Y};
    default:
      return std::nullopt;
  }
}

Screen::Screen(uint32_t Width, uint32_t Height) : Pixels(Width, Height) {}

// The item is filled in as the steps succeed: size after decoding, At after placing, Drawn last. A
// failed item thus still shows how far it got, with the cause in Why.
ScreenItem Screen::draw(uint32_t Format, uint32_t Attribute, uint64_t CoordinateX, uint64_t CoordinateY,
                        ByteView Bytes) {
  ScreenItem Item;
  Decoded Image = decodeBadgingImage(Format, Bytes);
  if (!Image) {
    Item.Why = "does not decode: " + Image.Error;
    return Item;
  }
  Item.Width = Image.Image->Width;
  Item.Height = Image.Image->Height;
  std::optional<Position> At =
      placeBadgingImage(Attribute, CoordinateX, CoordinateY, Item.Width, Item.Height, Pixels.Width, Pixels.Height);
  if (!At) {
    Item.Why = "attribute " + std::to_string(Attribute) + " is not a published display attribute";
    return Item;
  }
  Item.At = *At;
  // Nothing is clipped: an image must fit whole. Touching the edge is allowed, so 200 pixels at
  // Left 1720 fit a width of 1920. Both ends need testing, because an image one pixel too wide is
  // centred at 0 and only its right edge gives it away.
  if (At->Left < 0 || At->Top < 0 || At->Left + Item.Width > Pixels.Width ||
      At->Top + Item.Height > Pixels.Height) {
    Item.Why = "a " + std::to_string(Item.Width) + "x" + std::to_string(Item.Height) + " image at (" +
               std::to_string(At->Left) + ", " + std::to_string(At->Top) + ") leaves the " +
               std::to_string(Pixels.Width) + "x" + std::to_string(Pixels.Height) + " screen";
    return Item;
  }
  for (uint32_t Row = 0; Row < Item.Height; ++Row) {
    const auto From = Image.Image->Pixels.begin() + static_cast<ptrdiff_t>(size_t{Row} * Item.Width * 3);
    // Rows are found by the screen's width, not the image's: at Left 5, Top 2, row 1 of an image
    // on a 1920-wide screen starts at byte (3 x 1920 + 5) x 3 = 17295. The copy replaces what was
    // there, so later images cover earlier ones.
    const size_t To = ((static_cast<size_t>(At->Top) + Row) * Pixels.Width + static_cast<size_t>(At->Left)) * 3;
    std::copy_n(From, size_t{Item.Width} * 3, Pixels.Pixels.begin() + static_cast<ptrdiff_t>(To));
  }
  Item.Drawn = true;
  return Item;
}

}  // namespace image
