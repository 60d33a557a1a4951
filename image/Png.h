// PNG output through libpng, for boot-screen previews and logos a person looks at.
#pragma once

#include "image/FirmwareVolume.h"
#include "image/Picture.h"

namespace image {

// An 8-bit RGB PNG. Throws std::runtime_error with libpng's message when libpng fails.
Bytes encodePng(const Picture &Image);

}  // namespace image
