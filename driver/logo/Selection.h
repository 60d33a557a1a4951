// The first badging instance's GetImage: the ROM-hole logo or the default logos, decided on
// every call from two variables and LogoRecord.
#pragma once

#include "uefi/Uefi.h"

#define BOOT_FLOW_DEFAULT_LOGO 2U
#define ROM_HOLE_UPDATE_DONE 0xAAU

extern "C" {

extern EFI_GUID BootFlowGuid;
extern EFI_GUID RomHoleUpdateGuid;
extern EFI_GUID LogoHookProtocolGuid;

BOOLEAN DefaultLogoChanged(UINT8 *Tag);
EFI_STATUS EFIAPI SelectLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format, UINT8 **ImageData,
                             UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX, UINTN *CoordinateY,
                             EFI_GUID *LogoFileName);

}  // extern "C"
