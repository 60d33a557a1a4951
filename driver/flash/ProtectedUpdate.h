// The protected-update route: on processors with the protected flash-update facility, erase
// and program requests go to an SMM flash service instead of the part's own code. The route is
// a part record of its own, put in front of whichever real part the other identifiers find;
// while the service cannot be had, its slots hand every request to that real part.
#pragma once

#include "flash/FlashPart.h"

// The SMM flash service's GUID: {17565311-4B71-4340-88AA-DC9F4422E53A}.
#define FLASH_PROTECTION_SERVICE_GUID                                              \
  {                                                                                \
    0x17565311, 0x4B71, 0x4340, { 0x88, 0xAA, 0xDC, 0x9F, 0x44, 0x22, 0xE5, 0x3A } \
  }

extern "C" {

// The SMM flash service as far as the route uses it: its first three members. Write and Erase
// only hand a request over (their results are not examined); Execute(This, 0) carries the
// requests out, and only its status says whether they were. Offsets count from the window base.
struct FLASH_PROTECTION_SERVICE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *FLASH_PROTECTION_WRITE)(FLASH_PROTECTION_SERVICE_PROTOCOL *This, UINT64 Offset,
                                                   UINTN Count, const VOID *Buffer);
typedef EFI_STATUS(EFIAPI *FLASH_PROTECTION_ERASE)(FLASH_PROTECTION_SERVICE_PROTOCOL *This, UINT64 Offset);
typedef EFI_STATUS(EFIAPI *FLASH_PROTECTION_EXECUTE)(FLASH_PROTECTION_SERVICE_PROTOCOL *This, UINTN Value);
struct FLASH_PROTECTION_SERVICE_PROTOCOL {
  FLASH_PROTECTION_WRITE Write;
  FLASH_PROTECTION_ERASE Erase;
  FLASH_PROTECTION_EXECUTE Execute;
};

// The real part behind the route: set once by the first identification that finds one on a
// capable processor, never cleared.
extern FlashPart *RoutedFlashPart;
// The located service: null until found, then kept for the rest of the driver's life.
extern FLASH_PROTECTION_SERVICE_PROTOCOL *FlashProtectionService;
extern FlashPart ProtectedUpdatePart;

BOOLEAN ProbeProtectedUpdate(UINT64 Address, FlashPart **Out);
BOOLEAN LocateFlashProtectionService();

EFI_STATUS ProtectedEraseBlock(UINT64 Address);
EFI_STATUS ProtectedProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length);
VOID ProtectedUnprotectBlock(UINT64 Address);
VOID ProtectedProtectBlock(UINT64 Address);
VOID ProtectedEnableDeviceWrites();
VOID ProtectedDisableDeviceWrites();

}  // extern "C"
