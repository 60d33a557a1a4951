// PNG through libpng: boot-screen previews and logos a person looks at, and logos a person brings.
#pragma once

#include "image/FirmwareVolume.h"
#include "image/Picture.h"

namespace image {

// An 8-bit RGB PNG. Throws std::runtime_error with libpng's message when libpng fails.
Bytes encodePng(const Picture &Image);

// Any PNG libpng reads (palette, grey, 16-bit, with alpha), as 8-bit RGB; alpha is composed onto black, as on a
// screen cleared to black. Malformed files are refused with libpng's reason.
Decoded decodePng(ByteView File);

}  // namespace image
