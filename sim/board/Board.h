// A simulated board: bus, chipset, flash window and firmware, assembled from a configuration.
// Every boot loads the driver image afresh, starts it, plays the platform's logo code and
// unloads it; the flash contents survive from one boot to the next, nothing else does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/DriverImage.h"
#include "bus/Bus.h"
#include "chipset/BiosWriteProtect.h"
#include "chipset/SpiController.h"
#include "flash/FlashCells.h"
#include "flash/ParallelPart.h"
#include "uefi/Firmware.h"
#include "uefi/FlashProtectionService.h"
#include "uefi/LogoHook.h"

namespace sim {

// The SPI board: the PCH SPI controller (register block at 0xFE010000) with one SPI NOR part
// behind it, the part holding the whole device (flash descriptor, other regions, the BIOS region
// at its top). The flash window shows the BIOS region through the controller, its last byte at
// 0xFFFFFFFF; window addresses below the BIOS region read all ones.
struct SpiBoardConfig {
  // A row of the SPI part catalogue by name (sim/flash/SpiCatalogue.h), e.g. "W25Q64".
  std::string Chip = "W25Q64";
  // The whole device, exactly the part's size (a file of a whole device loads here as it is).
  // Empty: the board builds it from BoardConfig::Flash (the 6 MiB window image, or as much of its
  // top as a smaller part holds) as the BIOS region at the device's top, behind a descriptor
  // when Descriptor is set (image::buildSpiDevice). The board keeps it here from boot to boot, as
  // it keeps BoardConfig::Flash; save it from here.
  std::vector<uint8_t> Device;
  bool Descriptor = true;  // with an empty Device: build a descriptor (ME region below the BIOS)
  // With an empty Device: the descriptor's component-capability table, (JEDEC id, capability) each.
  std::vector<std::pair<uint32_t, uint32_t>> CapabilityTable;
  // The part's nonvolatile status bits at the next boot; unset: as the part ships. The board keeps
  // what the part holds here after each boot (volatile protection returns at every power-up).
  std::optional<uint8_t> Status;
  bool SfdpLate = false;              // the part delivers SFDP data one byte late
  uint32_t SfdpTableAddress = 0x30;   // where a part with SFDP keeps its basic parameter table
  bool HardwareWriteProtect = false;  // WP# held low and the part locked: SRP and all protect bits set
  bool ControllerNeverDone = false;   // the controller starts cycles but never finishes one
  bool PartStaysBusy = false;         // the part never ends an erase, program or status write
  uint32_t TopSwap = 0;               // the top-swap register (RTC well) at reset
};

// A capable platform: the processor reports the protected flash-update facility (MSR 0xCE bit
// 35 and MSR 0x110 bit 1 set, on top of BoardConfig::Msrs), the SMM base protocol is present
// (outside SMM, unless BoardConfig::Firmware says inside) and hands its SMST to the driver's
// start-up, and the platform's SMM flash service (FlashProtectionService.h) runs the board's
// SMM flash code (SmmSpiFlash.h) on the SPI controller. A lock that refuses the BIOS write
// enable outside SMM, so that only the service can write: BiosControl = 0x02 (BLE) with
// SmmAllowsBiosWrite = false.
struct ProtectedUpdateConfig {
  bool Service = true;              // false: SmmLocateProtocol finds no service at its GUID
  FlashProtectionSettings Execute;  // Execute failing the first N times, or always
  // Once the entry point has returned, the system table's BootServices member is null, as after
  // ExitBootServices (the tables stay callable through pointers cached before).
  bool BootServicesEnded = false;
};

// The parallel board: one parallel NOR part (sim/flash/ParallelCatalogue.h) in the flash window in
// place of the SPI part, its last byte at 0xFFFFFFFF (a larger part shows its top 6 MiB, a smaller
// one repeats below its top copy: it decodes only its own address lines). Window reads reach the
// part live (status or id codes in its command modes), window writes are its bus cycles; it asks
// the chipset's BIOS write protection before changing its array. The SPI controller has no part
// on its chip select.
struct ParallelBoardConfig {
  // A row of the parallel catalogue by name, e.g. "S29GL256P", "M29W160EB", "P30-128T".
  std::string Chip = "S29GL256P";
  // The part's whole array, exactly its size. Empty: built from BoardConfig::Flash, the window
  // image at the part's top (all ones below; a smaller part holds the image's top). The board
  // keeps it here from boot to boot; save it from here.
  std::vector<uint8_t> Array;
  bool ByteMode = false;                      // BYTE# strapped low: an S29GL answers only byte cycles
  bool PowerUpLocked = false;                 // a P30 whose blocks all come up locked
  ParallelFault Fault = ParallelFault::None;  // a part that stays busy, or whose erase and program fail
  uint8_t ReadyLowBits = 0;                   // P30: bits 0-2 its ready status shows besides bit 7
};

// Hardware accesses between two calls of BoardConfig::AccessProgress: a record rewrite makes
// millions.
inline constexpr uint64_t AccessProgressStep = 65536;

struct BoardConfig {
  std::vector<uint8_t> Flash;  // the 6 MiB window 0xFFA00000..4 GiB
  // CMOS bytes of the standard bank by number, 0-127 (the driver names byte 0x54 by writing
  // index 0xD4, NMI mask bit included); a number above 127 is a fault of the boot.
  std::map<uint8_t, uint8_t> Cmos;
  std::map<uint32_t, uint64_t> Msrs = {{0xCE, 0}};  // MSR 0xCE bit 35 clear: no protected-update MSR
  FirmwareConfig Firmware;
  LogoHookConfig Hook;             // the platform's logo hook (default: present, records)
  uint8_t BiosControl = 0x00;      // PCI 0:31.5 register 0xDC at reset
  uint8_t BiosControlHigh = 0x00;  // register 0xDD at reset
  bool SmmAllowsBiosWrite = true;  // the SMM handler lets BIOSWE be set under the lock
  std::string DriverPath;          // empty: the image the build produced
  bool Trace = true;
  unsigned MaxCallsPerInstance = 64;  // the consumer's own guard against a runaway driver
  uint64_t AccessBudget = 4000000;    // the watchdog: hardware accesses allowed in one boot
  // Told the hardware accesses of the boot so far and the watchdog's budget, once every
  // AccessProgressStep accesses, for a person watching a long boot. Empty: not called.
  std::function<void(uint64_t Accesses, uint64_t Budget)> AccessProgress;
  bool PmTimerAbsent = false;  // the PM block elsewhere: port 0x1808 reads all ones and never counts
  // Power fails at hardware access number PowerCutAt of the boot (counted from 1): that access
  // never happens, an erase or program in flight leaves its cells partly changed (FlashCells.h;
  // PowerCutSeed draws which), the driver image is dropped with whatever it held and the boot
  // ends there. The flash keeps what its cells hold for the next boot. Unset: power stays on.
  // The boot's accesses are the driver's (BootReport::Accesses) and, on a capable platform,
  // those the SMM flash code makes while it carries out the service's requests
  // (BootReport::SmmRuns places them among the driver's): the cut is counted in bus cycles, the
  // unit the driver's own flash code is cut in, so that it can fall inside the service's erase
  // or program as it can inside the driver's. (A cut at a virtual time would need the SMM code
  // run past the cut and its later effects taken back; counted cycles stop it where it stands.)
  std::optional<uint64_t> PowerCutAt;
  uint64_t PowerCutSeed = 0;
  // The flash part's cell faults, at the part's own addresses (the SPI device's linear address,
  // the parallel part's byte address): bits that will not program, an erase that stops part way.
  FlashCellFaults CellFaults;
  // The flash part's own account of what it did since it was last asked (erases, programs,
  // checks), one line each; asked after every GetImage call. Empty: no account kept.
  std::function<std::vector<std::string>()> FlashActivity;
  // The consumer passes a buffer of its own of this many bytes (memory of its own, not pool)
  // on every GetImage call, instead of a null image pointer. Empty: null, the firmware allocates.
  std::optional<size_t> ConsumerBuffer;
  // Unset (and Parallel unset): the window is a plain read-only array (Flash), flash on another bus, and the SPI
  // controller has no part on its chip select. Set (`Spi = SpiBoardConfig{}` for the
  // default W25Q64 device): the SPI board above; Flash is then the window's view of the device,
  // kept in sync after every boot. The ideal flash part (test equipment writing Flash directly)
  // belongs to the plain window.
  std::optional<SpiBoardConfig> Spi;
  // Unset: the processor lacks the protected flash-update facility. Set: the capable platform
  // above.
  std::optional<ProtectedUpdateConfig> ProtectedUpdate;
  // Set: the parallel board above (not together with Spi); Flash is then the window's view of
  // the part's array, kept in sync after every boot as on the SPI board.
  std::optional<ParallelBoardConfig> Parallel;
};

// One GetImage call of the platform's logo code and what it received.
struct GetImageCall {
  uint32_t InstanceIn = 0;
  uint32_t InstanceOut = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  uint32_t Format = 0;
  uint32_t Attribute = 0;
  uint64_t CoordinateX = 0;
  uint64_t CoordinateY = 0;
  EFI_GUID FileName = {};
  std::vector<uint8_t> Image;  // the bytes handed over (empty on failure)
  // What happened during the call, as ranges of the boot's records: [First, End).
  size_t FirstServiceCall = 0, EndServiceCall = 0;
  size_t FirstTrace = 0, EndTrace = 0;
  size_t FirstHookCall = 0, EndHookCall = 0;
  size_t FirstSpiCycle = 0, EndSpiCycle = 0;              // SPI board: BootReport::SpiCycles
  size_t FirstProtectionCall = 0, EndProtectionCall = 0;  // BootReport::ProtectionCalls
  std::vector<std::string> FlashActivity;                 // what the flash part reported for this call
};

struct BadgingReport {
  EFI_HANDLE Handle = nullptr;
  void *Interface = nullptr;
  std::string Name;  // "PrimaryBadging", "AltBadging" or "unknown" (by interface address)
  std::vector<GetImageCall> Calls;
};

struct BootReport {
  EFI_STATUS EntryStatus = EFI_SUCCESS;
  std::string LoadError;  // non-empty: the image could not be loaded or has no entry point
  std::vector<Firmware::Installation> Installations;
  std::vector<BadgingReport> Instances;  // badging instances in installation order
  std::vector<Firmware::ServiceCall> ServiceCalls;
  std::vector<LogoHook::Call> HookCalls;
  std::vector<TraceEntry> Trace;
  // SPI board: the controller's cycles and the commands they sent the part (SpiCommand::Cycle
  // indexes SpiCycles), and the component-capability registers as the boot left them.
  std::vector<SpiCycle> SpiCycles;
  std::vector<SpiCommand> SpiCommands;
  uint32_t Vscc0 = 0, Vscc1 = 0;
  std::vector<std::string> Faults;  // bus faults and the consumer's own findings
  // Flash writes and erases the chipset kept from the array because BIOS control did not
  // enable them (not faults: the driver's own checks must notice).
  std::vector<BiosWriteProtect::Refusal> RefusedFlashWrites;
  // Capable platform: the SMM flash service's account of every call made to it, in order.
  std::vector<FlashProtectionService::Call> ProtectionCalls;
  Firmware::PoolAudit Pool;
  uint64_t DurationNs = 0;
  // The driver's hardware accesses in the boot, every one counted (the trace keeps at most its
  // capacity).
  uint64_t Accesses = 0;
  // Capable platform: the SMM flash code's hardware accesses, not in the trace, as runs between
  // the driver's: each run follows driver access After (0: before the first) and holds Count.
  struct SmmRun {
    uint64_t After = 0;
    uint64_t Count = 0;
  };
  std::vector<SmmRun> SmmRuns;
  // Power failed at BoardConfig::PowerCutAt, at this virtual time; Accesses holds the driver's
  // made before it. InSmm: at one of the SMM flash code's accesses.
  bool PowerCut = false;
  bool PowerCutInSmm = false;
  uint64_t PowerCutNs = 0;
  // Whether NMI was masked (bit 7 of the last index written to CMOS port 0x70) when the boot
  // ended.
  bool NmiMasked = false;

