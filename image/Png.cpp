/*
 * Converts between Picture and PNG bytes through libpng's simplified png_image interface, with
 * tightly packed 8-bit RGB on the Picture side. encodePng throws on failure, while decodePng hands
 * the reason back in its Decoded. Once a png_image is set up, each failure path frees it before
 * leaving.
 */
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
  // The second call stores the number of bytes it really wrote in Size, so the buffer is trimmed
  // to that.
  Out.resize(Size);
  return Out;
}

Decoded decodePng(ByteView File) {
  // Larger than any logo, small enough that a hostile header cannot ask for gigabytes.
  constexpr uint64_t MaxPixels = 1u << 26;
  png_image Png{};
  Png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&Png, File.data(), File.size())) {
    std::string Why = Png.message;
    png_image_free(&Png);
    return {std::nullopt, "PNG: " + Why};
  }
  // The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32, and it is tested
  // before Picture allocates.
  if (Png.width == 0 || Png.height == 0 || uint64_t{Png.width} * Png.height > MaxPixels) {
    png_image_free(&Png);
    return {std::nullopt, "PNG: empty or too large a picture"};
  }
  // Set after the header is read, because that step fills in the file's own format; finish_read
  // converts to the one named here.
  Png.format = PNG_FORMAT_RGB;
  Picture Image(Png.width, Png.height);
  const png_color Black{0, 0, 0};
  if (!png_image_finish_read(&Png, &Black, Image.Pixels.data(), 0, nullptr)) {
    std::string Why = Png.message;
    png_image_free(&Png);
    return {std::nullopt, "PNG: " + Why};
  }
  return {std::move(Image), {}};
}

}  // namespace image
