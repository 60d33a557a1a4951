// Runtime services: the variables of the board's configuration and ConvertPointer. The SMM
// copy of the table has the same services under names of its own, so a test can tell which
// table the driver went through.
#include <algorithm>
#include <cstring>
#include <string>

#include "uefi/FirmwareState.h"

namespace sim {

namespace {

std::string NameText(const CHAR16 *Name) {
  std::string Text;
  for (size_t I = 0; Name[I] != 0 && I < 256; ++I) {
    Text += Name[I] < 0x80 ? static_cast<char>(Name[I]) : '?';
  }
  return Text;
}

bool SameName(const CHAR16 *Name, const std::u16string &Wanted) {
  for (size_t I = 0;; ++I) {
    if (I == Wanted.size()) return Name[I] == 0;
    if (Name[I] != Wanted[I]) return false;
  }
}

template <bool Smm>
EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  return Serve(Smm ? "SmmRuntime.GetVariable" : "GetVariable", [&](Firmware::State &S, std::string &Detail) {
    Detail =
        (VariableName != nullptr ? "\"" + NameText(VariableName) + "\"" : std::string("null name")) + " " +
        (VendorGuid != nullptr ? GuidText(*VendorGuid) : std::string("null guid")) +
        (DataSize != nullptr ? ", buffer " + std::to_string(*DataSize) + " bytes" : std::string(", null size"));
    if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto It = std::find_if(S.config.variables.begin(), S.config.variables.end(), [&](const VariableSpec &V) {
      return SameGuid(V.guid, *VendorGuid) && SameName(VariableName, V.name);
    });
    if (It == S.config.variables.end()) {
      return EFI_NOT_FOUND;
    }
    // The attributes come back with the data and with a too-small answer alike.
    if (*DataSize < It->data.size()) {
      *DataSize = It->data.size();
      if (Attributes != nullptr) *Attributes = It->attributes;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Data == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Attributes != nullptr) *Attributes = It->attributes;
    // An empty variable has no bytes to copy (and its vector no buffer to copy from).
    if (!It->data.empty()) std::memcpy(Data, It->data.data(), It->data.size());
    *DataSize = It->data.size();
    return EFI_SUCCESS;
  });
}

// Boot time is identity-mapped and SetVirtualAddressMap never runs on this board, so there
// is nothing to convert: a pointer is left as it is and the call succeeds, as it would for a
// component converting ahead of time. The null rules are the runtime service's own.
template <bool Smm>
EFI_STATUS EFIAPI ConvertPointer(UINTN DebugDisposition, VOID **Address) {
  return Serve(Smm ? "SmmRuntime.ConvertPointer" : "ConvertPointer", [&](Firmware::State &, std::string &Detail) {
    Detail = "disposition " + std::to_string(DebugDisposition) + ", " +
             (Address != nullptr ? PointerText(*Address) : std::string("null address")) +
             " (identity: no virtual address map)";
    if (Address == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (*Address == nullptr) {
      return (DebugDisposition & EFI_OPTIONAL_PTR) != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  });
}

}  // namespace

#define SIM_UNIMPLEMENTED_RT(Kind, Prefix, Member) SIM_UNIMPLEMENTED(Kind, Prefix, Table, Member)

// One list of members for both tables; the SMM copy names its services "SmmRuntime.".
template <bool Smm, ServiceName Kind, ServiceName Prefix>
static void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table) {
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, GetTime);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, SetTime);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, GetWakeupTime);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, SetWakeupTime);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, SetVirtualAddressMap);
  Table.ConvertPointer = ConvertPointer<Smm>;
  Table.GetVariable = GetVariable<Smm>;
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, GetNextVariableName);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, SetVariable);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, GetNextHighMonotonicCount);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, ResetSystem);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, UpdateCapsule);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, QueryCapsuleCapabilities);
  SIM_UNIMPLEMENTED_RT(Kind, Prefix, QueryVariableInfo);
}

void Firmware::State::setUpRuntimeServices(EFI_RUNTIME_SERVICES &Table, bool Smm) {
  if (Smm) {
    FillRuntimeServices<true, "SMM runtime service", "SmmRuntime.">(Table);
  } else {
    FillRuntimeServices<false, "runtime service", "">(Table);
  }
}

}  // namespace sim
