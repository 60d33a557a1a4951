/*
 * Steps a flash command state machine one bus cycle at a time and models program and erase as
 * operations with an end time. No timer runs: read(), write() and busy() first call settle(),
 * which applies an operation whose time has passed. Writes are reduced to a data byte and a word
 * and go to cycle(), which ends a valid sequence in start(); reads then show status, id codes or
 * the array depending on the mode. All of this lives in State_, so a snapshot taken in
 * mid-sequence or mid-operation resumes there.
 */
#include "flash/AmdPart.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t CommandAddressMask = 0xFFF;  // address bits above are don't care in command cycles
constexpr uint32_t FirstUnlock = 0xAAA;
constexpr uint32_t SecondUnlockWord = 0x554;  // word 0x2AA
constexpr uint32_t SecondUnlockByte = 0x555;

constexpr uint8_t CmdUnlock1 = 0xAA;
constexpr uint8_t CmdUnlock2 = 0x55;
constexpr uint8_t CmdAutoselect = 0x90;
constexpr uint8_t CmdProgram = 0xA0;
constexpr uint8_t CmdReset = 0xF0;
constexpr uint8_t CmdEraseSetup = 0x80;
constexpr uint8_t CmdSectorErase = 0x30;
constexpr uint8_t CmdChipErase = 0x10;
constexpr uint8_t CmdBlockErase = 0x50;

}  // namespace

AmdPart::AmdPart(const ParallelPartRow &Row, bool WordMode) : ParallelPart(Row), WordMode_(WordMode) {
  State_.Array.assign(Row.Size, 0xFF);
  powerUp();
}

// Leaves the array and CellsFailed alone; the flag matters only in Busy mode, and start() clears
// it on entering that mode.
void AmdPart::powerUp() {
  State_.Now = Mode::Read;
  State_.Erasing = false;
  State_.BusyUntilNs = 0;
}

// Applies the result to the array exactly once. On a short result the mode stays Busy, and
// CellsFailed stops settle() from applying it again while status reads report DQ5.
void AmdPart::complete() {
  bool Short = false;
  std::vector<uint8_t> After =
      operationResult(State_.Array, State_.Erasing, State_.OpAddress, State_.OpLength, State_.OpData, &Short);
  std::copy(After.begin(), After.end(), State_.Array.begin() + State_.OpAddress);
  changed();
  if (Short && !State_.CellsFailed) {
    // The embedded algorithm runs out of time on cells that will not move: DQ5 until a reset.
    State_.CellsFailed = true;
    return;
  }
  State_.Now = Mode::Read;
  State_.Erasing = false;
  State_.CellsFailed = false;
}

// An operation started at 1000 ns for 500 ns is applied by the first access at 1500 ns or later.
// With a fault set it never completes here.
void AmdPart::settle(uint64_t NowNs) {
  if (State_.Now == Mode::Busy && Fault_ == ParallelFault::None && !State_.CellsFailed &&
      NowNs >= State_.BusyUntilNs)
    complete();
}

bool AmdPart::busy(uint64_t NowNs) {
  settle(NowNs);
  return State_.Now == Mode::Busy;
}

// Ends the operation without regard to time, clearing a cell failure too; a part with a fault set
// stays busy.
void AmdPart::finishOperation() {
  if (State_.Now == Mode::Busy && Fault_ == ParallelFault::None) {
    if (!State_.CellsFailed) complete();
    State_.Now = Mode::Read;
    State_.Erasing = false;
    State_.CellsFailed = false;
  }
}

// With a fault set or cells already failed, the array keeps its present contents and only the mode
// is reset.
void AmdPart::powerCut(uint64_t NowNs, uint64_t Seed) {
  if (State_.Now == Mode::Busy && Fault_ == ParallelFault::None && !State_.CellsFailed) {
    cutOperation(State_.Array, State_.Erasing, State_.OpAddress, State_.OpLength, State_.OpData, State_.StartNs,
                 State_.BusyUntilNs, NowNs, Seed);
    changed();
  }
  powerUp();
  State_.CellsFailed = false;
}

uint16_t AmdPart::idCode(uint32_t Index) const {
  switch (Index) {
    case 0x00:
      return Row_->Manufacturer;
    case 0x01:
      return Row_->Device;
    case 0x0E:
      return Row_->Device2;
    case 0x0F:
      return Row_->Device3;
    default:
      return 0;  // 0x02: the sector is not protected
  }
}

uint8_t AmdPart::idByte(uint32_t Address) const {
  // Word mode turns byte address 0x1C into index 0x0E; byte mode gets the same index from 0x1C
  // with an IdStride of 2.
  uint16_t Code = WordMode_ ? idCode((Address >> 1) & 0xFF) : idCode((Address & 0xFF) / Row_->IdStride);
  return WordMode_ && (Address & 1) != 0 ? static_cast<uint8_t>(Code >> 8) : static_cast<uint8_t>(Code);
}

