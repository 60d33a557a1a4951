// Everything of UEFI and PI that the driver uses.
#pragma once

#include "uefi/Badging.h"
#include "uefi/Decompress.h"
#include "uefi/FirmwareVolume2.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/SmmBase2.h"
#include "uefi/UefiBaseType.h"
#include "uefi/UefiSpec.h"
