// The firmware around the driver: the system table, boot services (pool with ownership and
// leak tracking, handle database, protocol install and lookup), runtime services (variables,
// ConvertPointer), one firmware volume protocol instance per published volume over the live
// flash contents, the decompress protocol's presence and the SMM environment. One instance
// per boot; the driver calls every service through the tables with the firmware calling
// convention, exactly as it calls real firmware.
//
// Services have no "This" argument to find their firmware by, so one Firmware is current at
// a time: the newest one not yet destroyed. Two boots cannot overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

// Registry form of a GUID, and the UEFI name of a status code (hex when it has none here).
std::string GuidText(const EFI_GUID &Guid);
std::string StatusText(EFI_STATUS Status);

enum class SmmMode { None, Outside, Inside };

struct VariableSpec {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

struct FirmwareConfig {
  std::vector<VariableSpec> variables;
  bool decompressProtocol = true;  // EFI_DECOMPRESS_PROTOCOL installed; calling its functions is a fault
  SmmMode smm = SmmMode::None;     // EFI_SMM_BASE2_PROTOCOL absent / present with InSmm FALSE / TRUE
  bool smmRuntimeTable = true;     // inside SMM: the SMST configuration table lists the SMM runtime services
  bool smmStatusCode = true;       // SMM status-code protocol locatable through SmmLocateProtocol
  // Inside SMM: what GetSmstLocation returns (an error writes nothing). Outside SMM it always
  // returns EFI_UNSUPPORTED and writes nothing.
  EFI_STATUS getSmstLocationStatus = EFI_SUCCESS;
  // Outside SMM, GetSmstLocation hands out the SMST as well (EFI_SUCCESS): a platform with the
  // protected flash-update facility gives its DXE drivers the SMST through which its SMM flash
  // service is found (modelling choice). Clear: EFI_UNSUPPORTED, nothing written.
  bool smstOutsideSmm = false;
  std::vector<EFI_STATUS> installResults;  // status of the Nth (0-based) InstallProtocolInterface call
  std::vector<uint32_t> publishedVolumes = {0xFFA50000, 0xFFE60000};  // FV2 handles, in this order
  // Pool failure injection: the Nth (0-based) pool allocation of the boot, counting the
  // driver's AllocatePool calls and the buffers firmware allocates on its behalf
  // (LocateHandleBuffer, ReadSection, ReadFile), and every allocation of one of these sizes,
  // fail with EFI_OUT_OF_RESOURCES.
  std::vector<size_t> failAllocations;
  std::vector<size_t> failAllocationSizes;
  // HandleProtocol on the volume handle of each of these volume bases fails with
  // EFI_UNSUPPORTED and a null interface, as if the volume's protocol had left its handle.
  std::vector<uint32_t> failHandleProtocolVolumes;
  // The Nth (0-based) LocateHandleBuffer call of the boot finds nothing: EFI_NOT_FOUND, a
  // count of 0, nothing allocated.
  std::vector<size_t> failLocateHandleBufferCalls;
};

class Firmware {
 public:
  // flashWindow yields the 6 MiB window 0xFFA00000..4 GiB as it is at the time of the call.
  Firmware(FirmwareConfig Config, std::function<std::span<const uint8_t>()> flashWindow);
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  EFI_SYSTEM_TABLE *systemTable();
  EFI_HANDLE imageHandle();

  // What the driver did.
  struct Installation {
    EFI_HANDLE handle;  // the handle the protocol went on (as passed in, when the install failed)
    EFI_GUID protocol;
    void *interface;
    EFI_STATUS status;
  };
  const std::vector<Installation> &installations() const;  // the driver's InstallProtocolInterface calls

  struct ServiceCall {
    std::string service;  // "AllocatePool", "GetVariable", "SmmRuntime.GetVariable", "Fv.ReadSection", ...
    std::string detail;
    EFI_STATUS status;
  };
  // Every call made through the tables, in order (the consumer's frees through
  // consumerFreePool are not among them).
  const std::vector<ServiceCall> &calls() const;
  // Every misuse seen: an unimplemented service called, an unsupported argument, an exception
  // caught at a service boundary. Pool misuse is in audit() as well.
  const std::vector<std::string> &faults() const;

  // Consumer side (the platform's logo code the Board plays).
  std::vector<void *> locateAll(const EFI_GUID &Protocol);  // interfaces in installation order
  EFI_STATUS consumerFreePool(void *Buffer);                // the consumer frees an image it received

  struct PoolAudit {
    std::vector<std::string> errors;
    size_t liveBuffers = 0;
    size_t liveBytes = 0;
    bool clean() const { return errors.empty() && liveBuffers == 0; }
  };
  // Every live buffer is a leak (with its size and who allocated it), plus every double free,
  // free of a foreign pointer, wrong pool type and overrun seen during the boot.
  PoolAudit audit() const;

  // Platform protocols (the logo hook, say), each on a handle of its own.
  void installProtocol(const EFI_GUID &Protocol, void *Interface);
  // Protocols SmmLocateProtocol finds (the protected flash service, say).
  void installSmmProtocol(const EFI_GUID &Protocol, void *Interface);
  // A system-table configuration table entry (the DXE services table, say).
  void addConfigurationTable(const EFI_GUID &Guid, void *Table);
  // The system table's BootServices member becomes null (CRC updated), as once boot services
  // have ended; the boot-services table itself stays callable for pointers cached before.
  void endBootServices();

  struct State;

 private:
  std::unique_ptr<State> State_;
};

}  // namespace sim
