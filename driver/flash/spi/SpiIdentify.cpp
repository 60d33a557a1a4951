#include "flash/spi/SpiIdentify.h"

extern "C" {

// Returns false until SPI part identification lands.
BOOLEAN IdentifyEsmtSst25Vf(UINT64 Address, FlashPart **Out) { return FALSE; }

// Returns false until SPI part identification lands.
BOOLEAN IdentifySpiGeneric(UINT64 Address, FlashPart **Out) { return FALSE; }

// Returns false until SPI part identification lands.
BOOLEAN IdentifyAtmel(UINT64 Address, FlashPart **Out) { return FALSE; }

// Returns false until SPI part identification lands.
BOOLEAN IdentifySst25Lf(UINT64 Address, FlashPart **Out) { return FALSE; }

}  // extern "C"