  // Module globals as the image left them when it was unloaded.
  uint32_t LogoRowCount = 0;
  bool FlashSmstSet = false;
  bool FlashProtectionServiceSet = false;  // the route located its service
  bool ProtectedUpdateSelected = false;    // CurrentFlashPart is the route's record
  bool RoutedFlashPartSet = false;
  bool SmstSet = false;
  bool RuntimeServicesFromSmm = false;
  std::vector<uint8_t> LogoTableEnabled;
  // The SPI part as the driver identified it: its display name (empty when no identifier
  // recognised a part this boot), the JEDEC id (manufacturer in bits 0-7) and the size it took.
  std::string SpiPartName;
  uint32_t SpiJedecId = 0;
  uint32_t SpiFlashSize = 0;

  bool Clean() const { return LoadError.empty() && Faults.empty() && Pool.clean(); }
  // The boot's number (as BoardConfig::PowerCutAt counts) of driver access N, counted from 1.
  uint64_t boardAccess(uint64_t N) const {
    uint64_t Smm = 0;
    for (const SmmRun &R : SmmRuns) {
      if (R.After < N) Smm += R.Count;
    }
    return N + Smm;
  }
  // All of the boot's accesses, the driver's and the SMM code's.
  uint64_t boardAccesses() const {
    uint64_t N = Accesses;
    for (const SmmRun &R : SmmRuns) N += R.Count;
    return N;
  }
};

class Board {
 public:
  explicit Board(BoardConfig Config);
  ~Board();

