// Inside the simulated firmware: the state of one boot and the frame every service entry
// point runs in. Not for users of Firmware.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "uefi/Firmware.h"
#include "uefi/HandleDatabase.h"
#include "uefi/Pool.h"

namespace sim {

// The SMM status-code protocol, as far as this board offers it: located by drivers, not used.
struct SmmStatusCodeProtocol;
typedef EFI_STATUS(EFIAPI *SMM_REPORT_STATUS_CODE)(const SmmStatusCodeProtocol *This, UINT32 CodeType, UINT32 Value,
                                                   UINT32 Instance, const EFI_GUID *CallerId, VOID *Data);
struct SmmStatusCodeProtocol {
  SMM_REPORT_STATUS_CODE ReportStatusCode;
};

struct Firmware::State {
  State(FirmwareConfig C, std::function<std::span<const uint8_t>()> Window)
      : config(std::move(C)),
        flashWindow(std::move(Window)),
        pool(config.failAllocations, config.failAllocationSizes) {}

  FirmwareConfig config;
  std::function<std::span<const uint8_t>()> flashWindow;

  std::u16string vendor = u"bootlogo simulated board";
  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  std::vector<EFI_CONFIGURATION_TABLE> configurationTables;

  Pool pool;
  HandleDatabase handles;
  EFI_HANDLE imageHandle = nullptr;
  size_t installCalls = 0;

  std::vector<Installation> installations;
  std::vector<ServiceCall> calls;
  std::vector<std::string> faults;

  struct Volume {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
    uint32_t base;
    EFI_HANDLE handle;
  };
  std::vector<std::unique_ptr<Volume>> volumes;

  EFI_DECOMPRESS_PROTOCOL decompress{};

  EFI_SMM_BASE2_PROTOCOL smmBase2{};
  EFI_SMM_SYSTEM_TABLE2 smst{};
  EFI_RUNTIME_SERVICES smmRuntimeServices{};
  std::vector<EFI_CONFIGURATION_TABLE> smmConfigurationTables;
  UINTN cpuSaveStateSize = 0;
  VOID *cpuSaveState = nullptr;
  SmmStatusCodeProtocol smmStatusCode{};
  std::vector<std::pair<EFI_GUID, void *>> smmProtocols;

  void record(std::string Service, std::string Detail, EFI_STATUS Status) {
    calls.push_back(ServiceCall{std::move(Service), std::move(Detail), Status});
  }
  void fault(std::string Message) { faults.push_back(std::move(Message)); }

  // Fills in the tables; each lives in the file of its services.
  void setUpBootServices();
  void setUpRuntimeServices(EFI_RUNTIME_SERVICES &Table, bool Smm);
  void setUpVolumes();
  void setUpSmm();
  void refreshSystemTableCrc();
};

// The firmware the services of this boot belong to: the newest one alive.
Firmware::State *CurrentFirmware();

std::string PointerText(const void *Pointer);
void SetTableHeader(EFI_TABLE_HEADER &Header, UINT64 Signature, UINT32 Revision, UINT32 Size);

// Runs the body of a service: finds the current firmware, records the call with the detail
// the body left, and keeps every exception on this side of the firmware boundary.
template <typename Body>
EFI_STATUS Serve(const char *Service, Body &&Run) noexcept {
  Firmware::State *S = CurrentFirmware();
  if (S == nullptr) {
    std::fprintf(stderr, "simulated firmware: %s called with no firmware running\n", Service);
    return EFI_DEVICE_ERROR;
  }
  std::string Detail;
  try {
    EFI_STATUS Status = Run(*S, Detail);
    S->record(Service, std::move(Detail), Status);
    return Status;
  } catch (const std::exception &E) {
    try {
      S->fault(std::string(Service) + " failed inside the firmware: " + E.what());
      S->record(Service, "exception: " + std::string(E.what()), EFI_DEVICE_ERROR);
    } catch (...) {
    }
  } catch (...) {
    try {
      S->fault(std::string(Service) + " failed inside the firmware");
      S->record(Service, "exception", EFI_DEVICE_ERROR);
    } catch (...) {
    }
  }
  return EFI_DEVICE_ERROR;
}

// A string usable as a template argument, to name the service a stub stands for.
template <size_t N>
struct ServiceName {
  char text[N];
  constexpr ServiceName(const char (&Text)[N]) {
    for (size_t I = 0; I < N; ++I) text[I] = Text[I];
  }
};

void ReportUnimplemented(const char *Kind, const char *Prefix, const char *Member) noexcept;

// A member the board does not implement: the call is a fault ("driver called unimplemented
// boot service X") and returns EFI_UNSUPPORTED. Each stub has the member's exact signature, so
// the driver calls it as it would call the real service.
template <ServiceName Kind, ServiceName Prefix, ServiceName Member, typename F>
struct Unimplemented;

template <ServiceName Kind, ServiceName Prefix, ServiceName Member, typename R, typename... A>
struct Unimplemented<Kind, Prefix, Member, R(EFIAPI *)(A...)> {
  static R EFIAPI Call(A...) {
    ReportUnimplemented(Kind.text, Prefix.text, Member.text);
    if constexpr (!std::is_void_v<R>) return static_cast<R>(EFI_UNSUPPORTED);
  }
};

template <ServiceName Kind, ServiceName Prefix, ServiceName Member, typename R, typename... A>
struct Unimplemented<Kind, Prefix, Member, R(EFIAPI *)(A..., ...)> {
  static R EFIAPI Call(A..., ...) {
    ReportUnimplemented(Kind.text, Prefix.text, Member.text);
    if constexpr (!std::is_void_v<R>) return static_cast<R>(EFI_UNSUPPORTED);
  }
};

#define SIM_UNIMPLEMENTED(Kind, Prefix, Table, Member) \
  (Table).Member = &::sim::Unimplemented<Kind, Prefix, #Member, decltype((Table).Member)>::Call

}  // namespace sim
