// Module globals of the driver: the firmware's service tables as cached at entry, the SMM
// pointers, and the number of logo rows served. All are zero when the image is loaded.
#pragma once

#include "uefi/Uefi.h"

extern "C" {

extern EFI_SYSTEM_TABLE *SystemTable;
extern EFI_BOOT_SERVICES *BootServices;
extern EFI_RUNTIME_SERVICES *RuntimeServices;
extern EFI_SMM_BASE2_PROTOCOL *FlashSmmBase2;
extern EFI_SMM_SYSTEM_TABLE2 *FlashSmst;
extern EFI_SMM_SYSTEM_TABLE2 *Smst;
extern VOID *SmmStatusCode;
extern UINT32 LogoRowCount;

}  // extern "C"