  // Runs one boot. AfterEntry, when given, runs between the entry point and the logo code
  // with the loaded image and the firmware (to look at globals or call the driver directly).
  // It runs under the watchdog, which may leave it by longjmp: objects it creates itself
  // must have trivial destructors; keep results in captured variables.
  using AfterEntryFn = std::function<void(DriverImage &, Firmware &)>;
  BootReport Boot(const AfterEntryFn &AfterEntry = {});

  // The 6 MiB window image 0xFFA00000..4 GiB. On the SPI board: the view of the device's BIOS
  // region as the last boot left it; bytes changed here before the next boot are written into
  // the device's BIOS region then (bytes below the region stay all ones).
  std::vector<uint8_t> &Flash() { return Config_.Flash; }
  // The whole SPI device, or on the parallel board the part's whole array (empty on the plain
  // window).
  std::vector<uint8_t> &Device();
  BoardConfig &Config() { return Config_; }
  // Capable platform, during a boot: the SMM flash service (a scenario may install it for
  // SmmLocateProtocol later in the boot when ProtectedUpdateConfig::Service is false); null
  // otherwise.
  FlashProtectionService *ProtectionService() { return Protection_; }

 private:
  // SPI board: checks the chip and builds the device from the window image when it is empty.
  void PrepareSpiDevice();
  // Parallel board: checks the chip and its settings and builds the array when it is empty.
  void PrepareParallelArray();

  BoardConfig Config_;
  std::vector<uint8_t> NoDevice_;
  std::vector<uint8_t> ShownWindow_;  // SPI board: Flash as the board last set it
  FlashProtectionService *Protection_ = nullptr;
};

}  // namespace sim
