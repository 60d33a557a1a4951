#include "bootlogo/Unpack.h"

#include <cstddef>
#include <cstdio>

#include "decompress/Decompress.h"

namespace bootlogo {
namespace {

// The decoder's working state as it lays it in the scratch buffer, field for field. The decoder leaves the
// state of its last attempt there; of it only the last field is read: the position-set count width that
// attempt ran with.
struct DecoderStateLayout {
  const uint8_t *InputBase;
  uint8_t *OutputBase;
  uint32_t OutputPosition;
  uint32_t InputPosition;
  uint16_t BitCount;
  uint32_t BitBuffer;
  uint32_t SubBuffer;
  uint16_t BlockRemaining;
  uint32_t InputRemaining;
  uint32_t UncompressedSize;
  uint16_t TableError;
  uint16_t LeftChildren[1019];
  uint16_t RightChildren[1019];
  uint8_t CharLengths[510];
  uint8_t ShortLengths[31];
  uint16_t CharTable[4096];
  uint16_t ShortTable[256];
  uint8_t PositionCountWidth;
};
static_assert(sizeof(DecoderStateLayout) <= DECOMPRESS_SCRATCH_SIZE);

uint32_t le32(std::span<const uint8_t> B, size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | static_cast<uint32_t>(B[At + 3]) << 24;
}

std::string statusLine(EFI_STATUS Status, const char *Why) {
  char Text[160];
  std::snprintf(Text, sizeof Text, "the driver's decoder refuses it with %s (0x%llX): %s",
                Status == EFI_INVALID_PARAMETER ? "EFI_INVALID_PARAMETER" : "an error",
                static_cast<unsigned long long>(Status), Why);
  return Text;
}

// The simulated board's largest pool buffer: the driver's loader could not get a destination beyond it, and a
// damaged header must not make a tool fill gigabytes.
constexpr uint32_t MaxUnpackedSize = 256u << 20;

}  // namespace

Unpacked UnpackWithDriver(std::span<const uint8_t> Source) {
  Unpacked Result;
  if (Source.size() > UINT32_MAX) {
    Result.Reason = "the compressed buffer is larger than 4 GiB";
    return Result;
  }
  if (Source.size() < 8) {
    Result.Reason = statusLine(EFI_INVALID_PARAMETER, "shorter than the 8-byte compression header");
    return Result;
  }
  const uint32_t CompressedSize = le32(Source, 0);
  const uint32_t UncompressedSize = le32(Source, 4);
  if (UncompressedSize != 0 && uint64_t{CompressedSize} + 8 > Source.size()) {
    char Why[120];
    std::snprintf(Why, sizeof Why, "the header's compressed size %u runs past the %zu bytes given", CompressedSize,
                  Source.size());
    Result.Reason = statusLine(EFI_INVALID_PARAMETER, Why);
    return Result;
  }
  if (UncompressedSize > MaxUnpackedSize) {
    char Why[160];
    std::snprintf(Why, sizeof Why,
                  "the header's uncompressed size %u is beyond the %u MiB a board's pool holds; not unpacked",
                  UncompressedSize, MaxUnpackedSize >> 20);
    Result.Status = EFI_OUT_OF_RESOURCES;
    Result.Reason = Why;
    return Result;
  }
  Result.Data.resize(UncompressedSize);
  std::vector<uint8_t> Scratch(DECOMPRESS_SCRATCH_SIZE);
  Result.Status = DecompressBuffer(Source.data(), static_cast<UINT32>(Source.size()), Result.Data.data(),
                                   UncompressedSize, Scratch.data(), DECOMPRESS_SCRATCH_SIZE);
  if (Result.Status != EFI_SUCCESS) {
    Result.Data.clear();
    Result.Reason = statusLine(Result.Status, "both attempts (5-bit and 4-bit position-set count) failed");
    return Result;
  }
  if (UncompressedSize != 0) {
    const uint8_t Width = Scratch[offsetof(DecoderStateLayout, PositionCountWidth)];
    Result.PositionCountWidth = Width == 5 || Width == 4 ? Width : 0;
  }
  return Result;
}

std::string AttemptName(unsigned PositionCountWidth) {
  switch (PositionCountWidth) {
    case 5:
      return "Tiano (the first, 5-bit attempt)";
    case 4:
      return "UEFI (the second, 4-bit attempt)";
    default:
      return "unknown (no attempt ran)";
  }
}

}  // namespace bootlogo
