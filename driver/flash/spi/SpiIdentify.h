// Identification of SPI parts behind the PCH SPI controller by their JEDEC id. Each sets
// DetectedPartId to the low 16 bits of the id it read.
#pragma once

#include "flash/FlashPart.h"

extern "C" {

BOOLEAN IdentifyEsmtSst25Vf(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifySpiGeneric(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifyAtmel(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifySst25Lf(UINT64 Address, FlashPart **Out);

}  // extern "C"
