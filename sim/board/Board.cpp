#include "board/Board.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>

#include "board/SmmSpiFlash.h"
#include "chipset/BiosWriteProtect.h"
#include "chipset/Cmos.h"
#include "chipset/DiagPort.h"
#include "chipset/PciConfig.h"
#include "chipset/PmTimer.h"
#include "chipset/RomWindow.h"
#include "chipset/SpiController.h"
#include "chipset/TopSwap.h"
#include "door/SimDoorAbi.h"
#include "flash/IntelPart.h"
#include "flash/ParallelCatalogue.h"
#include "flash/ParallelPart.h"
#include "flash/SpiCatalogue.h"
#include "flash/SpiPart.h"
#include "image/SpiDevice.h"
#include "uefi/PlatformValues.h"
#include "uefi/Uefi.h"

namespace sim {

namespace {

constexpr uint64_t FlashWindowBase = 0xFFA00000ULL;
constexpr uint64_t FlashWindowSize = 0x600000ULL;
constexpr uint64_t SpiRegisterBase = 0xFE010000ULL;
constexpr EFI_GUID BadgingGuid = platform::OemBadgingProtocol;
constexpr EFI_GUID FlashProtectionGuid = platform::FlashProtectionService;
// MSR 0xCE bit 35: MSR 0x110 exists; MSR 0x110 bit 1: the protected flash-update facility.
constexpr uint64_t ProtectedUpdateMsrPresent = 1ULL << 35;
constexpr uint64_t ProtectedUpdateCapable = 1ULL << 1;

// Everything of one boot that does not survive it.
struct Machine {
  // The board's watchdog: a driver that makes more accesses than this in one boot is stopped
  // (its loop would otherwise never end) and the boot reports it.
  uint64_t Accesses = 0;
  uint64_t Budget = 0;
  jmp_buf Watchdog;
  bool Armed = false;
  bool Stopped = false;  // by the watchdog or a power cut: no more driver code runs
  // BoardConfig::PowerCutAt (0: none), and when it struck. It counts the SMM flash code's
  // accesses too (SmmRuns, SmmAccesses).
  uint64_t CutAt = 0;
  bool Cut = false;
  bool CutInSmm = false;
  uint64_t CutNs = 0;
  uint64_t SmmAccesses = 0;
  std::vector<BootReport::SmmRun> SmmRuns;
  // BoardConfig::AccessProgress, when set.
  const std::function<void(uint64_t, uint64_t)> *Progress = nullptr;

  sim::Bus Bus;
  sim::Cmos Cmos;
  sim::PmTimer Timer;
  sim::PciConfig Pci;
  sim::DiagPort Diag;
  sim::RomWindow Window;
  // Every flash device behind the chipset writes the array only while BIOS control allows it.
  sim::BiosWriteProtect WriteProtect;
  sim::BiosWriteProtect::Attachment WriteProtectInFront;
  // The SPI controller and its part; on the plain window, the controller with no part.
  std::unique_ptr<sim::SpiPart> SpiPart;
  std::unique_ptr<sim::SpiController> Spi;
  sim::TopSwap TopSwap;
  // Capable platform: the SMM flash code and the service that runs it.
  std::unique_ptr<sim::SmmSpiFlash> SmmFlash;
  std::unique_ptr<sim::FlashProtectionService> Protection;
  // Parallel board: the part in the window.
  std::unique_ptr<sim::ParallelPart> Parallel;
  std::unique_ptr<sim::ParallelWindow> ParallelWindow;

