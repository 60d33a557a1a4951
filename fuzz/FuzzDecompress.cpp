// DecompressBuffer on arbitrary compressed buffers. The source, the destination and the scratch
// each sit in an allocation of exactly their size, so AddressSanitizer reports any access
// past the compressed input, the uncompressed size or the 13376-byte working area. The plain decoder decodes the
// same buffer: any difference in status or in a destination byte is a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompress/Decompress.h"
#include "decompress/PlainDecoder.h"

namespace {

constexpr uint32_t DestinationCap = 1U << 20;

uint32_t ReadLittleEndian32(const uint8_t *Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | (static_cast<uint32_t>(Bytes[1]) << 8) |
         (static_cast<uint32_t>(Bytes[2]) << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0xFFFFFFFFU) {
    return 0;
  }
  std::vector<uint8_t> Source(Data, Data + Size);
  // An uncompressed size above the cap is folded below it, so that large outputs stay
  // reachable without every input asking for gigabytes.
  uint32_t DestinationSize = 0;
  if (Size >= 8) {
    DestinationSize = ReadLittleEndian32(Source.data() + 4);
    if (DestinationSize > DestinationCap) {
      DestinationSize %= DestinationCap;
      for (int Index = 0; Index < 4; ++Index) {
        Source[4 + Index] = static_cast<uint8_t>(DestinationSize >> (8 * Index));
      }
    }
  }
  uint8_t *Destination = static_cast<uint8_t *>(std::malloc(DestinationSize == 0 ? 1 : DestinationSize));
  uint8_t *Scratch = static_cast<uint8_t *>(std::malloc(DECOMPRESS_SCRATCH_SIZE));
  // Both decoders start from the same destination bytes: what they leave unwritten must match too.
  std::memset(Destination, 0x5A, DestinationSize);
  EFI_STATUS Status = DecompressBuffer(Source.data(), static_cast<uint32_t>(Size), Destination, DestinationSize,
                                       Scratch, DECOMPRESS_SCRATCH_SIZE);
  if (Status != EFI_SUCCESS && Status != EFI_INVALID_PARAMETER) {
    std::abort();
  }
  std::vector<uint8_t> Plain(DestinationSize, 0x5A);
  const uint64_t PlainStatus =
      plain::decompress(Source.data(), static_cast<uint32_t>(Size), Plain.data(), DestinationSize);
  if (PlainStatus != Status ||
      (DestinationSize != 0 && std::memcmp(Plain.data(), Destination, DestinationSize) != 0)) {
    std::abort();
  }
  std::free(Scratch);
  std::free(Destination);
  return 0;
}
