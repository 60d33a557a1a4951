// The SMM environment as a driver sees it from its entry point: EFI_SMM_BASE2_PROTOCOL
// (absent, outside SMM, or inside SMM), the SMM system table with its configuration table
// and protocol lookup, and the SMM status-code protocol.
#include <algorithm>

#include "uefi/FirmwareState.h"
#include "uefi/PlatformValues.h"

namespace sim {

namespace {

// Stored low byte first, the bytes are 53 4D 53 54, which read as the text in memory.
constexpr UINT64 SmstSignature = 0x54534D53;  // "SMST"
// The major number 1 sits in the upper 16 bits and the minor number 70 in the lower, giving
// 0x00010046.
constexpr UINT32 SmstRevision = (1U << 16) | 70U;

// Outside SMM the call still succeeds and stores FALSE, so a caller has to look at the stored
// value and not just at the status. With a wrong This or a null InSmram nothing is written.
EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram) {
  return Serve("SmmBase2.InSmm", [&](Firmware::State &S, std::string &Detail) {
    if (This != &S.smmBase2 || InSmram == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *InSmram = S.config.smm == SmmMode::Inside ? TRUE : FALSE;
    Detail = *InSmram ? "TRUE" : "FALSE";
    return EFI_SUCCESS;
  });
}

// Outside SMM there is no SMST to give: EFI_UNSUPPORTED, and the caller's pointer is left as
// it was, unless the platform hands it out for its SMM flash service. Inside SMM an injected
// failure also writes nothing.
EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst) {
  return Serve("SmmBase2.GetSmstLocation", [&](Firmware::State &S, std::string &Detail) {
    if (This != &S.smmBase2) {
      return EFI_INVALID_PARAMETER;
    }
    // Tested before Smst, so a null Smst outside SMM gets EFI_UNSUPPORTED, and
    // EFI_INVALID_PARAMETER only where a table would be handed out.
    if (S.config.smm != SmmMode::Inside && !S.config.smstOutsideSmm) {
      Detail = "not in SMM";
      return EFI_UNSUPPORTED;
    }
    if (Smst == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // This path returns before getSmstLocationStatus is looked at, so an injected failure takes
    // effect only inside SMM.
    if (S.config.smm != SmmMode::Inside) {
      *Smst = &S.smst;
      Detail = PointerText(&S.smst) + " (outside SMM)";
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(S.config.getSmstLocationStatus)) {
      return S.config.getSmstLocationStatus;
    }
    *Smst = &S.smst;
    Detail = PointerText(&S.smst);
    // The configured status is no error at this point, but it may be a warning code, which is
    // passed on with the pointer already written.
    return S.config.getSmstLocationStatus;
  });
}

// The protocol list is searched at each call, so an entry added after setUpSmm is found too, and
// the first entry with a matching GUID wins. Null arguments leave the caller's pointer alone,
// while the other failures set it to null.
EFI_STATUS EFIAPI SmmLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Serve("Smst.SmmLocateProtocol", [&](Firmware::State &S, std::string &Detail) {
    Detail = Protocol != nullptr ? GuidText(*Protocol) : std::string("null protocol");
    if (Protocol == nullptr || Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Registration != nullptr) {
      S.fault("driver called SmmLocateProtocol with a registration key, which this board does not support");
      *Interface = nullptr;
      return EFI_UNSUPPORTED;
    }
    auto It = std::find_if(S.smmProtocols.begin(), S.smmProtocols.end(),
                           [&](const auto &Entry) { return SameGuid(Entry.first, *Protocol); });
    if (It == S.smmProtocols.end()) {
      *Interface = nullptr;
      return EFI_NOT_FOUND;
    }
    *Interface = It->second;
    return EFI_SUCCESS;
  });
}

// Accepts every report and keeps only the type and value, as text for the call's detail; the
// remaining arguments are ignored, so null is fine for them.
EFI_STATUS EFIAPI ReportStatusCode(const SmmStatusCodeProtocol *, UINT32 CodeType, UINT32 Value, UINT32,
                                   const EFI_GUID *, VOID *) {
  return Serve("SmmStatusCode.ReportStatusCode", [&](Firmware::State &, std::string &Detail) {
    Detail = "type " + std::to_string(CodeType) + ", value " + std::to_string(Value);
    return EFI_SUCCESS;
  });
}

}  // namespace

#define SIM_UNIMPLEMENTED_SMM(Member) SIM_UNIMPLEMENTED("SMM service", "Smst.", smst, Member)

