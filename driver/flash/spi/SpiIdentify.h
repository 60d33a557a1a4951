// Identification of SPI parts behind the PCH SPI controller by their JEDEC id, in four family
// lists. Each identifier reads the id afresh, and on a match sets up the SPI module state for
// the part (size, name, family template, page and sector size) and sets DetectedPartId to the
// id's low 16 bits; on no match it changes nothing.
#pragma once

#include "flash/FlashPart.h"
#include "flash/spi/SpiController.h"

extern "C" {

// The family templates as the driver ships them. Modifiable: some rows write their changes
// into their family's template, where they stay for later identifications.
extern SpiCommandTemplate Sst25VfTemplate;
extern SpiCommandTemplate Sst25LfTemplate;
extern SpiCommandTemplate GenericSpiTemplate;
extern SpiCommandTemplate AtmelTemplate;

BOOLEAN IdentifyEsmtSst25Vf(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifySpiGeneric(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifyAtmel(UINT64 Address, FlashPart **Out);
BOOLEAN IdentifySst25Lf(UINT64 Address, FlashPart **Out);

BOOLEAN SpiReadJedecId(UINT32 *Id);

// Sizes in bytes from the capacity code in bits 16-23 of a JEDEC id; 6 MiB for codes not
// listed.
UINT32 CapacityToSize(UINT32 Identification);
UINT32 CapacityToSizeX2(UINT32 Identification);
UINT32 SstCapacityToSize(UINT32 Identification);

}  // extern "C"
