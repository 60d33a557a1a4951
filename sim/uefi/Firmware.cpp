/*
 * Builds and tears down one simulated UEFI boot and exposes what happened during it. The
 * constructor puts its State on a list of live firmwares, has the setup methods fill the service
 * tables and then stamps the table headers. A service called later finds its State through
 * CurrentFirmware, the last entry of that list, and leaves its calls and faults there for the
 * accessors to hand out by reference. Any later change to the system table has to end in
 * refreshSystemTableCrc, or a consumer checking the header finds a stale checksum.
 */
#include "uefi/Firmware.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "uefi/FirmwareState.h"
#include "uefi/PlatformValues.h"

namespace sim {

namespace {

// Firmwares alive, the newest last: services belong to the newest one.
std::vector<Firmware::State *> &Live() {
  static std::vector<Firmware::State *> Instances;
  return Instances;
}

// UEFI 2.7, the revision this board's tables claim.
constexpr UINT32 SystemTableRevision = (2U << 16) | 70U;

EFI_STATUS EFIAPI DecompressGetInfo(EFI_DECOMPRESS_PROTOCOL *, VOID *, UINT32 SourceSize, UINT32 *, UINT32 *) {
  // The output arguments stay unwritten. The attempt ends up both in the faults and, through
  // Serve, in the call log.
  return Serve("Decompress.GetInfo", [&](Firmware::State &S, std::string &Detail) {
    Detail = "source size " + std::to_string(SourceSize);
    S.fault("driver called the firmware's EFI_DECOMPRESS_PROTOCOL GetInfo; it must use its own decoder");
    return EFI_UNSUPPORTED;
  });
}

EFI_STATUS EFIAPI DecompressDecompress(EFI_DECOMPRESS_PROTOCOL *, VOID *, UINT32 SourceSize, VOID *, UINT32, VOID *,
                                       UINT32) {
  return Serve("Decompress.Decompress", [&](Firmware::State &S, std::string &Detail) {
    Detail = "source size " + std::to_string(SourceSize);
    S.fault("driver called the firmware's EFI_DECOMPRESS_PROTOCOL Decompress; it must use its own decoder");
    return EFI_UNSUPPORTED;
  });
}

}  // namespace

Firmware::State *CurrentFirmware() { return Live().empty() ? nullptr : Live().back(); }

std::string GuidText(const EFI_GUID &G) {
  // The text takes 36 characters plus the terminator.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

std::string StatusText(EFI_STATUS Status) {
  static const struct {
    EFI_STATUS Status;
    const char *Name;
  } Names[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
  };
  // The whole status value is compared, error bit included; a value not in the table falls through
  // to 16 hex digits.
  for (const auto &Entry : Names) {
    if (Entry.Status == Status) return Entry.Name;
  }
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%016llX", static_cast<unsigned long long>(Status));
  return Text;
}

std::string PointerText(const void *Pointer) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%p", Pointer);
  return Text;
}

// The CRC is that of the header's table with the CRC field taken as 0, as consumers that
// check it compute it.
void SetTableHeader(EFI_TABLE_HEADER &Header, UINT64 Signature, UINT32 Revision, UINT32 Size) {
  Header.Signature = Signature;
  Header.Revision = Revision;
  Header.HeaderSize = Size;
  Header.CRC32 = 0;
  Header.Reserved = 0;
  // Reads Size bytes starting at the header, so Header must be the first member of a table at
  // least that long, and the rest of the table must already hold its final values.
  Header.CRC32 = static_cast<UINT32>(crc32(0L, reinterpret_cast<const Bytef *>(&Header), Size));
}

void ReportUnimplemented(const char *Kind, const char *Prefix, const char *Member) noexcept {
  Firmware::State *S = CurrentFirmware();
  if (S == nullptr) {
    std::fprintf(stderr, "simulated firmware: unimplemented %s %s called with no firmware running\n", Kind, Member);
    return;
  }
  // Building the strings can throw, and an exception leaving this noexcept function would end the
  // process, so a report that cannot be stored is dropped.
  try {
    S->fault(std::string("driver called unimplemented ") + Kind + " " + Member);
    S->record(std::string(Prefix) + Member, "unimplemented", EFI_UNSUPPORTED);
  } catch (...) {
  }
}

// Takes the count and address from the vector again each time, because growth can move its
// storage; both fields are under the CRC and so must be set before the header is stamped.
void Firmware::State::refreshSystemTableCrc() {
  systemTable.NumberOfTableEntries = configurationTables.size();
  systemTable.ConfigurationTable = configurationTables.empty() ? nullptr : configurationTables.data();
  SetTableHeader(systemTable.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, SystemTableRevision, sizeof(EFI_SYSTEM_TABLE));
}

Firmware::Firmware(FirmwareConfig Config, std::function<std::span<const uint8_t>()> flashWindow)
    : State_(std::make_unique<State>(std::move(Config), std::move(flashWindow))) {
  State &S = *State_;
  // From here on CurrentFirmware returns this State, even while the setup below is still running.
  Live().push_back(&S);
  S.imageHandle = S.handles.newHandle();

  S.setUpBootServices();
  S.setUpRuntimeServices(S.runtimeServices, false);
  // The CRC covers the service pointers, so the headers come after the setup calls that fill the
  // tables.
  SetTableHeader(S.bootServices.Hdr, EFI_BOOT_SERVICES_SIGNATURE, SystemTableRevision, sizeof(EFI_BOOT_SERVICES));
  SetTableHeader(S.runtimeServices.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, SystemTableRevision,
                 sizeof(EFI_RUNTIME_SERVICES));

  // Points into a string owned by the heap-allocated State, so the address holds for the life of
  // the Firmware.
  S.systemTable.FirmwareVendor = S.vendor.data();
  S.systemTable.FirmwareRevision = 0x00010000;
  S.systemTable.RuntimeServices = &S.runtimeServices;
  S.systemTable.BootServices = &S.bootServices;
  S.refreshSystemTableCrc();

  S.setUpVolumes();
  if (S.config.decompressProtocol) {
    S.decompress.GetInfo = DecompressGetInfo;
    S.decompress.Decompress = DecompressDecompress;
    static constexpr EFI_GUID DecompressGuid = platform::DecompressProtocol;
    installProtocol(DecompressGuid, &S.decompress);
  }
  S.setUpSmm();
}

Firmware::~Firmware() {
  // Removes this State by address, not by position, so firmwares may be destroyed in any order;
  // the newest one left becomes current again. This runs before State_ frees the object.
  std::vector<State *> &Instances = Live();
  Instances.erase(std::remove(Instances.begin(), Instances.end(), State_.get()), Instances.end());
}

EFI_SYSTEM_TABLE *Firmware::systemTable() { return &State_->systemTable; }
EFI_HANDLE Firmware::imageHandle() { return State_->imageHandle; }
const std::vector<Firmware::Installation> &Firmware::installations() const { return State_->installations; }
const std::vector<Firmware::ServiceCall> &Firmware::calls() const { return State_->calls; }
const std::vector<std::string> &Firmware::faults() const { return State_->faults; }

std::vector<void *> Firmware::locateAll(const EFI_GUID &Protocol) { return State_->handles.interfacesOf(Protocol); }

EFI_STATUS Firmware::consumerFreePool(void *Buffer) {
  // Goes straight to the pool under the owner name "consumer". Every result other than Freed is
  // reported as EFI_INVALID_PARAMETER.
  return State_->pool.release(Buffer, "consumer") == Pool::FreeResult::Freed ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

Firmware::PoolAudit Firmware::audit() const {
  Pool::Summary Summary = State_->pool.audit();
  PoolAudit Audit;
  Audit.errors = std::move(Summary.errors);
  Audit.liveBuffers = Summary.liveBuffers;
  Audit.liveBytes = Summary.liveBytes;
  return Audit;
}

// Adds to the handle database directly instead of through the boot-services table, so the entry
// does not show up in installations(). Only the pointer is kept: Interface must outlive its use by
// the driver.
void Firmware::installProtocol(const EFI_GUID &Protocol, void *Interface) {
  EFI_HANDLE Handle = State_->handles.newHandle();
  State_->handles.add(Handle, Protocol, Interface);
}

void Firmware::installSmmProtocol(const EFI_GUID &Protocol, void *Interface) {
  State_->smmProtocols.emplace_back(Protocol, Interface);
}

void Firmware::endBootServices() {
  State_->systemTable.BootServices = nullptr;
  State_->refreshSystemTableCrc();
}

void Firmware::addConfigurationTable(const EFI_GUID &Guid, void *Table) {
  // A GUID already listed gets its pointer replaced in place, so the count stays the same and the
  // GUID stays unique. A null Table is stored like any other pointer.
  for (EFI_CONFIGURATION_TABLE &Entry : State_->configurationTables) {
    if (SameGuid(Entry.VendorGuid, Guid)) {
      Entry.VendorTable = Table;
      State_->refreshSystemTableCrc();
      return;
    }
  }
  State_->configurationTables.push_back(EFI_CONFIGURATION_TABLE{Guid, Table});
  State_->refreshSystemTableCrc();
}

}  // namespace sim
