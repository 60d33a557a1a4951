// Boot services: pool, protocol installation and lookup. Every other member is a stub that
// reports the call as a fault. HandleProtocol on chosen volume handles and chosen
// LocateHandleBuffer calls can be made to fail (FirmwareConfig).
#include <algorithm>
#include <cstring>

#include "uefi/FirmwareState.h"

namespace sim {

namespace {

// A refused request returns before *Buffer is written, so the caller's pointer keeps its old
// value. A null Buffer or an unexpected pool type is also reported as a pool error; a failed
// allocation just returns its status.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  return Serve("AllocatePool", [&](Firmware::State &S, std::string &Detail) {
    // Filled before the checks, so a refused call carries its arguments too; the address is added
    // once the allocation has succeeded.
    Detail = "type " + std::to_string(PoolType) + ", " + std::to_string(Size) + " bytes";
    if (Buffer == nullptr) {
      S.pool.error("driver AllocatePool of " + std::to_string(Size) + " bytes with a null Buffer pointer");
      return EFI_INVALID_PARAMETER;
    }
    // Everything the driver allocates lives only during boot services.
    if (PoolType != EfiBootServicesData) {
      S.pool.error("driver AllocatePool of " + std::to_string(Size) + " bytes with pool type " +
                   std::to_string(PoolType) + " (only EfiBootServicesData is expected)");
      return EFI_INVALID_PARAMETER;
    }
    void *Memory = S.pool.allocate(Size, PoolOwner::Driver);
    if (Memory == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = Memory;
    Detail += " -> " + PointerText(Memory);
    return EFI_SUCCESS;
  });
}

// A result of release() other than Freed comes back as EFI_INVALID_PARAMETER. Handle arrays from
// LocateHandleBuffer come from the same pool, so the driver gives them back here too.
EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  return Serve("FreePool", [&](Firmware::State &S, std::string &Detail) {
    Detail = PointerText(Buffer);
    return S.pool.release(Buffer, "driver") == Pool::FreeResult::Freed ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  });
}

