// The identifiers tried, in this order, whenever a flash part is needed and none is selected.
// The protected-update probe comes first so that it can put its route in front of whichever
// part the others find.
#include "flash/FlashPart.h"
#include "flash/ProtectedUpdate.h"
#include "flash/parallel/AmdStyle.h"
#include "flash/parallel/IntelStyle.h"
#include "flash/spi/SpiIdentify.h"

extern "C" {

const FlashIdentifier FlashIdentifiers[] = {
    ProbeProtectedUpdate, IdentifyS29Gl, IdentifyP30,     IdentifyAmdStyle, IdentifyEsmtSst25Vf,
    IdentifySpiGeneric,   IdentifyAtmel, IdentifySst25Lf, nullptr,
};

}  // extern "C"
