// Host use of the driver's own decoder, DecompressBuffer: the destination is sized from the header and the
// scratch is the 13,376 bytes the driver's logo loader passes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/Compress.h"

namespace codec {

// The uncompressed-size field of a compressed buffer; throws CodecError when the buffer has no 8-byte header.
uint32_t uncompressedSize(std::span<const uint8_t> Compressed);

// Unpacks a compressed buffer; throws CodecError with the decoder's status when DecompressBuffer refuses it.
std::vector<uint8_t> decompress(std::span<const uint8_t> Compressed);

}  // namespace codec
