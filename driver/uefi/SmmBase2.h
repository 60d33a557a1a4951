// EFI_SMM_BASE2_PROTOCOL and, as far as the driver reads it, EFI_SMM_SYSTEM_TABLE2 (PI, SMM core interface).
#pragma once

#include "uefi/UefiSpec.h"

// Declares how a driver finds out that it runs in system management mode and reaches the services
// available there. The path starts at EFI_SMM_BASE2_PROTOCOL: InSmm tells whether the caller is
// executing inside SMRAM, and GetSmstLocation then hands out the SMM system table. From that table
// come memory, protocol and interrupt-handler services separate from the boot services, and a
// configuration table that is searched by GUID. The structures mirror tables built by the
// firmware, so member order and width must not change.
#define EFI_SMM_BASE2_PROTOCOL_GUID                                                \
  {                                                                                \
    0xF4CCBFB7, 0xF6E0, 0x47FD, { 0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91 } \
  }
#define EFI_SMM_STATUS_CODE_PROTOCOL_GUID                                          \
  {                                                                                \
    0x6AFD2B77, 0x98C1, 0x4ACD, { 0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1 } \
  }
// Configuration-table entry of the SMST that holds the SMM copy of the runtime services.
#define SMM_RUNTIME_SERVICES_TABLE_GUID                                            \
  {                                                                                \
    0x395C33FE, 0x287F, 0x413E, { 0xA0, 0x55, 0x80, 0x88, 0xC0, 0xE1, 0xD4, 0x3E } \
  }

struct EFI_SMM_SYSTEM_TABLE2;
struct EFI_SMM_BASE2_PROTOCOL;

// The answer arrives in *InSmram, while the returned status only says whether the query worked.
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT2)(const EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
// Works only from inside SMM, so InSmm is asked first. *Smst receives a pointer to the firmware's
// own table, which the caller must not free.
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION2)(const EFI_SMM_BASE2_PROTOCOL *This,
                                                       EFI_SMM_SYSTEM_TABLE2 **Smst);

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};

typedef EFI_STATUS(EFIAPI *EFI_SMM_INSTALL_CONFIGURATION_TABLE2)(const EFI_SMM_SYSTEM_TABLE2 *SystemTable,
                                                                 const EFI_GUID *Guid, VOID *Table,
                                                                 UINTN TableSize);
typedef EFI_STATUS(EFIAPI *EFI_SMM_CPU_IO2)(const VOID *This, UINTN Width, UINT64 Address, UINTN Count,
                                            VOID *Buffer);
// Read and Write share one signature; Buffer is the destination for the first and the source for
// the second. Count is in units of the chosen Width, not in bytes.
struct EFI_SMM_IO_ACCESS2 {
  EFI_SMM_CPU_IO2 Read;
  EFI_SMM_CPU_IO2 Write;
};
struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};
typedef EFI_STATUS(EFIAPI *EFI_SMM_STARTUP_THIS_AP)(VOID (*Procedure)(VOID *), UINTN CpuNumber,
                                                    VOID *ProcArguments);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_SMM_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                                 VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_SMM_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
// Receives the new interface and its handle directly, so the callback needs no separate lookup.
// The UEFI boot services signal an event instead.
typedef EFI_STATUS(EFIAPI *EFI_SMM_NOTIFY_FN)(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle);
// Registration receives a token that identifies this request and is needed again to cancel it.
typedef EFI_STATUS(EFIAPI *EFI_SMM_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_SMM_NOTIFY_FN Function,
                                                             VOID **Registration);
typedef EFI_STATUS(EFIAPI *EFI_SMM_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                  VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SMM_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_MANAGE)(const EFI_GUID *HandlerType, const VOID *Context,
                                                     VOID *CommBuffer, UINTN *CommBufferSize);
// CommBuffer and CommBufferSize are optional and may be null, as when the interrupt carries no
// message, so a handler checks them before use.
typedef EFI_STATUS(EFIAPI *EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle, const VOID *Context,
                                                         VOID *CommBuffer, UINTN *CommBufferSize);
// DispatchHandle receives the handle that the unregister call takes, so it has to be kept if the
// handler is ever to be removed. A null HandlerType registers a root handler.
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_REGISTER)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                       const EFI_GUID *HandlerType, EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_UNREGISTER)(EFI_HANDLE DispatchHandle);

// On x64 the 24-byte header puts SmmFirmwareVendor at 0x18. The 32-bit revision at 0x20 is
// followed by four bytes of padding, so the first function pointer sits at 0x28.
struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  EFI_SMM_INSTALL_CONFIGURATION_TABLE2 SmmInstallConfigurationTable;
  // Embedded by value, not by pointer: its four function pointers fill 0x30 to 0x4F, and
  // SmmAllocatePool follows at 0x50.
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  // These four reuse the boot-service signatures but manage SMRAM, so a block must be freed
  // through the same table that allocated it.
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  EFI_ALLOCATE_PAGES SmmAllocatePages;
  EFI_FREE_PAGES SmmFreePages;
  EFI_SMM_STARTUP_THIS_AP SmmStartupThisAp;
  // Zero-based and below NumberOfCpus; it also indexes CpuSaveStateSize and CpuSaveState.
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  // Bounds the search of SmmConfigurationTable, where entries are matched by GUID rather than by
  // position.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *SmmConfigurationTable;
  EFI_SMM_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_SMM_UNINSTALL_PROTOCOL_INTERFACE SmmUninstallProtocolInterface;
  EFI_SMM_HANDLE_PROTOCOL SmmHandleProtocol;
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY SmmRegisterProtocolNotify;
  EFI_SMM_LOCATE_HANDLE SmmLocateHandle;
  EFI_SMM_LOCATE_PROTOCOL SmmLocateProtocol;
  EFI_SMM_INTERRUPT_MANAGE SmiManage;
  EFI_SMM_INTERRUPT_REGISTER SmiHandlerRegister;
  EFI_SMM_INTERRUPT_UNREGISTER SmiHandlerUnRegister;
};
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 0x98, "SMST layout");
// Seven pointers after 0x98: the table pointer at 0xA0, then five protocol calls from 0xA8 to
// 0xC8, then this one. Inserting or dropping a member before it breaks the build instead of
// calling the wrong service.
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0xD0, "SMST layout");