// Reading status changes state: each call flips DQ6, so call it exactly once per modelled read
// cycle. Programming 0x3C with both toggles clear gives 0x84, then 0xC4, then 0x84 again.
uint8_t AmdPart::statusByte(uint32_t Address, uint64_t NowNs) {
  uint8_t S = 0;
  if (State_.Erasing) {
    S |= Dq3;
    // Subtracting after the lower-bound check avoids forming OpAddress + OpLength, which could
    // wrap in 32 bits.
    bool Inside = Address >= State_.OpAddress && Address - State_.OpAddress < State_.OpLength;
    if (Inside) {
      if (State_.Toggle2) S |= Dq2;
      State_.Toggle2 = !State_.Toggle2;
    } else {
      S |= Dq2;
    }
  } else {
    S |= static_cast<uint8_t>(~State_.OpData & Dq7);
    S |= Dq2;
  }
  if (State_.Toggle) S |= Dq6;
  State_.Toggle = !State_.Toggle;
  if ((Fault_ == ParallelFault::Fails || State_.CellsFailed) && NowNs >= State_.BusyUntilNs) S |= Dq5;
  return S;
}

uint8_t AmdPart::readByte(uint32_t Address, uint64_t NowNs) {
  switch (State_.Now) {
    case Mode::Busy:
      return statusByte(Address, NowNs);
    case Mode::Autoselect:
      return idByte(Address);
    default:
      return State_.Array[Address];
  }
}

uint64_t AmdPart::read(uint32_t Address, unsigned Width, uint64_t NowNs) {
  settle(NowNs);
  uint64_t Value = 0;
  // A 32-bit read while programming 0x3C can therefore return 0xC484C484: four status cycles,
  // which leave DQ6 where it began.
  if (!WordMode_) {
    // On eight data lines every byte is a read cycle of its own.
    for (unsigned Lane = 0; Lane < Width; ++Lane) Value |= uint64_t{readByte(Address + Lane, NowNs)} << (8 * Lane);
    return Value;
  }
  // Sixteen lines: one read cycle per word the access covers; a busy part puts its status on
  // DQ7-0 and 0 on DQ15-8.
  uint32_t Word = Address & ~uint32_t{1};
  uint16_t Lanes = 0;
  bool Have = false;
  for (unsigned Lane = 0; Lane < Width; ++Lane) {
    uint32_t At = Address + Lane;
    // Have forces the first fetch, as Word already equals the first word's address. Later lanes
    // reuse the fetched word, so DQ6 flips once per word: a 32-bit read at 0x101 touches words
    // 0x100, 0x102 and 0x104, three cycles.
    if (!Have || (At & ~uint32_t{1}) != Word) {
      Word = At & ~uint32_t{1};
      if (State_.Now == Mode::Busy) {
        Lanes = statusByte(Word, NowNs);
      } else if (State_.Now == Mode::Autoselect) {
        Lanes = static_cast<uint16_t>(idByte(Word) | idByte(Word + 1) << 8);
      } else {
        Lanes = static_cast<uint16_t>(State_.Array[Word] | State_.Array[Word + 1] << 8);
      }
      Have = true;
    }
    Value |= uint64_t{static_cast<uint8_t>((At & 1) != 0 ? Lanes >> 8 : Lanes)} << (8 * Lane);
  }
  return Value;
}

void AmdPart::write(uint32_t Address, unsigned Width, uint64_t Value, uint64_t NowNs) {
  settle(NowNs);
  bool Decoded = false;
  uint8_t Data = 0;
  uint16_t Word = 0;
  // Filling the undriven lane with ones also keeps a byte-wide program from altering its
  // neighbour, since programming only clears bits: 0x30 at 0x2001 becomes word 0x30FF at 0x2000.
  if (WordMode_) {
    if (Width == 2 && (Address & 1) == 0) {
      Word = static_cast<uint16_t>(Value);
      Decoded = true;
    } else if (Width == 1) {
      // The lane the byte does not drive reads high.
      Word = (Address & 1) == 0 ? static_cast<uint16_t>(0xFF00 | (Value & 0xFF))
                                : static_cast<uint16_t>((Value & 0xFF) << 8 | 0xFF);
      Address &= ~uint32_t{1};
      Decoded = true;
    }
    Data = static_cast<uint8_t>(Word);
  } else if (Width == 1) {
    Data = static_cast<uint8_t>(Value);
    Word = Data;
    Decoded = true;
  }
  // An undecoded access breaks a command sequence but must not disturb a running operation.
  if (!Decoded) {
    if (State_.Now != Mode::Busy) State_.Now = Mode::Read;
    return;
  }
  cycle(Address, Data, Word, NowNs);
}

