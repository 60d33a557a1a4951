// Parallel NOR parts with the AMD command set in the memory-mapped window: Spansion S29GL/WS,
// SST 39VF, ST M29W160 and MXIC 29LV640.
#pragma once

#include "flash/FlashPart.h"

extern "C" {

BOOLEAN IdentifyS29Gl(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifyAmdStyle(UINT64 Address, FlashPart **Out);

}  // extern "C"
