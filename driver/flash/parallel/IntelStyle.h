// Parallel NOR parts with the Intel command set in the memory-mapped window: Numonyx 28F P30.
// Single command writes at the address being worked on; completion read from the part's
// status register.
#pragma once

#include "flash/FlashPart.h"

extern "C" {

extern FlashPart IntelStyleFlashPart;

BOOLEAN IdentifyP30(UINT64 Address, FlashPart **Out);
EFI_STATUS IntelStyleEraseBlock(UINT64 Address);
EFI_STATUS IntelStyleProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length);

// Polls the status register at Address until the part is ready: EFI_SUCCESS, EFI_DEVICE_ERROR
// for a ready status with an error bit, EFI_TIMEOUT when the polls run out. The part is left
// in read-status mode.
EFI_STATUS StatusRegisterWait(UINT64 Address);

}  // extern "C"
