// The protected-update route: on processors with the protected flash-update facility, erase
// and program requests go to an SMM service instead of the part's own code.
#pragma once

#include "flash/FlashPart.h"

extern "C" {

BOOLEAN ProbeProtectedUpdate(UINT64 Address, FlashPart **Out);

}  // extern "C"