void AmdPart::start(bool Erase, uint32_t Address, uint32_t Length, uint16_t Data, uint64_t NowNs,
                    uint64_t DurationNs) {
  // Permission is asked before any operation field changes. The mode is set explicitly on refusal
  // because a program arrives here still in ProgramData.
  if (!admits(Erase ? BiosWriteProtect::Access::Erase : BiosWriteProtect::Access::Write, Address, Length)) {
    State_.Now = Mode::Read;
    return;
  }
  State_.Now = Mode::Busy;
  State_.Erasing = Erase;
  State_.OpAddress = Address;
  State_.OpLength = Length;
  State_.OpData = Erase ? 0xFF : Data;
  State_.BusyUntilNs = NowNs + DurationNs;
  State_.StartNs = NowNs;
  State_.CellsFailed = false;
}

void AmdPart::cycle(uint32_t Address, uint8_t Data, uint16_t Word, uint64_t NowNs) {
  const uint32_t Low = Address & CommandAddressMask;
  const uint32_t SecondUnlock = WordMode_ ? SecondUnlockWord : SecondUnlockByte;
  // Being a reference, this changes the stored mode at once; the erase cases rely on that, setting
  // Read first and letting start() replace it with Busy.
  Mode &Now = State_.Now;
  switch (Now) {
    case Mode::Busy:
      // Only a reset after an exceeded time limit stops an embedded operation.
      if (Data == CmdReset && (Fault_ == ParallelFault::Fails || State_.CellsFailed) &&
          NowNs >= State_.BusyUntilNs) {
        // With the Fails setting the array is still untouched here; after a cell failure,
        // complete() has already stored what the cells reached.
        Now = Mode::Read;
        State_.Erasing = false;
        State_.CellsFailed = false;
      }
      return;
    case Mode::Read:
    case Mode::Autoselect:
      if (Data == CmdUnlock1 && Low == FirstUnlock) {
        Now = Mode::Unlocked1;
      } else {
        Now = Mode::Read;  // 0xF0, or a stray write: read mode
      }
      return;
    case Mode::Unlocked1:
      Now = Data == CmdUnlock2 && Low == SecondUnlock ? Mode::Unlocked2 : Mode::Read;
      return;
    case Mode::Unlocked2:
      Now = Mode::Read;
      if (Low != FirstUnlock) return;
      if (Data == CmdAutoselect) Now = Mode::Autoselect;
      if (Data == CmdProgram) Now = Mode::ProgramData;
      if (Data == CmdEraseSetup) Now = Mode::EraseSetup;
      return;
    // Whatever arrives now is data, even 0xF0 or 0xAA, so a reset cannot cancel the sequence at
    // this point.
    case Mode::ProgramData:
      if (WordMode_) {
        start(false, Address, 2, Word, NowNs, Row_->ProgramNs);
      } else {
        start(false, Address, 1, Data, NowNs, Row_->ProgramNs);
      }
      return;
    case Mode::EraseSetup:
      Now = Data == CmdUnlock1 && Low == FirstUnlock ? Mode::EraseUnlocked1 : Mode::Read;
      return;
    case Mode::EraseUnlocked1:
      Now = Data == CmdUnlock2 && Low == SecondUnlock ? Mode::EraseUnlocked2 : Mode::Read;
      return;
    case Mode::EraseUnlocked2: {
      Now = Mode::Read;
      if (Data == CmdSectorErase) {
        ParallelSector S = Row_->sectorAt(Address);
        start(true, S.Base, S.Size, 0xFF, NowNs, Row_->eraseTime(S.Size));
      } else if (Data == CmdBlockErase && Row_->BlockEraseSize != 0) {
        // Rounds down to the block start: with 0x10000-byte blocks, 0x2ABCD gives 0x20000.
        uint32_t Base = Address / Row_->BlockEraseSize * Row_->BlockEraseSize;
        start(true, Base, Row_->BlockEraseSize, 0xFF, NowNs, Row_->EraseNs);
      } else if (Data == CmdChipErase && Low == FirstUnlock) {
        // Scales the time by the part's size in largest sectors: 8 MiB with 64 KiB sectors takes
        // 128 times EraseNs.
        start(true, 0, Row_->Size, 0xFF, NowNs, Row_->EraseNs * (Row_->Size / Row_->largestSector()));
      }
      return;
    }
  }
}

// Replaces only the array; a running operation carries on and later acts on the new bytes.
void AmdPart::load(std::span<const uint8_t> Array) {
  checkLoad(Array);
  State_.Array.assign(Array.begin(), Array.end());
  changed();
}

// Operation times are absolute, so a restored busy part needs the same clock. The bus width and
// fault setting are not part of the state.
void AmdPart::restore(const State &Saved) {
  State_ = Saved;
  changed();
}

}  // namespace sim
