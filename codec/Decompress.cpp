/*
 * Wraps the driver's decoder for host callers, turning its caller-supplied buffers and status code
 * into returned vectors and CodecError exceptions.
 */
#include "codec/Decompress.h"

#include <cstdio>
#include <string>

#include "codec/Format.h"
#include "decompress/Decompress.h"

namespace codec {

uint32_t uncompressedSize(std::span<const uint8_t> Compressed) {
  if (Compressed.size() < format::HeaderSize) {
    throw CodecError("compressed buffer shorter than its 8-byte header");
  }
  // Widening each byte first keeps the top one's shift by 24 unsigned; bytes 00 10 00 00 give
  // 4096.
  return uint32_t{Compressed[4]} | uint32_t{Compressed[5]} << 8 | uint32_t{Compressed[6]} << 16 |
         uint32_t{Compressed[7]} << 24;
}

std::vector<uint8_t> decompress(std::span<const uint8_t> Compressed) {
  if (Compressed.size() > UINT32_MAX) {
    throw CodecError("compressed buffer larger than 4 GiB");
  }
  // A buffer without a full header throws here, before the decoder runs.
  std::vector<uint8_t> Output(uncompressedSize(Compressed));
  std::vector<uint8_t> Scratch(DECOMPRESS_SCRATCH_SIZE);
  EFI_STATUS Status =
      DecompressBuffer(Compressed.data(), static_cast<UINT32>(Compressed.size()), Output.data(),
                       static_cast<UINT32>(Output.size()), Scratch.data(), static_cast<UINT32>(Scratch.size()));
  if (Status != EFI_SUCCESS) {
    char Text[80];
    // EFI_STATUS varies in width by platform, so the cast matches it to %llx.
    std::snprintf(Text, sizeof Text, "DecompressBuffer refused the buffer (status 0x%llx)",
                  static_cast<unsigned long long>(Status));
    throw CodecError(Text);
  }
  return Output;
}

}  // namespace codec
