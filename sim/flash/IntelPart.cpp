/*
 * Models the chip as a state machine driven by bus cycles. write decodes a cycle according to the
 * current mode, start launches an erase or program, and read returns array, identifier or status
 * words. Time comes from the caller's NowNs: read, write, busy and status first call settle, which
 * completes an operation whose end has passed. An operation that runs its course therefore changes
 * the array in complete, not in start. Snapshots cover State_, while fault and board settings stay
 * with the object.
 */
#include "flash/IntelPart.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t CmdReadArray = 0xFF;
constexpr uint8_t CmdReadId = 0x90;
constexpr uint8_t CmdReadStatus = 0x70;
constexpr uint8_t CmdClearStatus = 0x50;
constexpr uint8_t CmdEraseSetup = 0x20;
constexpr uint8_t CmdConfirm = 0xD0;
constexpr uint8_t CmdProgramSetup = 0x40;
constexpr uint8_t CmdProgramSetupAlternate = 0x10;
constexpr uint8_t CmdLockSetup = 0x60;
constexpr uint8_t CmdLock = 0x01;

constexpr uint8_t StickyBits = 0x3A;  // bits 5, 4, 3, 1

}  // namespace

IntelPart::IntelPart(const ParallelPartRow &Row, bool PowerUpLocked)
    : ParallelPart(Row), PowerUpLocked_(PowerUpLocked) {
  State_.Array.assign(Row.Size, 0xFF);
  size_t Blocks = 0;
  for (uint8_t I = 0; I < Row.RunCount; ++I) Blocks += Row.Sectors[I].Count;
  // The flags must be sized before powerUp, which fills the existing entries without adding any.
  State_.Locked.assign(Blocks, false);
  powerUp();
}

// Counts blocks across the runs of equal size. With four 32 KiB blocks followed by 128 KiB ones,
// address 0x30000 lies past the first run's end at 0x20000, so the index is 4 + 0x10000 / 0x20000
// = 4. An address beyond the map gives the last block.
size_t IntelPart::blockIndex(uint32_t Address) const {
  uint32_t Base = 0;
  size_t Index = 0;
  for (uint8_t I = 0; I < Row_->RunCount; ++I) {
    uint64_t End = uint64_t{Base} + uint64_t{Row_->Sectors[I].Size} * Row_->Sectors[I].Count;
    if (Address < End) return Index + (Address - Base) / Row_->Sectors[I].Size;
    Index += Row_->Sectors[I].Count;
    Base = static_cast<uint32_t>(End);
  }
  return State_.Locked.size() - 1;
}

// The array is kept, as a power cycle does not change cells. The Op fields may stay stale, since
// they are read while Busy is set.
void IntelPart::powerUp() {
  State_.Now = Mode::ReadArray;
  State_.Status = StatusReady;
  State_.Busy = false;
  State_.Erasing = false;
  std::fill(State_.Locked.begin(), State_.Locked.end(), PowerUpLocked_);
}

uint8_t IntelPart::composedStatus() const {
  // Bit 7 comes from Busy, not from the stored Status. An erase error on a ready part with low
  // bits 0x04 reads 0xA4; while busy the same state reads 0x20.
  return static_cast<uint8_t>((State_.Status & StickyBits) | (State_.Busy ? 0 : StatusReady | ReadyLowBits_));
}

void IntelPart::complete() {
  State_.Busy = false;
  // Returns before the array is touched, so changed() is not needed.
  if (Fault_ == ParallelFault::Fails) {
    State_.Status |= State_.Erasing ? StatusEraseError : StatusProgramError;
    return;
  }
  bool Short = false;
  std::vector<uint8_t> After =
      operationResult(State_.Array, State_.Erasing, State_.OpAddress, State_.OpLength, State_.OpData, &Short);
  std::copy(After.begin(), After.end(), State_.Array.begin() + State_.OpAddress);
  if (Short) State_.Status |= State_.Erasing ? StatusEraseError : StatusProgramError;
  changed();
}

// Does not settle first, so an operation whose end passed unnoticed still goes to cutOperation,
// with its start and end times. powerUp must follow, because it clears Busy. Under either Fails or
// StaysBusy the array stays as it was.
void IntelPart::powerCut(uint64_t NowNs, uint64_t Seed) {
  if (State_.Busy && Fault_ == ParallelFault::None) {
    cutOperation(State_.Array, State_.Erasing, State_.OpAddress, State_.OpLength, State_.OpData, State_.StartNs,
                 State_.BusyUntilNs, NowNs, Seed);
    changed();
  }
  powerUp();
}

void IntelPart::settle(uint64_t NowNs) {
  if (State_.Busy && Fault_ != ParallelFault::StaysBusy && NowNs >= State_.BusyUntilNs) complete();
}

bool IntelPart::busy(uint64_t NowNs) {
  settle(NowNs);
  return State_.Busy;
}

uint8_t IntelPart::status(uint64_t NowNs) {
  settle(NowNs);
  return composedStatus();
}

// Completes at once whatever the time, except under StaysBusy, where the part remains busy.
void IntelPart::finishOperation() {
  if (State_.Busy && Fault_ != ParallelFault::StaysBusy) complete();
}

uint16_t IntelPart::wordAt(uint32_t Word) {
  if (State_.Busy) return composedStatus();
  switch (State_.Now) {
    case Mode::ReadArray:
      return static_cast<uint16_t>(State_.Array[Word] | State_.Array[Word + 1] << 8);
    case Mode::ReadId:
      // Word is a byte address, so the shift gives the word index: 0x20004 becomes 0x10002, whose
      // low byte 2 selects the lock state of the block holding 0x20004.
      switch ((Word >> 1) & 0xFF) {
        case 0:
          return Row_->Manufacturer;
        case 1:
          return Row_->Device;
        case 2:
          return locked(Word) ? 1 : 0;
        default:
          return 0;
      }
    default:
      return composedStatus();
  }
}

