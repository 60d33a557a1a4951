// Protocol and table GUIDs the driver passes to firmware services. Firmware services take
// non-const GUID pointers, so these are module data.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {

extern EFI_GUID gEfiOemBadgingProtocolGuid;
extern EFI_GUID gEfiFirmwareVolume2ProtocolGuid;
extern EFI_GUID gEfiSmmBase2ProtocolGuid;
extern EFI_GUID gEfiSmmStatusCodeProtocolGuid;
extern EFI_GUID gSmmRuntimeServicesTableGuid;
extern EFI_GUID gEfiDecompressProtocolGuid;

}  // extern "C"