  explicit Machine(std::vector<uint8_t> &Flash)
      : Timer(Bus.clock()), Window(Flash), WriteProtect(Pci), WriteProtectInFront(WriteProtect, Flash) {}
};

// Counts the access and, past the budget, leaves the driver for the watchdog's landing point.
// Nothing between that point and here has a destructor to run: the driver's frames and the
// guarded call below.
Machine &Tick(void *Board) {
  Machine &M = *static_cast<Machine *>(Board);
  if (M.CutAt != 0 && M.Accesses + M.SmmAccesses + 1 == M.CutAt && M.Armed) {
    // Power fails before this access reaches the bus.
    M.Armed = false;
    M.Stopped = true;
    M.Cut = true;
    M.CutNs = M.Bus.clock().nowNs();
    longjmp(M.Watchdog, 2);
  }
  if (++M.Accesses > M.Budget && M.Armed) {
    M.Armed = false;
    M.Stopped = true;
    longjmp(M.Watchdog, 1);
  }
  if (M.Progress != nullptr && M.Accesses % AccessProgressStep == 0) (*M.Progress)(M.Accesses, M.Budget);
  return M;
}

// One hardware access of the SMM flash code, which runs inside a driver call (the service's
// Execute): counted among the boot's accesses, not the driver's. False when the power fails at
// it; the code then stops and the service hands over to LeaveOnPowerLoss.
bool SmmAccess(Machine &M) {
  if (M.CutAt != 0 && M.Accesses + M.SmmAccesses + 1 == M.CutAt && M.Armed) {
    M.Armed = false;
    M.Stopped = true;
    M.Cut = true;
    M.CutInSmm = true;
    M.CutNs = M.Bus.clock().nowNs();
    return false;
  }
  if (M.Cut) return false;
  ++M.SmmAccesses;
  if (M.SmmRuns.empty() || M.SmmRuns.back().After != M.Accesses) M.SmmRuns.push_back({M.Accesses, 0});
  ++M.SmmRuns.back().Count;
  return true;
}

// The power failed inside the SMM flash code: leave the driver's frames as a cut at one of its
// own accesses does. Called by the service outside any exception handler; the frames between
// here and the landing point (the service's entry, the driver's) hold nothing to destroy.
[[noreturn]] void LeaveOnPowerLoss(Machine &M) { longjmp(M.Watchdog, 2); }

uint64_t DoorMemRead(void *Board, uint64_t Address, unsigned Width) {
  return Tick(Board).Bus.memRead(Address, Width);
}
void DoorMemWrite(void *Board, uint64_t Address, unsigned Width, uint64_t Value) {
  Tick(Board).Bus.memWrite(Address, Width, Value);
}
uint32_t DoorIoRead(void *Board, uint16_t Port, unsigned Width) { return Tick(Board).Bus.ioIn(Port, Width); }
void DoorIoWrite(void *Board, uint16_t Port, unsigned Width, uint32_t Value) {
  Tick(Board).Bus.ioOut(Port, Width, Value);
}
uint64_t DoorReadMsr(void *Board, uint32_t Index) { return Tick(Board).Bus.readMsr(Index); }
uint64_t DoorReadFlags(void *Board) { return Tick(Board).Bus.readFlags(); }
void DoorSetInterruptFlag(void *Board, bool Enabled) { Tick(Board).Bus.setInterruptFlag(Enabled); }

// Runs one piece of driver code under the watchdog; false when the watchdog stopped it.
template <class Fn>
bool Guarded(Machine &M, BootReport &Report, const char *What, Fn &&Run) {
  if (M.Stopped || M.Accesses > M.Budget) {
    return false;  // stopped already; the first stop was reported
  }
  if (int Why = setjmp(M.Watchdog); Why != 0) {
    if (Why == 2) return false;  // the power cut: no fault of the driver's
    Report.Faults.push_back(std::string("watchdog: ") + What + " made more than " + std::to_string(M.Budget) +
                            " hardware accesses and was stopped");
    return false;
  }
  M.Armed = true;
  Run();
  M.Armed = false;
  return true;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// A buffer of the consumer's own, followed by guard bytes that must keep their pattern. The
// guard is long enough that a driver or firmware taking a section's size for the buffer's
// capacity writes into it, not past it.
struct ConsumerBuffer {
  static constexpr size_t GuardBytes = 4096;
  static constexpr uint8_t GuardPattern = 0x3C;
  explicit ConsumerBuffer(size_t Capacity) : Capacity(Capacity), Bytes(Capacity + GuardBytes, GuardPattern) {}
  UINT8 *Data() { return Bytes.data(); }
  bool GuardIntact() const {
    return std::all_of(Bytes.begin() + static_cast<std::ptrdiff_t>(Capacity), Bytes.end(),
                       [](uint8_t B) { return B == GuardPattern; });
  }
  size_t Capacity;
  std::vector<uint8_t> Bytes;
};

// The driver's FreePool calls in a range of the boot's service calls that name Buffer.
bool FreedByDriver(const Firmware &Fw, size_t First, size_t End, const void *Buffer) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%p", Buffer);
  for (size_t I = First; I < End; ++I) {
    if (Fw.calls()[I].service == "FreePool" && Fw.calls()[I].detail == Text) return true;
  }
  return false;
}

// The platform's logo code: for each instance, from instance number 0 with no buffer (or its
// own buffer, when configured), call GetImage until it fails, keep what each call gave and
// free every image it received that it did not pass in itself.
void PlayLogoConsumer(Machine &M, Firmware &Fw, const LogoHook &Hook, const BoardConfig &Config,
                      const DriverImage &Image, BootReport &Report) {
  void *Primary = Image.Symbol("PrimaryBadging");
  void *Alt = Image.Symbol("AltBadging");
  for (const Firmware::Installation &Install : Fw.installations()) {
    if (!SameGuid(Install.protocol, BadgingGuid) || EFI_ERROR(Install.status)) {
      continue;
    }
    BadgingReport Instance;
    Instance.Handle = Install.handle;
    Instance.Interface = Install.interface;
    Instance.Name = Install.interface == Primary ? "PrimaryBadging"
                    : Install.interface == Alt   ? "AltBadging"
                                                 : "unknown";
    auto *Badging = static_cast<EFI_OEM_BADGING_PROTOCOL *>(Install.interface);
    std::optional<ConsumerBuffer> Own;
    if (Config.ConsumerBuffer) Own.emplace(*Config.ConsumerBuffer);
    UINT32 Number = 0;
    for (unsigned Call = 0;; ++Call) {
      if (Call == Config.MaxCallsPerInstance) {
        Report.Faults.push_back(Instance.Name + ": GetImage still succeeding after " +
                                std::to_string(Config.MaxCallsPerInstance) + " calls");
        break;
      }
      GetImageCall Result;
      Result.InstanceIn = Number;
      Result.FirstServiceCall = Fw.calls().size();
      Result.FirstTrace = M.Bus.trace().size();
      Result.FirstHookCall = Hook.Calls().size();
      Result.FirstSpiCycle = M.Spi ? M.Spi->cycles().size() : 0;
      Result.FirstProtectionCall = M.Protection ? M.Protection->calls().size() : 0;
      if (M.Parallel) M.Parallel->takeActivity();  // what came before the call is not its account
      UINT8 *Data = Own ? Own->Data() : nullptr;
      UINTN Size = Own ? Own->Capacity : 0;
      UINT32 Format = 0xFFFFFFFF;
      UINT32 Attribute = 0xFFFFFFFF;
      UINTN X = 0;
      UINTN Y = 0;
      EFI_GUID Name = {};
      EFI_STATUS Status = EFI_ABORTED;
      if (!Guarded(M, Report, "GetImage", [&] {
            Status = Badging->GetImage(Badging, &Number, &Format, &Data, &Size, &Attribute, &X, &Y, &Name);
          })) {
        Result.Status = EFI_ABORTED;
        Instance.Calls.push_back(std::move(Result));
        break;
      }
      Result.Status = Status;
      Result.EndServiceCall = Fw.calls().size();
      Result.EndTrace = M.Bus.trace().size();
      Result.EndHookCall = Hook.Calls().size();
      Result.EndSpiCycle = M.Spi ? M.Spi->cycles().size() : 0;
      Result.EndProtectionCall = M.Protection ? M.Protection->calls().size() : 0;
      if (Config.FlashActivity) Result.FlashActivity = Config.FlashActivity();
      if (M.Parallel) {
        for (std::string &Line : M.Parallel->takeActivity()) Result.FlashActivity.push_back(std::move(Line));
      }
      Result.InstanceOut = Number;
      Result.Format = Format;
      Result.Attribute = Attribute;
      Result.CoordinateX = X;
      Result.CoordinateY = Y;
      Result.FileName = Name;
      if (Own) {
        if (!Own->GuardIntact()) {
          Report.Faults.push_back(Instance.Name + ": GetImage wrote past the end of the consumer's " +
                                  std::to_string(Own->Capacity) + "-byte buffer");
        }
        if (FreedByDriver(Fw, Result.FirstServiceCall, Result.EndServiceCall, Own->Data())) {
          Report.Faults.push_back(Instance.Name + ": the driver freed the consumer's own buffer");
        }
      }
      if (!EFI_ERROR(Result.Status)) {
        if (Data == nullptr) {
          Report.Faults.push_back(Instance.Name + ": GetImage succeeded without an image");
        } else if (Own && Data == Own->Data()) {
          // The image is in the consumer's buffer, which it keeps; it cannot hold more than fits.
          if (Size > Own->Capacity) {
            Report.Faults.push_back(Instance.Name + ": GetImage reported " + std::to_string(Size) +
                                    " bytes in the consumer's " + std::to_string(Own->Capacity) + "-byte buffer");
            Size = Own->Capacity;
          }
          Result.Image.assign(Data, Data + Size);
        } else {
          Result.Image.assign(Data, Data + Size);
          EFI_STATUS Freed = Fw.consumerFreePool(Data);
          if (EFI_ERROR(Freed)) {
            Report.Faults.push_back(Instance.Name + ": the image received is not a pool buffer");
          }
        }
      }
      Instance.Calls.push_back(std::move(Result));
      if (EFI_ERROR(Instance.Calls.back().Status)) {
        break;
      }
    }
    Report.Instances.push_back(std::move(Instance));
  }
}

}  // namespace

Board::Board(BoardConfig Config) : Config_(std::move(Config)) {
  if (Config_.Flash.size() != FlashWindowSize) {
    Config_.Flash.resize(FlashWindowSize, 0xFF);
  }
  if (Config_.Spi && Config_.Parallel) {
    throw std::invalid_argument("a board carries an SPI part or a parallel part in its window, not both");
  }
  PrepareSpiDevice();
  PrepareParallelArray();
}

Board::~Board() = default;

std::vector<uint8_t> &Board::Device() {
  if (Config_.Spi) return Config_.Spi->Device;
  if (Config_.Parallel) return Config_.Parallel->Array;
  return NoDevice_;
}

void Board::PrepareParallelArray() {
  if (!Config_.Parallel) return;
  ParallelBoardConfig &P = *Config_.Parallel;
  const ParallelPartRow *Row = findParallelPart(P.Chip);
  if (Row == nullptr) throw std::invalid_argument("no parallel part '" + P.Chip + "' in the catalogue");
  if (P.ByteMode && !Row->ByteStrap) {
    throw std::invalid_argument(std::string("a ") + Row->Name + " cannot be strapped for bytes");
  }
  if (P.PowerUpLocked && Row->CommandSet != ParallelCommandSet::Intel) {
    throw std::invalid_argument(std::string("a ") + Row->Name + " has no power-up lock");
  }
  if ((P.ReadyLowBits & 0x07) != 0 && Row->CommandSet != ParallelCommandSet::Intel) {
    throw std::invalid_argument(std::string("a ") + Row->Name + " has no status register");
  }
  if (P.Array.empty()) {
    P.Array = parallelArrayFromWindow(Config_.Flash, Row->Size);
    ShownWindow_.clear();
  } else if (P.Array.size() != Row->Size) {
    throw std::invalid_argument("an array of " + std::to_string(P.Array.size()) + " bytes does not fit a " +
                                Row->Name + " (" + std::to_string(Row->Size) + " bytes)");
  }
  if (!ShownWindow_.empty() && Config_.Flash != ShownWindow_) {
    // Window bytes changed since the board last showed them: they go to the part's array.
    for (uint64_t O = 0; O < FlashWindowSize; ++O) {
      if (Config_.Flash[O] != ShownWindow_[O])
        P.Array[parallelAddressOf(O, FlashWindowSize, Row->Size)] = Config_.Flash[O];
    }
  }
  Config_.Flash = parallelWindowView(P.Array, FlashWindowSize);
  ShownWindow_ = Config_.Flash;
}

void Board::PrepareSpiDevice() {
  if (!Config_.Spi) return;
  SpiBoardConfig &Spi = *Config_.Spi;
  const SpiPartRow *Row = findSpiPart(Spi.Chip);
  if (Row == nullptr) throw std::invalid_argument("no SPI part '" + Spi.Chip + "' in the catalogue");
  if (Spi.Device.empty()) {
    image::SpiDeviceSpec Spec;
    Spec.Size = Row->Size;
    Spec.Descriptor = Spi.Descriptor;
    Spec.Bios = image::biosFromWindow(Config_.Flash, Row->Size, Spi.Descriptor);
    for (const auto &[Id, Capability] : Spi.CapabilityTable) Spec.CapabilityTable.push_back({Id, Capability});
    Spi.Device = image::buildSpiDevice(Spec);
    ShownWindow_.clear();
  } else if (Spi.Device.size() != Row->Size) {
    throw std::invalid_argument("a device image of " + std::to_string(Spi.Device.size()) +
                                " bytes does not fit a " + Row->Name + " (" + std::to_string(Row->Size) +
                                " bytes)");
  }
  if (!ShownWindow_.empty() && Config_.Flash != ShownWindow_) {
    // Window bytes changed since the board last showed them: they go into the BIOS region.
    image::SpiRegion Bios = image::biosRegionOf(Spi.Device);
    uint64_t BiosSize = uint64_t{Bios.Limit} - Bios.Base + 1;
    for (uint64_t FromTop = 1; FromTop <= FlashWindowSize && FromTop <= BiosSize; ++FromTop) {
      Spi.Device[(Bios.Limit + 1 - FromTop) % Spi.Device.size()] = Config_.Flash[FlashWindowSize - FromTop];
    }
  }
  Config_.Flash = image::windowViewOf(Spi.Device, FlashWindowSize);
  ShownWindow_ = Config_.Flash;
}

BootReport Board::Boot(const AfterEntryFn &AfterEntry) {
  BootReport Report;
  PrepareSpiDevice();
  PrepareParallelArray();
  auto M = std::make_unique<Machine>(Config_.Flash);
  M->Bus.setTraceEnabled(Config_.Trace);
  if (Config_.Spi) {
    const SpiBoardConfig &Spi = *Config_.Spi;
    M->SpiPart = std::make_unique<sim::SpiPart>(*findSpiPart(Spi.Chip));
    M->SpiPart->load(Spi.Device);
    M->SpiPart->setSfdpLate(Spi.SfdpLate);
    M->SpiPart->setSfdpTableAddress(Spi.SfdpTableAddress);
    M->SpiPart->setWriteProtectPin(Spi.HardwareWriteProtect);
    M->SpiPart->setStaysBusy(Spi.PartStaysBusy);
    M->SpiPart->setCellFaults(Config_.CellFaults);
    M->SpiPart->setJournal(Config_.PowerCutAt.has_value());
    M->SpiPart->powerUp(Spi.Status);
    M->Spi = std::make_unique<sim::SpiController>(*M->SpiPart, M->WriteProtect);
    M->Spi->setNeverDone(Spi.ControllerNeverDone);
    M->TopSwap.set(Spi.TopSwap);
    M->Bus.claimMemory(SpiRegisterBase, SpiController::RegisterSize, M->Spi->registers(), "SPI controller");
    M->Bus.claimMemory(FlashWindowBase, FlashWindowSize, M->Spi->window(FlashWindowBase), "flash window");
    M->Bus.claimMemory(TopSwap::Address, TopSwap::Size, M->TopSwap, "top-swap");
  } else if (Config_.Parallel) {
    // The parallel part answers the window; the SPI controller has nothing on its chip select.
    const ParallelBoardConfig &P = *Config_.Parallel;
    M->Parallel = makeParallelPart(*findParallelPart(P.Chip), P.ByteMode, P.PowerUpLocked);
    M->Parallel->load(P.Array);
    M->Parallel->setFault(P.Fault);
    M->Parallel->setCellFaults(Config_.CellFaults);
    if (auto *Intel = dynamic_cast<sim::IntelPart *>(M->Parallel.get())) Intel->setReadyLowBits(P.ReadyLowBits);
    M->Parallel->setWriteProtect(&M->WriteProtect);
    M->ParallelWindow = std::make_unique<sim::ParallelWindow>(*M->Parallel, FlashWindowBase, FlashWindowSize);
    M->SpiPart = std::make_unique<sim::SpiPart>(noSpiPart());
    M->Spi = std::make_unique<sim::SpiController>(*M->SpiPart, M->WriteProtect);
    M->Bus.claimMemory(SpiRegisterBase, SpiController::RegisterSize, M->Spi->registers(), "SPI controller");
    M->Bus.claimMemory(FlashWindowBase, FlashWindowSize, *M->ParallelWindow, "flash window");
  } else {
    // The flash sits on another bus; the PCH's SPI controller is still there, with nothing on
    // its chip select, so a driver that asks it for a part gets no answer.
    M->SpiPart = std::make_unique<sim::SpiPart>(noSpiPart());
    M->Spi = std::make_unique<sim::SpiController>(*M->SpiPart, M->WriteProtect);
    M->Bus.claimMemory(SpiRegisterBase, SpiController::RegisterSize, M->Spi->registers(), "SPI controller");
    M->Bus.claimMemory(FlashWindowBase, FlashWindowSize, M->Window, "flash window");
  }
  M->Bus.claimIo(0x70, 2, M->Cmos, "CMOS");
  M->Bus.claimIo(0xCF8, 8, M->Pci, "PCI configuration");
  M->Bus.claimIo(0x1808, 4, M->Timer, "ACPI PM timer");
  M->Timer.setAbsent(Config_.PmTimerAbsent);
  M->Bus.claimIo(0x300, 4, M->Diag, "diagnostic port");
  M->Pci.setInitialBiosControl(Config_.BiosControl, Config_.BiosControlHigh);
  M->Pci.setSmmAllowsBiosWrite(Config_.SmmAllowsBiosWrite);
  for (const auto &[Byte, Value] : Config_.Cmos) {
    if (Byte >= Cmos::ByteCount) {
      char Text[128];
      std::snprintf(Text, sizeof(Text),
                    "board: CMOS byte 0x%02X does not exist: the standard bank holds bytes 0-0x7F", Byte);
      Report.Faults.push_back(Text);
      continue;
    }
    M->Cmos.set(Byte, Value);
  }
  for (const auto &[Index, Value] : Config_.Msrs) {
    M->Bus.setMsr(Index, Value);
  }
  FirmwareConfig FirmwareSettings = Config_.Firmware;
  if (Config_.ProtectedUpdate) {
    auto Msr = [&](uint32_t Index) { return Config_.Msrs.count(Index) != 0 ? Config_.Msrs.at(Index) : 0; };
    M->Bus.setMsr(0xCE, Msr(0xCE) | ProtectedUpdateMsrPresent);
    M->Bus.setMsr(0x110, Msr(0x110) | ProtectedUpdateCapable);
    if (FirmwareSettings.smm == SmmMode::None) FirmwareSettings.smm = SmmMode::Outside;
    FirmwareSettings.smstOutsideSmm = true;
    const SpiPartRow &Row = Config_.Spi ? *findSpiPart(Config_.Spi->Chip) : noSpiPart();
    M->SmmFlash = std::make_unique<SmmSpiFlash>(M->Bus, *M->Spi, M->Pci, Row);
    M->Protection = std::make_unique<FlashProtectionService>(*M->SmmFlash, Config_.ProtectedUpdate->Execute);
    Machine *Mp = M.get();
    M->SmmFlash->setAccessGate([Mp] { return SmmAccess(*Mp); });
    M->Protection->setPowerLost([Mp] { LeaveOnPowerLoss(*Mp); });
  }

  // The firmware reads its volumes from the window as it stands; on the SPI board the view
  // follows the part whenever its array changed.
  uint64_t ShownGeneration = M->SpiPart ? M->SpiPart->generation() : 0;
  uint64_t ShownParallel = M->Parallel ? M->Parallel->generation() : 0;
  Firmware Fw(FirmwareSettings, [this, &M, &ShownGeneration, &ShownParallel]() {
    if (M->Parallel && M->Parallel->generation() != ShownParallel) {
      ShownParallel = M->Parallel->generation();
      Config_.Flash = parallelWindowView(M->Parallel->contents(), FlashWindowSize);
    }
    if (M->SpiPart && M->SpiPart->generation() != ShownGeneration) {
      ShownGeneration = M->SpiPart->generation();
      Config_.Flash = image::windowViewOf(M->SpiPart->contents(), FlashWindowSize);
    }
    return std::span<const uint8_t>(Config_.Flash);
  });
  LogoHook Hook(Config_.Hook);
  if (Hook.Present()) {
    Fw.installProtocol(LogoHookProtocolGuid, Hook.Interface());
  }
  if (M->Protection && Config_.ProtectedUpdate->Service) {
    Fw.installSmmProtocol(FlashProtectionGuid, M->Protection->interface());
  }
  Protection_ = M->Protection.get();

  std::string Path = Config_.DriverPath.empty() ? DefaultDriverPath() : Config_.DriverPath;
  std::unique_ptr<DriverImage> Image = DriverImage::Load(Path, &Report.LoadError);
  if (Image) {
    auto *Door = Image->Get<SimDoorOps>(SIM_DOOR_SYMBOL);
    using EntryPoint = EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);
    auto Entry = reinterpret_cast<EntryPoint>(Image->Symbol("_ModuleEntryPoint"));
    if (Door == nullptr || Entry == nullptr) {
      Report.LoadError = "driver image " + Path + " has no entry point or no hardware door";
    } else {
      *Door = SimDoorOps{M.get(),     DoorMemRead, DoorMemWrite,  DoorIoRead,
                         DoorIoWrite, DoorReadMsr, DoorReadFlags, DoorSetInterruptFlag};
      M->Budget = Config_.AccessBudget;
      M->CutAt = Config_.PowerCutAt.value_or(0);
      if (Config_.AccessProgress) M->Progress = &Config_.AccessProgress;
      bool Started = Guarded(*M, Report, "_ModuleEntryPoint",
                             [&] { Report.EntryStatus = Entry(Fw.imageHandle(), Fw.systemTable()); });
      if (Started && Config_.ProtectedUpdate && Config_.ProtectedUpdate->BootServicesEnded) {
        Fw.endBootServices();
      }
      if (Started && AfterEntry) {
        Started = Guarded(*M, Report, "the scenario's driver calls", [&] { AfterEntry(*Image, Fw); });
      }
      if (Started) {
        PlayLogoConsumer(*M, Fw, Hook, Config_, *Image, Report);
      }

      if (auto *Rows = Image->Get<uint32_t>("LogoRowCount")) Report.LogoRowCount = *Rows;
      if (auto *P = Image->Get<void *>("FlashSmst")) Report.FlashSmstSet = *P != nullptr;
      if (auto *P = Image->Get<void *>("Smst")) Report.SmstSet = *P != nullptr;
      if (auto *P = Image->Get<void *>("FlashProtectionService")) Report.FlashProtectionServiceSet = *P != nullptr;
      if (auto *P = Image->Get<void *>("RoutedFlashPart")) Report.RoutedFlashPartSet = *P != nullptr;
      if (auto *P = Image->Get<void *>("CurrentFlashPart")) {
        Report.ProtectedUpdateSelected = *P != nullptr && *P == Image->Symbol("ProtectedUpdatePart");
      }
      if (auto *P = Image->Get<void *>("RuntimeServices")) {
        Report.RuntimeServicesFromSmm = *P != nullptr && *P != Fw.systemTable()->RuntimeServices;
      }
      if (auto *Table = Image->Get<uint8_t>("LogoTable")) {
        constexpr size_t RowSize = 41;
        for (size_t Row = 0; Row < 6; ++Row) Report.LogoTableEnabled.push_back(Table[Row * RowSize + RowSize - 1]);
      }
      if (auto *Name = Image->Get<char>("PartNameBuffer")) {
        constexpr size_t NameBufferSize = 48;  // the characters without a terminator, zero-filled
        Report.SpiPartName.assign(Name, strnlen(Name, NameBufferSize));
      }
      if (auto *Id = Image->Get<uint32_t>("SpiJedecId")) Report.SpiJedecId = *Id;
      if (auto *Size = Image->Get<uint32_t>("SpiFlashSize")) Report.SpiFlashSize = *Size;
    }
    Image.reset();
  }

