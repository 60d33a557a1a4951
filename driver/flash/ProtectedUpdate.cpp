#include "flash/ProtectedUpdate.h"

#include "entry/Entry.h"
#include "entry/Globals.h"

extern "C" {

FlashPart *RoutedFlashPart;
FLASH_PROTECTION_SERVICE_PROTOCOL *FlashProtectionService;

// Reads and checks stay on the window: the service writes the same flash the processor reads.
FlashPart ProtectedUpdatePart = {
    MappedReadBytes,
    ProtectedEraseBlock,
    ProtectedProgramBytes,
    MappedCheckBlank,
    MappedCheckWritten,
    ProtectedUnprotectBlock,
    ProtectedProtectBlock,
    ProtectedEnableDeviceWrites,
    ProtectedDisableDeviceWrites,
    NoOpSlot,
    1,
    FLASH_BLOCK_SIZE,
    nullptr,
};

static const EFI_GUID FlashProtectionServiceGuid = FLASH_PROTECTION_SERVICE_GUID;

// The value Execute is called with to carry out what was handed over.
#define FLASH_PROTECTION_EXECUTE_NOW 0U

BOOLEAN ProbeProtectedUpdate(UINT64 Address, FlashPart **Out) {
  if (!ProtectedUpdateCapable()) {
    return FALSE;
  }
  // The route is chosen once. When the part-id filter turned the routed part down, later
  // identifications reach the real identifiers directly and select the part without the route.
  if (RoutedFlashPart != nullptr) {
    return FALSE;
  }

  // The identifiers after this one find the real part into RoutedFlashPart.
  UINTN Index = 0;
  while (FlashIdentifiers[Index] != nullptr && FlashIdentifiers[Index] != ProbeProtectedUpdate) {
    ++Index;
  }
  if (FlashIdentifiers[Index] != nullptr) {
    ++Index;
  }
  for (; FlashIdentifiers[Index] != nullptr; ++Index) {
    if (FlashIdentifiers[Index](Address, &RoutedFlashPart)) {
      break;
    }
  }
  if (RoutedFlashPart == nullptr) {
    return FALSE;
  }
  *Out = &ProtectedUpdatePart;
  return TRUE;
}

BOOLEAN LocateFlashProtectionService() {
  if (FlashSmst == nullptr) {
    return FALSE;
  }
  if (FlashProtectionService != nullptr) {
    return TRUE;
  }
  // After ExitBootServices the SMM side is no longer to be asked from here.
  if (SystemTable->BootServices == nullptr) {
    FlashProtectionService = nullptr;
    return FALSE;
  }
  // The status is not examined: only the pointer says whether the service was found. A failed
  // lookup is not remembered; the next slot call asks again.
  (void)FlashSmst->SmmLocateProtocol(&FlashProtectionServiceGuid, nullptr,
                                     reinterpret_cast<VOID **>(&FlashProtectionService));
  if (FlashProtectionService != nullptr) {
    return TRUE;
  }
  FlashProtectionService = nullptr;
  return FALSE;
}

// The service counts from the window base; wrapping 64-bit arithmetic, as the service expects.
static UINT64 ServiceOffset(UINT64 Address) { return Address - FLASH_WINDOW_BASE; }

EFI_STATUS ProtectedEraseBlock(UINT64 Address) {
  if (!LocateFlashProtectionService()) {
    return RoutedFlashPart->EraseBlock(Address);
  }
  UINT64 Offset = ServiceOffset(Address);
  // Erase's own result says nothing: only Execute tells whether the request was carried out.
  (void)FlashProtectionService->Erase(FlashProtectionService, Offset);
  EFI_STATUS Status = FlashProtectionService->Execute(FlashProtectionService, FLASH_PROTECTION_EXECUTE_NOW);
  if (EFI_ERROR(Status)) {
    (void)FlashProtectionService->Erase(FlashProtectionService, Offset);
    Status = FlashProtectionService->Execute(FlashProtectionService, FLASH_PROTECTION_EXECUTE_NOW);
  }
  return Status;
}

EFI_STATUS ProtectedProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length) {
  if (!LocateFlashProtectionService()) {
    return RoutedFlashPart->ProgramBytes(Address, Buffer, Length);
  }
  UINT64 Offset = ServiceOffset(Address);
  // The whole request goes over in one Write; a failed Execute is given the same request once
  // more, and the second status stands.
  (void)FlashProtectionService->Write(FlashProtectionService, Offset, *Length, Buffer);
  EFI_STATUS Status = FlashProtectionService->Execute(FlashProtectionService, FLASH_PROTECTION_EXECUTE_NOW);
  if (EFI_ERROR(Status)) {
    (void)FlashProtectionService->Write(FlashProtectionService, Offset, *Length, Buffer);
    Status = FlashProtectionService->Execute(FlashProtectionService, FLASH_PROTECTION_EXECUTE_NOW);
  }
  // Nothing is left for the caller to program, whatever the status: the caller's read-back
  // decides whether the bytes landed.
  *Length = 0;
  return Status;
}

// With the service in charge, protection and device writes are its business: nothing to do.
VOID ProtectedUnprotectBlock(UINT64 Address) {
  if (!LocateFlashProtectionService()) {
    RoutedFlashPart->UnprotectBlock(Address);
  }
}

VOID ProtectedProtectBlock(UINT64 Address) {
  if (!LocateFlashProtectionService()) {
    RoutedFlashPart->ProtectBlock(Address);
  }
}

VOID ProtectedEnableDeviceWrites() {
  if (!LocateFlashProtectionService()) {
    RoutedFlashPart->EnableDeviceWrites();
  }
}

VOID ProtectedDisableDeviceWrites() {
  if (!LocateFlashProtectionService()) {
    RoutedFlashPart->DisableDeviceWrites();
  }
}

}  // extern "C"
