// Windows bitmaps, the format firmware hands to a logo consumer.
#pragma once

#include "image/FirmwareVolume.h"
#include "image/Picture.h"

namespace image {

// A bottom-up BI_RGB bitmap of 24 bits per pixel (or 32, or 8 with a palette of the picture's own colours; 8 throws
// std::invalid_argument for a picture of more than 256 colours).
Bytes encodeBmp(const Picture &Image, unsigned BitsPerPixel = 24);

// A bottom-up BI_RGB palette bitmap of 1, 4 or 8 bits per pixel: Indices (row-major, top row first) into Palette,
// packed from each byte's high bits. Throws std::invalid_argument when the palette does not suit the depth or an
// index lies beyond it.
Bytes encodeIndexedBmp(uint32_t Width, uint32_t Height, const std::vector<Rgb> &Palette,
                       const std::vector<uint8_t> &Indices, unsigned BitsPerPixel);

// Reads 1-, 4- and 8-bit palettised, 24-bit and 32-bit (BI_RGB or BI_BITFIELDS) bitmaps, bottom-up or top-down.
// Anything malformed or beyond the bytes given is refused with the reason.
Decoded decodeBmp(ByteView File);

}  // namespace image
