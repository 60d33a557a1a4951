/*
 * Storage for shared driver state, where a null pointer mostly means not yet fetched.
 */
#include "entry/Globals.h"

extern "C" {

EFI_SYSTEM_TABLE *SystemTable;
EFI_BOOT_SERVICES *BootServices;
// Inside SMM, entry repoints this to the SMM runtime table if found.
EFI_RUNTIME_SERVICES *RuntimeServices;
EFI_SMM_BASE2_PROTOCOL *FlashSmmBase2;
EFI_SMM_SYSTEM_TABLE2 *FlashSmst;
EFI_SMM_SYSTEM_TABLE2 *Smst;
VOID *SmmStatusCode;
UINT32 LogoRowCount;

}  // extern "C"
