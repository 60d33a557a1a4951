// The operation slots of SpiFlashPart that move data: read, erase, program, the two checks and
// the unprotect, all through hardware-sequencing cycles of at most 64 bytes that never cross a
// 256-byte boundary. Erase and program retry and leave the verdict to the checks.
#pragma once

#include "flash/FlashPart.h"

extern "C" {

VOID SpiReadBytes(UINT64 Address, UINT8 *Buffer, UINT32 *Length);
EFI_STATUS SpiEraseBlock(UINT64 Address);
EFI_STATUS SpiProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length);
BOOLEAN SpiCheckBlank(UINT64 Address, UINT8 *ErrorFlag, EFI_STATUS *Status);
BOOLEAN SpiCheckWritten(UINT64 Address, const UINT8 *Buffer, UINT32 Length, UINT8 *ErrorFlag, EFI_STATUS *Status);
VOID SpiUnprotectBlock(UINT64 Address);
// Compares Length bytes at Address with Expected (0xFF each when null), read as memory or
// through read cycles.
BOOLEAN SpiCompare(UINT64 Address, const UINT8 *Expected, UINT32 Length, BOOLEAN CycleReads);

}  // extern "C"