  Report.Installations = Fw.installations();
  Report.ServiceCalls = Fw.calls();
  Report.HookCalls = Hook.Calls();
  Report.Pool = Fw.audit();
  Report.Trace = M->Bus.trace();
  Report.RefusedFlashWrites = M->WriteProtect.refusals();
  if (M->Protection) {
    Report.ProtectionCalls = M->Protection->calls();
    for (const std::string &Fault : M->Protection->faults()) {
      Report.Faults.push_back("flash protection service: " + Fault);
    }
  }
  Protection_ = nullptr;
  for (const std::string &Fault : M->Bus.faults()) Report.Faults.push_back(Fault);
  for (const std::string &Fault : Fw.faults()) Report.Faults.push_back("firmware: " + Fault);
  Report.DurationNs = M->Bus.clock().nowNs();
  Report.Accesses = M->Accesses;
  Report.PowerCut = M->Cut;
  Report.PowerCutInSmm = M->CutInSmm;
  Report.SmmRuns = M->SmmRuns;
  Report.PowerCutNs = M->CutNs;
  Report.NmiMasked = M->Cmos.nmiMasked();
  if (M->Spi) {
    Report.SpiCycles = M->Spi->cycles();
    Report.SpiCommands = M->Spi->commands();
    Report.Vscc0 = M->Spi->vscc0();
    Report.Vscc1 = M->Spi->vscc1();
  }
  if (Config_.Spi) {
    // Power stays on after the driver's last access: an operation in flight completes, unless
    // power failed.
    if (M->Cut) {
      M->SpiPart->powerCut(M->CutNs, Config_.PowerCutSeed);
    } else {
      M->SpiPart->finishOperation();
    }
    Config_.Spi->Device = M->SpiPart->contents();
    Config_.Spi->Status = M->SpiPart->nonvolatileStatus();
    Config_.Flash = image::windowViewOf(Config_.Spi->Device, FlashWindowSize);
    ShownWindow_ = Config_.Flash;
  }
  if (Config_.Parallel) {
    if (M->Cut) {
      M->Parallel->powerCut(M->CutNs, Config_.PowerCutSeed);
    } else {
      M->Parallel->finishOperation();
    }
    Config_.Parallel->Array = M->Parallel->contents();
    Config_.Flash = parallelWindowView(Config_.Parallel->Array, FlashWindowSize);
    ShownWindow_ = Config_.Flash;
  }
  return Report;
}

}  // namespace sim
