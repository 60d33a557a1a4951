// Parallel NOR parts with the AMD command set in the memory-mapped window: Spansion S29GL/WS,
// driven with 16-bit or byte command cycles, and the SST 39VF, ST M29W160 and MXIC 29LV640
// parts, which share one record and are driven with byte cycles.
#pragma once

#include "flash/FlashPart.h"

extern "C" {

// 1 while the S29GL operations use 16-bit cycles and program 16-bit words; falls to 0 for good
// when an S29GL part answers only to byte cycles.
extern UINT8 ParallelWordMode;

extern FlashPart S29GlFlashPart;
extern FlashPart AmdStyleFlashPart;

BOOLEAN IdentifyS29Gl(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifyAmdStyle(UINT64 Address, FlashPart **Out);

EFI_STATUS S29GlEraseBlock(UINT64 Address);
EFI_STATUS S29GlProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length);
EFI_STATUS AmdStyleEraseBlock(UINT64 Address);
EFI_STATUS AmdStyleProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length);

// Waits for an embedded erase or program to finish by data polling at Address; Data is the
// value being written (0xFF for an erase). EFI_TIMEOUT when the part reports its time limit
// exceeded while still toggling, EFI_DEVICE_ERROR when the passes run out.
EFI_STATUS DataPollWait(UINT64 Address, UINT8 Data);

}  // extern "C"
