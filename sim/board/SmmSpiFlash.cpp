/*
 * Erases and programs the board's SPI flash by driving the controller's registers over the
 * simulated bus. A request is first turned into a linear flash address; a Session then opens BIOS
 * control, the shared cycle() runs each flash operation, and the Session puts the registers back.
 * Error codes travel up through the helpers and stop the remaining steps, while a power failure
 * travels as an exception that skips the restoring. Register and port accesses go through four
 * small wrappers, so the power gate is asked before each of them.
 */
#include "board/SmmSpiFlash.h"

#include <algorithm>
#include <vector>

#include "flash/SpiPart.h"

namespace sim {

namespace {

constexpr uint64_t Hsfs = SpiController::RegisterBase + 0x04;
constexpr uint64_t Hsfc = SpiController::RegisterBase + 0x06;
constexpr uint64_t Faddr = SpiController::RegisterBase + 0x08;
constexpr uint64_t Fdata = SpiController::RegisterBase + 0x10;
constexpr uint64_t Vscc0 = SpiController::RegisterBase + 0xC4;
// The done, error and access-error bits are cleared by writing 1 to them, so one write of all
// three resets the status.
constexpr uint16_t HsfsDone = 0x0001, HsfsError = 0x0002, HsfsAccessError = 0x0004, HsfsInProgress = 0x0020;
constexpr uint16_t HsfcGo = 0x0001;
constexpr uint8_t CycleRead = 0, CycleWrite = 2, CycleErase4K = 3, CycleErase64K = 4, CycleWriteStatus = 7,
                  CycleReadStatus = 8;
// The data registers hold 64 bytes, which bounds what one read or write cycle can carry.
constexpr uint32_t DataBytes = 64;
constexpr uint32_t BiosControl = PciConfig::addressOf(PciConfig::SpiBus, PciConfig::SpiDevice,
                                                      PciConfig::SpiFunction, PciConfig::BiosControlOffset);
// Configuration data appears in a four-byte window, so a byte access adds the low two bits of the
// register's offset: 0xDC uses the first byte of the window.
constexpr uint16_t BiosControlLane = PciConfig::DataPort + (PciConfig::BiosControlOffset & 3);

}  // namespace

// What the handler changes for a request and puts back when it is done. The putting back is
// end(), not the destructor: a request the power cut short puts nothing back, and no access may
// be tried while an exception unwinds.
class SmmSpiFlash::Session {
 public:
  explicit Session(SmmSpiFlash &F) : F_(F), Trace_(F.Bus_.traceEnabled()), Allows_(F.Pci_.smmAllowsBiosWrite()) {
    F_.Bus_.setTraceEnabled(false);
    // Requests made between two account() calls share one range, so only the first of them notes
    // where the controller's cycle list stood.
    if (!F_.Working_) {
      F_.Working_ = true;
      F_.FirstCycle_ = F_.Spi_.cycles().size();
    }
  }
  // The old configuration address is read before it is replaced, and SMM's permission is granted
  // before the enable bit is written, because the lock judges that write as it arrives.
  void begin() {
    Address_ = F_.ioIn(PciConfig::AddressPort, 4);
    F_.ioOut(PciConfig::AddressPort, 4, BiosControl);
    Control_ = static_cast<uint8_t>(F_.ioIn(BiosControlLane, 1));
    F_.Pci_.setSmmAllowsBiosWrite(true);
    F_.ioOut(BiosControlLane, 1, Control_ | PciConfig::BiosWriteEnable);
    Vscc_ = static_cast<uint32_t>(F_.memRead(Vscc0, 4));
    F_.memWrite(Vscc0, 4, F_.vscc());
  }
  // BIOS control is written while its address is selected and SMM's permission still holds; only
  // then are the permission and the caller's configuration address put back.
  void end() {
    F_.memWrite(Vscc0, 4, Vscc_);
    F_.ioOut(PciConfig::AddressPort, 4, BiosControl);
    F_.ioOut(BiosControlLane, 1, Control_);
    F_.Pci_.setSmmAllowsBiosWrite(Allows_);
    F_.ioOut(PciConfig::AddressPort, 4, Address_);
  }
  ~Session() { F_.Bus_.setTraceEnabled(Trace_); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

 private:
  SmmSpiFlash &F_;
  bool Trace_;
  bool Allows_;
  uint32_t Address_ = 0;
  uint8_t Control_ = 0;
  uint32_t Vscc_ = 0;
};

SmmSpiFlash::SmmSpiFlash(Bus &B, SpiController &Spi, PciConfig &Pci, const SpiPartRow &Part)
    : Bus_(B), Spi_(Spi), Pci_(Pci), Part_(Part) {}

// Throws before the access is made, so a cut leaves the hardware exactly as the previous access
// left it.
void SmmSpiFlash::powered() {
  if (Gate_ && !Gate_()) throw FlashProtectionService::PowerLost{};
}

uint64_t SmmSpiFlash::memRead(uint64_t Address, unsigned Width) {
  powered();
  return Bus_.memRead(Address, Width);
}

void SmmSpiFlash::memWrite(uint64_t Address, unsigned Width, uint64_t Value) {
  powered();
  Bus_.memWrite(Address, Width, Value);
}

uint32_t SmmSpiFlash::ioIn(uint16_t Port, unsigned Width) {
  powered();
  return Bus_.ioIn(Port, Width);
}

void SmmSpiFlash::ioOut(uint16_t Port, unsigned Width, uint32_t Value) {
  powered();
  Bus_.ioOut(Port, Width, Value);
}

bool SmmSpiFlash::linear(uint64_t Offset, uint64_t Length, uint32_t *Address) const {
  const uint64_t WindowSize = FlashProtectionService::WindowSize;
  if (Length == 0 || Offset >= WindowSize || Length > WindowSize - Offset) return false;
  uint64_t FromTop = WindowSize - Offset;  // bytes from Offset to 4 GiB
  // The region's top is aligned with the window's top. With a region of 0x300000-0x7FFFFF, an
  // offset 0x1000 bytes below the window's end gives 0x800000 - 0x1000 = 0x7FF000.
  uint64_t BiosSize = uint64_t{Spi_.biosLimit()} - Spi_.biosBase() + 1;
  if (FromTop > BiosSize) return false;
  *Address = static_cast<uint32_t>(uint64_t{Spi_.biosLimit()} + 1 - FromTop);
  return true;
}

// Bit 0 marks a 4 KiB erase, and eraseUnit() tests it to choose its path. A page-program part with
// 4 KiB erase opcode 0x20 and no EWSR gives 0x2000 | 0x01 | 0x04 = 0x2005.
uint32_t SmmSpiFlash::vscc() const {
  uint32_t Value = 0;
  for (unsigned I = 0; I < Part_.EraseCount; ++I) {
    if (Part_.Erases[I].Size == 0x1000) Value |= 0x01 | uint32_t{Part_.Erases[I].Opcode} << 8;
  }
  if (Part_.PageSize > 1) Value |= 0x04;
  if (Part_.StatusEnables == StatusEnableEwsr) Value |= 0x08;
  return Value;
}

// Count must be 1 to 64, as the register holds it less one. A caller that sends data fills Fdata
// beforehand; one that reads takes it from there afterwards.
EFI_STATUS SmmSpiFlash::cycle(uint8_t Type, uint32_t Address, uint32_t Count) {
  uint64_t Start = Bus_.clock().nowNs();
  while ((memRead(Hsfs, 2) & HsfsInProgress) != 0) {
    if (Bus_.clock().nowNs() - Start > CycleLimitNs) return EFI_TIMEOUT;
    Bus_.clock().advance(PollIntervalNs);
  }
  // Old result bits must go before the start, or the final test could read the previous cycle's
  // outcome.
  memWrite(Hsfs, 2, HsfsDone | HsfsError | HsfsAccessError);
  memWrite(Faddr, 4, Address);
  // The go bit starts the cycle, so the address has to be in place already. A 64-byte write gives
  // 2 << 1 | 63 << 8 | 1 = 0x3F05.
  memWrite(Hsfc, 2, static_cast<uint16_t>(Type << 1 | (Count - 1) << 8 | HsfcGo));
  uint16_t Status = 0;
  Start = Bus_.clock().nowNs();
  while (((Status = static_cast<uint16_t>(memRead(Hsfs, 2))) & HsfsInProgress) != 0) {
    if (Bus_.clock().nowNs() - Start > CycleLimitNs) return EFI_TIMEOUT;
    Bus_.clock().advance(CyclePollNs);
  }
  memWrite(Hsfs, 2, HsfsDone | HsfsError | HsfsAccessError);
  return (Status & HsfsError) != 0 || (Status & HsfsDone) == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS SmmSpiFlash::readStatus(uint8_t *Status) {
  EFI_STATUS Result = cycle(CycleReadStatus, 0, 1);
  *Status = static_cast<uint8_t>(memRead(Fdata, 1));
  return Result;
}

// Success of a cycle means only that the command was sent; the part may still be busy inside. The
// busy bit is tested before the time limit, so a part found ready succeeds even when the limit has
// passed.
EFI_STATUS SmmSpiFlash::waitReady() {
  uint64_t Start = Bus_.clock().nowNs();
  for (;;) {
    uint8_t Status = 0;
    EFI_STATUS Result = readStatus(&Status);
    if (EFI_ERROR(Result)) return Result;
    if ((Status & SpiPart::StatusBusy) == 0) return EFI_SUCCESS;
    if (Bus_.clock().nowNs() - Start > ReadyLimitNs) return EFI_TIMEOUT;
    Bus_.clock().advance(PollIntervalNs);
  }
}

EFI_STATUS SmmSpiFlash::unprotect() {
  uint8_t Status = 0;
  EFI_STATUS Result = readStatus(&Status);
  if (EFI_ERROR(Result)) return Result;
  if ((Status & Part_.BlockProtectBits) == 0) return EFI_SUCCESS;
  memWrite(Fdata, 1, 0);
  Result = cycle(CycleWriteStatus, 0, 1);
  if (EFI_ERROR(Result)) return Result;
  Result = waitReady();
  if (EFI_ERROR(Result)) return Result;
  // Read back, because a part whose protection is locked can accept the status write and still
  // keep its bits.
  Result = readStatus(&Status);
  if (EFI_ERROR(Result)) return Result;
  return (Status & Part_.BlockProtectBits) != 0 ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
}

EFI_STATUS SmmSpiFlash::program(uint32_t Address, std::span<const uint8_t> Bytes) {
  while (!Bytes.empty()) {
    uint32_t Count = std::min<uint32_t>(DataBytes, static_cast<uint32_t>(Bytes.size()));
    // Page-program parts wrap inside the page, so a chunk stops at its end. With 256-byte pages,
    // 100 bytes at 0x10F0 go out as 16 at 0x10F0, 64 at 0x1100 and 20 at 0x1140.
    if (Part_.PageSize > 1) Count = std::min(Count, Part_.PageSize - Address % Part_.PageSize);
    for (uint32_t I = 0; I < Count; ++I) memWrite(Fdata + I, 1, Bytes[I]);
    EFI_STATUS Result = cycle(CycleWrite, Address, Count);
    if (EFI_ERROR(Result)) return Result;
    Result = waitReady();
    if (EFI_ERROR(Result)) return Result;
    Address += Count;
    Bytes = Bytes.subspan(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SmmSpiFlash::eraseUnit(uint32_t Block) {
  if ((vscc() & 0x01) != 0) {
    EFI_STATUS Result = cycle(CycleErase4K, Block, 1);
    return EFI_ERROR(Result) ? Result : waitReady();
  }
  // The part erases more than the block: keep the rest of its erase unit.
  uint32_t Unit = 0;
  for (unsigned I = 0; I < Part_.EraseCount; ++I) {
    if (Unit == 0 || Part_.Erases[I].Size < Unit) Unit = Part_.Erases[I].Size;
  }
  if (Unit == 0) return EFI_UNSUPPORTED;
  // The mask relies on the unit being a power of two. For a 64 KiB unit, block 0x7F3000 gives
  // First 0x7F0000, and the block sits at 0x3000 in Kept.
  uint32_t First = Block & ~(Unit - 1);
  std::vector<uint8_t> Kept(Unit);
  // The whole unit is saved before anything is erased, so a failed read returns with the flash
  // contents untouched.
  for (uint32_t At = 0; At < Unit; At += DataBytes) {
    EFI_STATUS Result = cycle(CycleRead, First + At, DataBytes);
    if (EFI_ERROR(Result)) return Result;
    for (uint32_t I = 0; I < DataBytes; ++I) Kept[At + I] = static_cast<uint8_t>(memRead(Fdata + I, 1));
  }
  std::fill_n(Kept.begin() + (Block - First), 0x1000, 0xFF);
  EFI_STATUS Result = cycle(CycleErase64K, First, 1);
  if (!EFI_ERROR(Result)) Result = waitReady();
  for (uint32_t At = 0; !EFI_ERROR(Result) && At < Unit; At += DataBytes) {
    std::span<const uint8_t> Chunk(Kept.data() + At, DataBytes);
    // Erased bytes already read 0xFF, so such a chunk needs no write; the requested block, filled
    // with 0xFF above, is skipped this way.
    if (std::all_of(Chunk.begin(), Chunk.end(), [](uint8_t B) { return B == 0xFF; })) continue;
    Result = program(First + At, Chunk);
  }
  return Result;
}

EFI_STATUS SmmSpiFlash::eraseBlock(uint64_t Offset) {
  uint32_t Block = 0;
  // Checked before the Session exists, so a refused request neither touches a register nor opens a
  // range for account().
  if (!linear(Offset, FlashProtectionService::BlockSize, &Block)) return EFI_INVALID_PARAMETER;
  Session S(*this);
  S.begin();
  EFI_STATUS Result = unprotect();
  if (!EFI_ERROR(Result)) Result = eraseUnit(Block);
  S.end();
  return Result;
}

EFI_STATUS SmmSpiFlash::write(uint64_t Offset, std::span<const uint8_t> Bytes) {
  uint32_t Address = 0;
  if (!linear(Offset, Bytes.size(), &Address)) return EFI_INVALID_PARAMETER;
  Session S(*this);
  S.begin();
  // A failure here or in program() still reaches end(), which restores the registers; only an
  // exception bypasses it.
  EFI_STATUS Result = unprotect();
  if (!EFI_ERROR(Result)) Result = program(Address, Bytes);
  S.end();
  return Result;
}

// The range is inclusive: a first cycle of 12 and a list now 31 long give "SPI cycles 12-30".
// Asking also closes the range, and the text is empty when no cycle ran.
std::string SmmSpiFlash::account() {
  size_t End = Spi_.cycles().size();
  std::string Text;
  if (Working_ && End > FirstCycle_)
    Text = "SPI cycles " + std::to_string(FirstCycle_) + "-" + std::to_string(End - 1);
  Working_ = false;
  return Text;
}

}  // namespace sim