uint64_t IntelPart::read(uint32_t Address, unsigned Width, uint64_t NowNs) {
  settle(NowNs);
  uint64_t Value = 0;
  uint32_t Word = 0;
  uint16_t Lanes = 0;
  for (unsigned Lane = 0; Lane < Width; ++Lane) {
    uint32_t At = Address + Lane;
    // Fetches each aligned word once. Four bytes from address 1 use words 0, 2 and 4. Lane 0 must
    // always fetch, because Word starts at 0 and would falsely match an access to the first word.
    if (Lane == 0 || (At & ~uint32_t{1}) != Word) {
      Word = At & ~uint32_t{1};
      Lanes = wordAt(Word);
    }
    Value |= uint64_t{static_cast<uint8_t>((At & 1) != 0 ? Lanes >> 8 : Lanes)} << (8 * Lane);
  }
  return Value;
}

void IntelPart::start(bool Erase, uint32_t Address, uint32_t Length, uint16_t Data, uint64_t NowNs,
                      uint64_t DurationNs) {
  // The lock is tested before the BIOS protection, so a locked block leaves error bits and status
  // mode, while a refusal by admits sets no status bit.
  if (State_.Locked[blockIndex(Address)]) {
    noteRefused(Erase ? BiosWriteProtect::Access::Erase : BiosWriteProtect::Access::Write, Address, "block locked");
    State_.Status |= StatusLocked | (Erase ? StatusEraseError : StatusProgramError);
    State_.Now = Mode::ReadStatus;
    return;
  }
  if (!admits(Erase ? BiosWriteProtect::Access::Erase : BiosWriteProtect::Access::Write, Address, Length)) {
    State_.Now = Mode::ReadArray;
    return;
  }
  State_.Now = Mode::ReadStatus;
  State_.Busy = true;
  State_.Erasing = Erase;
  State_.OpAddress = Address;
  State_.OpLength = Length;
  State_.OpData = Data;
  State_.BusyUntilNs = NowNs + DurationNs;
  State_.StartNs = NowNs;
}

void IntelPart::write(uint32_t Address, unsigned Width, uint64_t Value, uint64_t NowNs) {
  settle(NowNs);
  uint16_t Word = 0;
  if (Width == 2 && (Address & 1) == 0) {
    Word = static_cast<uint16_t>(Value);
  } else if (Width == 1) {
    // The lane the byte does not drive reads high.
    Word = (Address & 1) == 0 ? static_cast<uint16_t>(0xFF00 | (Value & 0xFF))
                              : static_cast<uint16_t>((Value & 0xFF) << 8 | 0xFF);
    Address &= ~uint32_t{1};
  } else {
    return;  // not a cycle the part decodes
  }
  // A byte written to an odd address leaves 0xFF in the low lane, so 0x90 sent there becomes
  // 0x90FF and decodes as read array.
  const uint8_t Cmd = static_cast<uint8_t>(Word);
  if (State_.Busy) {
    if (Cmd == CmdReadStatus) State_.Now = Mode::ReadStatus;
    return;
  }
  // A pending setup takes the next cycle whole, so a data word of 0x00FF is programmed and not
  // taken as read array.
  switch (State_.Now) {
    case Mode::ProgramSetup:
      start(false, Address, 2, Word, NowNs, Row_->ProgramNs);
      return;
    case Mode::EraseSetup:
      if (Cmd == CmdConfirm) {
        ParallelSector Block = Row_->sectorAt(Address);
        start(true, Block.Base, Block.Size, 0xFFFF, NowNs, Row_->eraseTime(Block.Size));
      } else {
        State_.Status |= StatusEraseError | StatusProgramError;  // command sequence error
        State_.Now = Mode::ReadStatus;
      }
      return;
    case Mode::LockSetup:
      if (Cmd == CmdConfirm || Cmd == CmdLock) {
        // Locking takes effect immediately, with no busy time.
        State_.Locked[blockIndex(Address)] = Cmd == CmdLock;
      } else {
        State_.Status |= StatusEraseError | StatusProgramError;
      }
      State_.Now = Mode::ReadStatus;
      return;
    default:
      break;
  }
  switch (Cmd) {
    case CmdReadArray:
      State_.Now = Mode::ReadArray;
      break;
    case CmdReadId:
      State_.Now = Mode::ReadId;
      break;
    case CmdReadStatus:
      State_.Now = Mode::ReadStatus;
      break;
    case CmdClearStatus:
      State_.Status &= static_cast<uint8_t>(~StickyBits);
      break;
    case CmdEraseSetup:
      State_.Now = Mode::EraseSetup;
      break;
    case CmdProgramSetup:
    case CmdProgramSetupAlternate:
      State_.Now = Mode::ProgramSetup;
      break;
    case CmdLockSetup:
      State_.Now = Mode::LockSetup;
      break;
    default:
      break;  // unknown: ignored
  }
}

// Replaces the cells alone; mode, locks and any running operation carry on.
void IntelPart::load(std::span<const uint8_t> Array) {
  checkLoad(Array);
  State_.Array.assign(Array.begin(), Array.end());
  changed();
}

// Brings back a running operation with its original times, so the caller's clock must match the
// snapshot.
void IntelPart::restore(const State &Saved) {
  State_ = Saved;
  changed();
}

}  // namespace sim
