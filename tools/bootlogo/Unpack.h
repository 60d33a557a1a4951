// The ROM-hole loader's use of the driver's decoder, for the tools: the destination sized from the header, the
// 13,376-byte scratch, and which of the decoder's two attempts produced the result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "uefi/UefiBaseType.h"

namespace bootlogo {

struct Unpacked {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  std::vector<uint8_t> Data;        // exactly the header's uncompressed size, on success
  unsigned PositionCountWidth = 0;  // of the attempt that decoded it: 5 (Tiano) or 4 (UEFI); 0 when none ran
  std::string Reason;               // on failure, one line
};

// Runs DecompressBuffer on Source as the driver's logo loader does. A header whose compressed size runs past
// Source is refused (EFI_INVALID_PARAMETER) before the destination is allocated, as the decoder refuses it before
// touching one; an uncompressed size beyond 256 MiB, the most a board's pool gives, is refused with
// EFI_OUT_OF_RESOURCES instead of being allocated.
Unpacked UnpackWithDriver(std::span<const uint8_t> Source);

// "Tiano (the first, 5-bit attempt)" or "UEFI (the second, 4-bit attempt)".
std::string AttemptName(unsigned PositionCountWidth);

}  // namespace bootlogo
