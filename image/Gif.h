// GIF pictures through giflib: the format of the default logo.
#pragma once

#include "image/FirmwareVolume.h"
#include "image/Picture.h"

namespace image {

// One image on a screen of its size. A picture of up to 256 colours is stored exactly; a richer one is reduced to
// 256 colours (median cut), so it comes back close but not equal. Interlaced stores the rows in the four-pass
// order.
Bytes encodeGif(const Picture &Image, bool Interlaced = false);

// The first image of the file on its logical screen (background colour, or black without a global colour table;
// transparent pixels show the background). Malformed files are refused with giflib's reason.
Decoded decodeGif(ByteView File);

}  // namespace image
