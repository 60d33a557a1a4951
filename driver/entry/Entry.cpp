#include "entry/Entry.h"

#include "common/Guids.h"
#include "entry/Globals.h"
#include "logo/FileSearch.h"
#include "logo/LogoTable.h"
#include "logo/Selection.h"
#include "platform/Platform.h"

extern "C" {

EFI_OEM_BADGING_PROTOCOL PrimaryBadging = {SelectLogo};
EFI_OEM_BADGING_PROTOCOL AltBadging = {GetAltVolumeLogo};

void CacheServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *Table) {
  if (SystemTable != nullptr) {
    return;
  }
  SystemTable = Table;
  BootServices = Table->BootServices;
  RuntimeServices = Table->RuntimeServices;
}

BOOLEAN ProtectedUpdateCapable() {
  if ((ReadMsr(MSR_PLATFORM_INFO) & MSR_PLATFORM_INFO_PROTECTED_UPDATE_MSR) == 0) {
    return FALSE;
  }
  return (ReadMsr(MSR_PROTECTED_UPDATE) & MSR_PROTECTED_UPDATE_CAPABLE) != 0 ? TRUE : FALSE;
}

EFI_STATUS InstallBadgingInstances(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *Table) {
  LogoRowCount = LOGO_TABLE_ROWS;

  // Each instance gets a handle of its own. The first install's status is dropped on
  // purpose: a failure there must not keep the second instance from the platform.
  EFI_HANDLE Handle = nullptr;
  (void)BootServices->InstallProtocolInterface(&Handle, &gEfiOemBadgingProtocolGuid, EFI_NATIVE_INTERFACE,
                                               &PrimaryBadging);
  Handle = nullptr;
  return BootServices->InstallProtocolInterface(&Handle, &gEfiOemBadgingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &AltBadging);
}

VOID *FindSmmConfigurationTable(const EFI_GUID *Guid) {
  if (Smst == nullptr || Smst->NumberOfTableEntries == 0) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Smst->NumberOfTableEntries; ++Index) {
    if (GuidEquals(&Smst->SmmConfigurationTable[Index].VendorGuid, Guid)) {
      return Smst->SmmConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

EFI_STATUS LocateSmmStatusCode() {
  if (SmmStatusCode != nullptr) {
    return EFI_SUCCESS;
  }
  if (Smst == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return Smst->SmmLocateProtocol(&gEfiSmmStatusCodeProtocolGuid, nullptr, &SmmStatusCode);
}

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *Table) {
  CacheServiceTables(ImageHandle, Table);

  // The protected-update route reaches its SMM service through the SMST; it is fetched once,
  // here, and only on processors that report the facility. GetSmstLocation's status is not
  // examined: FlashSmst holds whatever the call left in it.
  if (ProtectedUpdateCapable() && FlashSmst == nullptr) {
    EFI_STATUS Status = EFI_SUCCESS;
    if (FlashSmmBase2 == nullptr) {
      Status = BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr,
                                            reinterpret_cast<VOID **>(&FlashSmmBase2));
    }
    if (!EFI_ERROR(Status) && FlashSmmBase2 != nullptr) {
      (void)FlashSmmBase2->GetSmstLocation(FlashSmmBase2, &FlashSmst);
    }
  }

  EFI_SMM_BASE2_PROTOCOL *SmmBase2 = nullptr;
  BOOLEAN InSmram = FALSE;
  if (!EFI_ERROR(
          BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&SmmBase2)))) {
    (void)SmmBase2->InSmm(SmmBase2, &InSmram);
  }
  if (!InSmram) {
    return InstallBadgingInstances(ImageHandle, Table);
  }

  // Inside SMM the driver only sets up its SMM-side pointers; nothing is installed there.
  EFI_STATUS Status = SmmBase2->GetSmstLocation(SmmBase2, &Smst);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *SmmRuntime = FindSmmConfigurationTable(&gSmmRuntimeServicesTableGuid);
  if (SmmRuntime != nullptr) {
    RuntimeServices = static_cast<EFI_RUNTIME_SERVICES *>(SmmRuntime);
  }
  (void)LocateSmmStatusCode();
  return Status;
}

}  // extern "C"
