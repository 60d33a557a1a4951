// The user's logo kept compressed in the ROM hole, unpacked into pool memory for the consumer.
#pragma once

#include "uefi/Uefi.h"

extern "C" {

EFI_STATUS LoadRomHoleLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format, UINT8 **ImageData,
                           UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX, UINTN *CoordinateY);

}  // extern "C"
