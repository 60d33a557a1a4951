/*
 * Turns an RGB picture into a palette bitmap and measures what the reduction cost. The pixels are
 * widened to RGBA for libimagequant, which picks a palette and maps each pixel to an index;
 * encodeIndexedBmp then packs both. The error is computed afterwards from the same palette and
 * indices, so it describes the bitmap returned.
 */
#include "image/Quantise.h"

#include <libimagequant.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "image/Bmp.h"

namespace image {
namespace {

// These deleters let unique_ptr own libimagequant's C handles, so a throw from check still
// releases those already created.
struct AttrDeleter {
  void operator()(liq_attr *A) const { liq_attr_destroy(A); }
};
struct ImageDeleter {
  void operator()(liq_image *I) const { liq_image_destroy(I); }
};
struct ResultDeleter {
  void operator()(liq_result *R) const { liq_result_destroy(R); }
};

void check(liq_error Error, const char *What) {
  if (Error != LIQ_OK)
    throw std::runtime_error(std::string("libimagequant: ") + What + " failed (" +
                             std::to_string(static_cast<int>(Error)) + ")");
}

}  // namespace

Quantised quantiseToBmp(const Picture &Image, unsigned MaxColours) {
  if (MaxColours < 2 || MaxColours > 256) throw std::invalid_argument("palette sizes run from 2 to 256 colours");
  if (Image.Width == 0 || Image.Height == 0) throw std::invalid_argument("empty picture");
  const size_t Count = size_t{Image.Width} * Image.Height;
  std::vector<uint8_t> Rgba(Count * 4);
  for (size_t I = 0; I < Count; ++I) {
    Rgba[I * 4] = Image.Pixels[I * 3];
    Rgba[I * 4 + 1] = Image.Pixels[I * 3 + 1];
    Rgba[I * 4 + 2] = Image.Pixels[I * 3 + 2];
    Rgba[I * 4 + 3] = 0xFF;  // the platform's bitmaps have no alpha
  }
  std::unique_ptr<liq_attr, AttrDeleter> Attr(liq_attr_create());
  if (!Attr) throw std::bad_alloc();
  check(liq_set_max_colors(Attr.get(), static_cast<int>(MaxColours)), "setting the palette size");
  // libimagequant keeps a pointer to the caller's pixels instead of copying them, so Rgba must
  // outlive Source; being declared earlier, it is destroyed later. The final 0 selects the default
  // gamma.
  std::unique_ptr<liq_image, ImageDeleter> Source(liq_image_create_rgba(
      Attr.get(), Rgba.data(), static_cast<int>(Image.Width), static_cast<int>(Image.Height), 0));
  if (!Source) throw std::runtime_error("libimagequant: the picture was refused");
  liq_result *Raw = nullptr;
  check(liq_image_quantize(Source.get(), Attr.get(), &Raw), "quantising");
  std::unique_ptr<liq_result, ResultDeleter> Result(Raw);
  check(liq_set_dithering_level(Result.get(), 0.0f), "turning dithering off");
  std::vector<uint8_t> Indices(Count);
  // Remapping comes before the palette is fetched, because it can still adjust the palette
  // entries. The palette belongs to Result and is read while Result lives.
  check(liq_write_remapped_image(Result.get(), Source.get(), Indices.data(), Indices.size()), "remapping");
  const liq_palette *Palette = liq_get_palette(Result.get());

  Quantised Out;
  Out.Colours = Palette->count;
  // The depth follows the count reached, not the count asked for: 2 colours take 1 bit, 5 take 4
  // bits and 17 take 8.
  Out.BitsPerPixel = Out.Colours <= 2 ? 1 : Out.Colours <= 16 ? 4 : 8;
  std::vector<Rgb> Colours;
  for (unsigned I = 0; I < Palette->count; ++I) {
    Colours.push_back({Palette->entries[I].r, Palette->entries[I].g, Palette->entries[I].b});
  }
  Out.Bmp = encodeIndexedBmp(Image.Width, Image.Height, Colours, Indices, Out.BitsPerPixel);
  double Sum = 0;
  for (size_t I = 0; I < Count; ++I) {
    const Rgb &C = Colours.at(Indices[I]);
    const double Dr = C.R - Image.Pixels[I * 3], Dg = C.G - Image.Pixels[I * 3 + 1],
                 Db = C.B - Image.Pixels[I * 3 + 2];
    Sum += Dr * Dr + Dg * Dg + Db * Db;
  }
  // The mean runs over three channels per pixel: if each channel is off by 2, a pixel adds 12, 12
  // / 3 is 4, and the error is 2.
  Out.RmsError = std::sqrt(Sum / (3.0 * static_cast<double>(Count)));
  Out.Quality = liq_get_quantization_quality(Result.get());
  return Out;
}

}  // namespace image
