// Parallel NOR parts with the Intel command set in the memory-mapped window: Numonyx 28F P30.
#pragma once

#include "flash/FlashPart.h"

extern "C" {

BOOLEAN IdentifyP30(UINT64 Address, FlashPart **Out);

}  // extern "C"
