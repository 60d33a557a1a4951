// Driver entry: service-table caching, the protected-update capability test, SMM detection
// and the installation of the two badging instances.
#pragma once

#include "uefi/Uefi.h"

// MSR 0xCE bit 35 says MSR 0x110 exists; MSR 0x110 bit 1 reports the protected flash-update
// facility. MSR 0x110 must never be read unless bit 35 was seen set.
#define MSR_PLATFORM_INFO 0xCEU
#define MSR_PLATFORM_INFO_PROTECTED_UPDATE_MSR (1ULL << 35)
#define MSR_PROTECTED_UPDATE 0x110U
#define MSR_PROTECTED_UPDATE_CAPABLE (1ULL << 1)

#define LOGO_TABLE_ROWS 6U

extern "C" {

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
void CacheServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *Table);
BOOLEAN ProtectedUpdateCapable();
EFI_STATUS InstallBadgingInstances(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *Table);
VOID *FindSmmConfigurationTable(const EFI_GUID *Guid);
EFI_STATUS LocateSmmStatusCode();

extern EFI_OEM_BADGING_PROTOCOL PrimaryBadging;
extern EFI_OEM_BADGING_PROTOCOL AltBadging;

}  // extern "C"
