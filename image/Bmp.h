// Windows bitmaps, the format firmware hands to a logo consumer.
#pragma once

#include "image/FirmwareVolume.h"
#include "image/Picture.h"

namespace image {

// A bottom-up BI_RGB bitmap of 24 bits per pixel (or 32, or 8 with a palette of the picture's own colours; 8 throws
// std::invalid_argument for a picture of more than 256 colours).
Bytes encodeBmp(const Picture &Image, unsigned BitsPerPixel = 24);

// Reads 1-, 4- and 8-bit palettised, 24-bit and 32-bit (BI_RGB or BI_BITFIELDS) bitmaps, bottom-up or top-down.
// Anything malformed or beyond the bytes given is refused with the reason.
Decoded decodeBmp(ByteView File);

}  // namespace image
