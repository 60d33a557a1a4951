#include "image/Png.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace image {

Bytes encodePng(const Picture &Image) {
  if (Image.Width == 0 || Image.Height == 0) throw std::invalid_argument("PNG: empty picture");
  png_image Png{};
  Png.version = PNG_IMAGE_VERSION;
  Png.width = Image.Width;
  Png.height = Image.Height;
  Png.format = PNG_FORMAT_RGB;
  // libpng's simplified writer first reports the size it needs, then writes into a buffer of that size.
  png_alloc_size_t Size = 0;
  if (!png_image_write_to_memory(&Png, nullptr, &Size, 0, Image.Pixels.data(), 0, nullptr)) {
    std::string Why = Png.message;
    png_image_free(&Png);
    throw std::runtime_error("PNG: " + Why);
  }
  Bytes Out(Size);
  if (!png_image_write_to_memory(&Png, Out.data(), &Size, 0, Image.Pixels.data(), 0, nullptr)) {
    std::string Why = Png.message;
    png_image_free(&Png);
    throw std::runtime_error("PNG: " + Why);
  }
  Out.resize(Size);
  return Out;
}

}  // namespace image
