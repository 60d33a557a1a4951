// Programming of the controller's component-capability registers after identification: the
// value comes from the flash descriptor's capability table when it lists the part, otherwise
// it is composed from the family template, with manufacturer bits when the part's SFDP data
// confirms it. The controller then erases and writes the part as the value says.
#pragma once

#include "flash/spi/SpiController.h"

extern "C" {

VOID ProgramComponentCapabilities(const SpiCommandTemplate *Template);
VOID CapabilitiesFromSfdp(const SpiCommandTemplate *Template);

}  // extern "C"
