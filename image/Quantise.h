// Palette reduction for logos that must fit a small ROM hole: a picture of many colours becomes a palette bitmap
// through libimagequant, the depth chosen by the palette it ends with.
#pragma once

#include <cstdint>

#include "image/FirmwareVolume.h"
#include "image/Picture.h"

namespace image {

struct Quantised {
  Bytes Bmp;                  // bottom-up BI_RGB bitmap, 1, 4 or 8 bits per pixel
  unsigned Colours = 0;       // palette entries used, at most the number asked for
  unsigned BitsPerPixel = 0;  // 1 for two colours, 4 for up to 16, else 8
  double RmsError = 0;        // root-mean-square difference per channel (0-255) from the source picture
  int Quality = 0;            // libimagequant's own figure, 0-100
};

// At most MaxColours (2 to 256) colours, without dithering: dither noise is what a compressor cannot shorten.
// Throws std::invalid_argument for MaxColours out of range or an empty picture, std::runtime_error when
// libimagequant fails.
Quantised quantiseToBmp(const Picture &Image, unsigned MaxColours);

}  // namespace image