// Runs as one chain of cases with a single exit, so refused, made-to-fail and successful calls all
// reach the record at the end.
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                           VOID *Interface) {
  return Serve("InstallProtocolInterface", [&](Firmware::State &S, std::string &Detail) {
    // Counted before the checks, so an invalid call uses up a number too: if the first call is
    // refused, the second is still judged by installResults[1].
    size_t Number = S.installCalls++;
    EFI_GUID Guid = Protocol != nullptr ? *Protocol : EFI_GUID{};
    EFI_HANDLE Target = Handle != nullptr ? *Handle : nullptr;
    Detail = (Protocol != nullptr ? GuidText(Guid) : std::string("null protocol")) + " on " +
             (Handle == nullptr   ? std::string("null handle pointer")
              : Target == nullptr ? std::string("a new handle")
                                  : PointerText(Target));
    EFI_STATUS Status = EFI_SUCCESS;
    // Order matters: isHandle() must pass before has() is asked. The last test refuses a second
    // install of the same protocol on one handle.
    if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE ||
        (Target != nullptr && !S.handles.isHandle(Target)) || (Target != nullptr && S.handles.has(Target, Guid))) {
      Status = EFI_INVALID_PARAMETER;
    } else if (Number < S.config.installResults.size() && EFI_ERROR(S.config.installResults[Number])) {
      Status = S.config.installResults[Number];
    } else {
      // The new handle is made after the checks, so a refused install leaves no empty handle
      // behind.
      if (Target == nullptr) {
        Target = S.handles.newHandle();
      }
      S.handles.add(Target, Guid, Interface);
      *Handle = Target;
    }
    // Failures are recorded too; for a refused install on a new handle, Target is still null.
    S.installations.push_back(Firmware::Installation{Target, Guid, Interface, Status});
    return Status;
  });
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return Serve("HandleProtocol", [&](Firmware::State &S, std::string &Detail) {
    Detail =
        (Protocol != nullptr ? GuidText(*Protocol) : std::string("null protocol")) + " on " + PointerText(Handle);
    if (Protocol == nullptr || Interface == nullptr || !S.handles.isHandle(Handle)) {
      return EFI_INVALID_PARAMETER;
    }
    // The volume is matched by its handle, then its base is looked up in the configured list, so a
    // handle that belongs to no volume is not affected.
    bool Refused = std::any_of(S.volumes.begin(), S.volumes.end(), [&](const auto &V) {
      return V->handle == Handle &&
             std::find(S.config.failHandleProtocolVolumes.begin(), S.config.failHandleProtocolVolumes.end(),
                       V->base) != S.config.failHandleProtocolVolumes.end();
    });
    // A volume made to fail looks to the driver like a handle that lacks the protocol. has()
    // decides, not a null from find(), since InstallProtocolInterface accepts a null interface.
    if (Refused || !S.handles.has(Handle, *Protocol)) {
      *Interface = nullptr;
      return EFI_UNSUPPORTED;
    }
    *Interface = S.handles.find(Handle, *Protocol);
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Serve("LocateProtocol", [&](Firmware::State &S, std::string &Detail) {
    Detail = Protocol != nullptr ? GuidText(*Protocol) : std::string("null protocol");
    if (Protocol == nullptr || Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Registration keys come from RegisterProtocolNotify, which this board does not offer.
    if (Registration != nullptr) {
      S.fault("driver called LocateProtocol with a registration key, which this board does not support");
      *Interface = nullptr;
      return EFI_UNSUPPORTED;
    }
    std::vector<void *> Found = S.handles.interfacesOf(*Protocol);
    if (Found.empty()) {
      *Interface = nullptr;
      return EFI_NOT_FOUND;
    }
    *Interface = Found.front();
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID * /*SearchKey*/,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return Serve("LocateHandleBuffer", [&](Firmware::State &S, std::string &Detail) {
    Detail = "search type " + std::to_string(SearchType) + ", " +
             (Protocol != nullptr ? GuidText(*Protocol) : std::string("null protocol"));
    if (NoHandles == nullptr || Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // These two are real search types that this board lacks, so using them is a fault; an unknown
    // value or a missing protocol gets a plain error below.
    if (SearchType == AllHandles || SearchType == ByRegisterNotify) {
      S.fault("driver called LocateHandleBuffer with search type " + std::to_string(SearchType) +
              "; this board supports ByProtocol only");
      return EFI_UNSUPPORTED;
    }
    if (SearchType != ByProtocol || Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // This call's number among the boot's LocateHandleBuffer calls: those recorded before it.
    auto Number = static_cast<size_t>(std::count_if(
        S.calls.begin(), S.calls.end(), [](const auto &Call) { return Call.service == "LocateHandleBuffer"; }));
    // Numbers start at 0: with two earlier calls recorded this is call 2, so a list holding 2
    // refuses the third.
    bool Refused =
        std::find(S.config.failLocateHandleBufferCalls.begin(), S.config.failLocateHandleBufferCalls.end(),
                  Number) != S.config.failLocateHandleBufferCalls.end();
    // A refused call gets an empty list and so ends as EFI_NOT_FOUND, the same as no match.
    std::vector<EFI_HANDLE> Found = Refused ? std::vector<EFI_HANDLE>{} : S.handles.handlesWith(*Protocol);
    // With no match nothing is allocated: the count is 0 and the caller's pointer is left as
    // it was, so there is nothing to free.
    if (Found.empty()) {
      *NoHandles = 0;
      return EFI_NOT_FOUND;
    }
    // Three handles take 24 bytes where pointers are 8 bytes wide. The array is a copy that the
    // driver owns and returns through FreePool.
    size_t Bytes = Found.size() * sizeof(EFI_HANDLE);
    void *Array = S.pool.allocate(Bytes, PoolOwner::LocateHandleBuffer);
    if (Array == nullptr) {
      *NoHandles = 0;
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Array, Found.data(), Bytes);
    *NoHandles = Found.size();
    *Buffer = static_cast<EFI_HANDLE *>(Array);
    Detail += " -> " + std::to_string(Found.size()) + " handles at " + PointerText(Array);
    return EFI_SUCCESS;
  });
}

// The table's reserved slot holds no service; a call through it is a fault all the same.
EFI_STATUS EFIAPI ReservedSlot() {
  // The slot has no defined signature, so the function takes no parameters; it reports the call
  // and then still gives the driver an error status.
  ReportUnimplemented("boot service", "", "Reserved");
  return EFI_UNSUPPORTED;
}

}  // namespace

#define SIM_UNIMPLEMENTED_BOOT(Member) SIM_UNIMPLEMENTED("boot service", "", bootServices, Member)

// Members assigned directly are the working services; the others get a reporting stub. To add a
// service, write its function above and replace its macro line with an assignment.
void Firmware::State::setUpBootServices() {
  SIM_UNIMPLEMENTED_BOOT(RaiseTPL);
  SIM_UNIMPLEMENTED_BOOT(RestoreTPL);
  SIM_UNIMPLEMENTED_BOOT(AllocatePages);
  SIM_UNIMPLEMENTED_BOOT(FreePages);
  SIM_UNIMPLEMENTED_BOOT(GetMemoryMap);
  bootServices.AllocatePool = AllocatePool;
  bootServices.FreePool = FreePool;
  SIM_UNIMPLEMENTED_BOOT(CreateEvent);
  SIM_UNIMPLEMENTED_BOOT(SetTimer);
  SIM_UNIMPLEMENTED_BOOT(WaitForEvent);
  SIM_UNIMPLEMENTED_BOOT(SignalEvent);
  SIM_UNIMPLEMENTED_BOOT(CloseEvent);
  SIM_UNIMPLEMENTED_BOOT(CheckEvent);
  bootServices.InstallProtocolInterface = InstallProtocolInterface;
  SIM_UNIMPLEMENTED_BOOT(ReinstallProtocolInterface);
  SIM_UNIMPLEMENTED_BOOT(UninstallProtocolInterface);
  bootServices.HandleProtocol = HandleProtocol;
  // Reserved is a plain VOID pointer in the table and not a function pointer, hence the cast.
  bootServices.Reserved = reinterpret_cast<VOID *>(&ReservedSlot);
  SIM_UNIMPLEMENTED_BOOT(RegisterProtocolNotify);
  SIM_UNIMPLEMENTED_BOOT(LocateHandle);
  SIM_UNIMPLEMENTED_BOOT(LocateDevicePath);
  SIM_UNIMPLEMENTED_BOOT(InstallConfigurationTable);
  SIM_UNIMPLEMENTED_BOOT(LoadImage);
  SIM_UNIMPLEMENTED_BOOT(StartImage);
  SIM_UNIMPLEMENTED_BOOT(Exit);
  SIM_UNIMPLEMENTED_BOOT(UnloadImage);
  SIM_UNIMPLEMENTED_BOOT(ExitBootServices);
  SIM_UNIMPLEMENTED_BOOT(GetNextMonotonicCount);
  SIM_UNIMPLEMENTED_BOOT(Stall);
  SIM_UNIMPLEMENTED_BOOT(SetWatchdogTimer);
  SIM_UNIMPLEMENTED_BOOT(ConnectController);
  SIM_UNIMPLEMENTED_BOOT(DisconnectController);
  SIM_UNIMPLEMENTED_BOOT(OpenProtocol);
  SIM_UNIMPLEMENTED_BOOT(CloseProtocol);
  SIM_UNIMPLEMENTED_BOOT(OpenProtocolInformation);
  SIM_UNIMPLEMENTED_BOOT(ProtocolsPerHandle);
  bootServices.LocateHandleBuffer = LocateHandleBuffer;
  bootServices.LocateProtocol = LocateProtocol;
  SIM_UNIMPLEMENTED_BOOT(InstallMultipleProtocolInterfaces);
  SIM_UNIMPLEMENTED_BOOT(UninstallMultipleProtocolInterfaces);
  SIM_UNIMPLEMENTED_BOOT(CalculateCrc32);
  SIM_UNIMPLEMENTED_BOOT(CopyMem);
  SIM_UNIMPLEMENTED_BOOT(SetMem);
  SIM_UNIMPLEMENTED_BOOT(CreateEventEx);
}

}  // namespace sim