void Firmware::State::setUpSmm() {
  // Returns before a handle is made, so in this mode no SmmBase2 protocol is added and the SMST is
  // not filled in here.
  if (config.smm == SmmMode::None) {
    return;
  }
  smmBase2.InSmm = InSmm;
  smmBase2.GetSmstLocation = GetSmstLocation;
  static constexpr EFI_GUID SmmBase2Guid = platform::SmmBase2Protocol;
  // The protocol goes on a handle of its own in the ordinary handle database, unlike the SMM
  // protocols, which live in smmProtocols and are reached through the SMST.
  EFI_HANDLE Handle = handles.newHandle();
  handles.add(Handle, SmmBase2Guid, &smmBase2);

  smst.SmmFirmwareVendor = vendor.data();
  smst.SmmFirmwareRevision = 0x00010000;
  SIM_UNIMPLEMENTED_SMM(SmmInstallConfigurationTable);
  smst.SmmIo.Mem.Read = &Unimplemented<"SMM service", "Smst.", "SmmIo.Mem.Read", EFI_SMM_CPU_IO2>::Call;
  smst.SmmIo.Mem.Write = &Unimplemented<"SMM service", "Smst.", "SmmIo.Mem.Write", EFI_SMM_CPU_IO2>::Call;
  smst.SmmIo.Io.Read = &Unimplemented<"SMM service", "Smst.", "SmmIo.Io.Read", EFI_SMM_CPU_IO2>::Call;
  smst.SmmIo.Io.Write = &Unimplemented<"SMM service", "Smst.", "SmmIo.Io.Write", EFI_SMM_CPU_IO2>::Call;
  SIM_UNIMPLEMENTED_SMM(SmmAllocatePool);
  SIM_UNIMPLEMENTED_SMM(SmmFreePool);
  SIM_UNIMPLEMENTED_SMM(SmmAllocatePages);
  SIM_UNIMPLEMENTED_SMM(SmmFreePages);
  SIM_UNIMPLEMENTED_SMM(SmmStartupThisAp);
  smst.CurrentlyExecutingCpu = 0;
  // The save-state fields below point at single objects, used as arrays of one element, so the
  // count has to stay 1 unless those become real arrays.
  smst.NumberOfCpus = 1;
  smst.CpuSaveStateSize = &cpuSaveStateSize;
  smst.CpuSaveState = &cpuSaveState;
  SIM_UNIMPLEMENTED_SMM(SmmInstallProtocolInterface);
  SIM_UNIMPLEMENTED_SMM(SmmUninstallProtocolInterface);
  SIM_UNIMPLEMENTED_SMM(SmmHandleProtocol);
  SIM_UNIMPLEMENTED_SMM(SmmRegisterProtocolNotify);
  SIM_UNIMPLEMENTED_SMM(SmmLocateHandle);
  smst.SmmLocateProtocol = SmmLocateProtocol;
  SIM_UNIMPLEMENTED_SMM(SmiManage);
  SIM_UNIMPLEMENTED_SMM(SmiHandlerRegister);
  SIM_UNIMPLEMENTED_SMM(SmiHandlerUnRegister);

  // The SMM copy of the runtime services is a table of its own, reached through the SMST.
  setUpRuntimeServices(smmRuntimeServices, true);
  // The revision is copied from the ordinary runtime table, so that table's header has to be
  // filled in before this function runs for the two to agree.
  SetTableHeader(smmRuntimeServices.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, runtimeServices.Hdr.Revision,
                 sizeof(EFI_RUNTIME_SERVICES));
  if (config.smmRuntimeTable) {
    static constexpr EFI_GUID SmmRuntimeGuid = platform::SmmRuntimeServicesTable;
    smmConfigurationTables.push_back(EFI_CONFIGURATION_TABLE{SmmRuntimeGuid, &smmRuntimeServices});
  }
  // Count and address are taken once the list is complete. An entry added later would leave the
  // count stale and could move the storage, so both fields would have to be set again.
  smst.NumberOfTableEntries = smmConfigurationTables.size();
  smst.SmmConfigurationTable = smmConfigurationTables.empty() ? nullptr : smmConfigurationTables.data();

  // With the flag off, no entry is added here and the table's other contents are unaffected.
  if (config.smmStatusCode) {
    smmStatusCode.ReportStatusCode = ReportStatusCode;
    static constexpr EFI_GUID StatusCodeGuid = platform::SmmStatusCodeProtocol;
    smmProtocols.emplace_back(StatusCodeGuid, &smmStatusCode);
  }
  SetTableHeader(smst.Hdr, SmstSignature, SmstRevision, sizeof(EFI_SMM_SYSTEM_TABLE2));
}

}  // namespace sim
