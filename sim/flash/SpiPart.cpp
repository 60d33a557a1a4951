/*
 * Plays one flash part: command() takes a whole command at the caller's virtual time and refuses
 * it with a reason, answers it, or starts a program, erase or status write. A started operation
 * waits in State_ with its end time until settle() or finishOperation() leads to finishPending(),
 * which applies it. Nothing runs by itself, so the state moves on when a caller passes in a time.
 * With the journal on, finished array changes are kept until retire() drops them, and powerCut()
 * takes back those that ended after the cut.
 */
#include "flash/SpiPart.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint8_t OpWriteStatus = 0x01;
constexpr uint8_t OpProgram = 0x02;
constexpr uint8_t OpRead = 0x03;
constexpr uint8_t OpWriteDisable = 0x04;
constexpr uint8_t OpReadStatus = 0x05;
constexpr uint8_t OpWriteEnable = 0x06;
constexpr uint8_t OpFastRead = 0x0B;
constexpr uint8_t OpAtmelProtectSector = 0x36;
constexpr uint8_t OpAtmelUnprotectSector = 0x39;
constexpr uint8_t OpEnableWriteStatus = 0x50;
constexpr uint8_t OpReadSfdp = 0x5A;
constexpr uint8_t OpReadId = 0x90;
constexpr uint8_t OpReadIdAlternate = 0xAB;
constexpr uint8_t OpJedecId = 0x9F;

constexpr uint8_t AtmelWpp = 0x10;
constexpr uint8_t AtmelGlobalBits = 0x3C;  // bits 2-5 of a status write: global protect / unprotect

// Lays out an 8-byte header, one 8-byte parameter header, 0xFF filler up to TableAddress, then
// nine dwords. TableAddress must be at least 16, or the table would overwrite the headers. At 0x30
// the space is 48 + 36 = 84 bytes. A row without SFDP gives an empty vector, which command()
// answers as an unknown opcode.
std::vector<uint8_t> buildSfdp(const SpiPartRow &Row, uint32_t TableAddress) {
  if (!Row.hasSfdp()) return {};
  constexpr uint32_t TableDwords = 9;
  std::vector<uint8_t> S(TableAddress + TableDwords * 4, 0x00);
  auto put32 = [&](size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) S[At + I] = static_cast<uint8_t>(V >> (8 * I));
  };
  put32(0, 0x50444653);  // "SFDP"
  S[4] = 0x00;           // minor revision
  S[5] = 0x01;           // major revision
  S[6] = 0x00;           // parameter headers − 1
  S[7] = 0xFF;
  S[8] = 0x00;  // basic flash parameter table: id LSB
  S[9] = 0x00;
  S[10] = 0x01;  // table major revision
  S[11] = TableDwords;
  S[12] = static_cast<uint8_t>(TableAddress);
  S[13] = static_cast<uint8_t>(TableAddress >> 8);
  S[14] = static_cast<uint8_t>(TableAddress >> 16);
  S[15] = 0xFF;  // id MSB
  for (size_t I = 16; I < TableAddress; ++I) S[I] = 0xFF;
  put32(TableAddress, Row.SfdpDword1);
  put32(TableAddress + 4, Row.Size * 8 - 1);
  return S;
}

}  // namespace

// Keeps a pointer to Row, so the row must outlive the part. The vectors are sized before
// powerUp(), which fills the sector bits in place.
SpiPart::SpiPart(const SpiPartRow &Row) : Row_(&Row), Sfdp_(buildSfdp(Row, DefaultSfdpTableAddress)) {
  State_.Array.assign(Row.Size, 0xFF);
  State_.AtmelProtected.assign(Row.Protection == SpiProtection::AtmelSectors ? Row.Size / AtmelSectorSize : 0,
                               false);
  powerUp();
}

void SpiPart::setSfdpTableAddress(uint32_t Address) {
  if (Address < 16 || Address > 0xFFFF) {
    throw std::invalid_argument("SFDP basic table at " + std::to_string(Address) + " would not follow the headers");
  }
  Sfdp_ = buildSfdp(*Row_, Address);
}

uint32_t SpiPart::address24(std::span<const uint8_t> Sent) {
  return uint32_t{Sent[1]} << 16 | uint32_t{Sent[2]} << 8 | Sent[3];
}

// The array survives, and an operation in flight is dropped without effect. The WP# setting is
// read here, so asserting the pin afterwards does not set the lock bits until the next powerUp().
void SpiPart::powerUp(std::optional<uint8_t> NonvolatileStatus) {
  State_.PendingKind = None;
  State_.PendingData.clear();
  State_.BusyUntilNs = 0;
  State_.EwsrArmed = false;
  uint8_t Status = 0;
  if (Row_->ProtectedAtPowerUp) {
    Status = Row_->Protection == SpiProtection::BlockProtect ? Row_->BlockProtectBits : 0;
  } else if (NonvolatileStatus) {
    Status = *NonvolatileStatus & Row_->WritableStatus;
  }
  std::fill(State_.AtmelProtected.begin(), State_.AtmelProtected.end(), Row_->ProtectedAtPowerUp);
  if (WpAsserted_) {
    Status |= StatusProtectLock | (Row_->Protection == SpiProtection::BlockProtect ? Row_->BlockProtectBits : 0);
    std::fill(State_.AtmelProtected.begin(), State_.AtmelProtected.end(), true);
  }
  State_.Status = Status;
}

uint8_t SpiPart::nonvolatileStatus() const {
  return Row_->ProtectedAtPowerUp ? 0 : static_cast<uint8_t>(State_.Status & Row_->WritableStatus);
}

// Works out the outcome without changing the array, so finishPending() can commit it and
// powerCut() can apply it in part. A program or erase must be pending: whatever is not an erase is
// treated as a program.
std::vector<uint8_t> SpiPart::pendingResult(uint32_t *Address) const {
  const std::vector<uint8_t> &A = State_.Array;
  if (State_.PendingKind == Erase) {
    *Address = State_.PendingAddress;
    std::vector<uint8_t> After(State_.PendingLength, 0xFF);
    if (Cells_.eraseStops(State_.PendingAddress, State_.PendingLength)) {
      // The erase stops half way through its cells.
      auto From = A.begin() + State_.PendingAddress;
      std::vector<uint8_t> Before(From, From + State_.PendingLength);
      partialChange(Before, std::vector<uint8_t>(State_.PendingLength, 0xFF), 0.5,
                    mixSeed(State_.PendingAddress, Row_->Size), After);
    }
    return After;
  }
  // A program: the bytes of its page (one byte on a byte part), the data wrapping inside it.
  uint32_t Span = Row_->PageSize > 1 ? Row_->PageSize : 1;
  uint32_t Base = Row_->PageSize > 1 ? State_.PendingAddress & ~(Row_->PageSize - 1) : State_.PendingAddress;
  Base %= Row_->Size;
  *Address = Base;
  std::vector<uint8_t> After(A.begin() + Base, A.begin() + Base + Span);
  for (uint32_t I = 0; I < State_.PendingData.size(); ++I) {
    uint32_t At = State_.PendingAddress;
    if (Row_->PageSize > 1) {
      // The offset wraps inside the page: from 0x1FE on a 256-byte page, the third byte (I = 2)
      // lands at 0x100, not 0x200.
      At = (State_.PendingAddress & ~(Row_->PageSize - 1)) | ((State_.PendingAddress + I) & (Row_->PageSize - 1));
    }
    At %= Row_->Size;
    After[At - Base] = Cells_.programmed(At, After[At - Base], State_.PendingData[I]);
  }
  return After;
}

// Applies the pending operation whatever the time; callers decide whether it is due. With nothing
// pending it returns early, which keeps a write-enable latch that was set but not yet used.
void SpiPart::finishPending() {
  switch (State_.PendingKind) {
    case Program:
    case Erase: {
      uint32_t Base = 0;
      std::vector<uint8_t> After = pendingResult(&Base);
      auto From = State_.Array.begin() + Base;
      // The entry must be taken before the copy below, while the array still holds the old bytes.
      if (Journal_) {
        Changes_.push_back({State_.PendingStartNs, State_.BusyUntilNs, Base,
                            std::vector<uint8_t>(From, From + static_cast<std::ptrdiff_t>(After.size())), After});
      }
      std::copy(After.begin(), After.end(), From);
      break;
    }
    case WriteStatus:
      writeStatus(State_.PendingData.empty() ? 0 : State_.PendingData[0]);
      break;
    default:
      return;
  }
  if (State_.PendingKind != WriteStatus) ++Generation_;  // the array changed
  State_.PendingKind = None;
  State_.PendingData.clear();
  State_.Status &= static_cast<uint8_t>(~StatusWel);
}

void SpiPart::retire(uint64_t NowNs) {
  auto Past = std::remove_if(Changes_.begin(), Changes_.end(), [&](const Change &C) { return C.EndNs <= NowNs; });
  Changes_.erase(Past, Changes_.end());
}

// Unwinds the journal, then leaves an operation still in flight part way. The seeds are mixed from
// Seed and the operation's own address and start time, so repeating the same cut passes the same
// seeds.
void SpiPart::powerCut(uint64_t NowNs, uint64_t Seed) {
  // Changes stamped after the cut had not happened: the newest first, the one the cut fell
  // into left part way.
  while (!Changes_.empty() && Changes_.back().EndNs > NowNs) {
    // Newest first matters where changes overlap: after an erase and then a program of the same
    // page, undoing the erase first would let the program's saved bytes overwrite the result.
    const Change &C = Changes_.back();
    auto Cells = std::span<uint8_t>(State_.Array).subspan(C.Address, C.Before.size());
    double Share = cutShare(C.StartNs, C.EndNs, NowNs, mixSeed(Seed, C.Address, C.StartNs));
    partialChange(C.Before, C.After, Share, mixSeed(Seed, C.StartNs, C.Address), Cells);
    Changes_.pop_back();
  }
  Changes_.clear();
  // An operation on a part that stays busy has no effect on the array, so the cut leaves its cells
  // alone.
  if ((State_.PendingKind == Program || State_.PendingKind == Erase) && !StaysBusy_) {
    uint32_t Base = 0;
    std::vector<uint8_t> After = pendingResult(&Base);
    auto Cells = std::span<uint8_t>(State_.Array).subspan(Base, After.size());
    std::vector<uint8_t> Before(Cells.begin(), Cells.end());
    double Share =
        cutShare(State_.PendingStartNs, State_.BusyUntilNs, NowNs, mixSeed(Seed, Base, State_.PendingStartNs));
    partialChange(Before, After, Share, mixSeed(Seed, State_.PendingStartNs, Base), Cells);
  }
  State_.PendingKind = None;
  State_.PendingData.clear();
  ++Generation_;
}

// The end time itself counts as finished: an operation started at 1000 ns that takes 700000 ns is
// applied at 701000.
void SpiPart::settle(uint64_t NowNs) {
  if (State_.PendingKind != None && !StaysBusy_ && NowNs >= State_.BusyUntilNs) finishPending();
}

bool SpiPart::busy(uint64_t NowNs) {
  settle(NowNs);
  return State_.PendingKind != None;
}

uint8_t SpiPart::composedStatus() const {
  uint8_t S = State_.Status;
  if (Row_->Protection == SpiProtection::AtmelSectors) {
    size_t Count = std::count(State_.AtmelProtected.begin(), State_.AtmelProtected.end(), true);
    // With 5 of 32 sectors protected this is 0x04; if the latch and lock are clear and WP# is not
    // asserted, the whole idle byte reads 0x14.
    uint8_t Swp = Count == 0 ? 0x00 : Count == State_.AtmelProtected.size() ? 0x0C : 0x04;
    S = static_cast<uint8_t>((S & (StatusProtectLock | StatusWel)) | Swp | (WpAsserted_ ? 0 : AtmelWpp));
  }
  if (State_.PendingKind != None) S |= StatusBusy;
  return S;
}

uint8_t SpiPart::status(uint64_t NowNs) {
  settle(NowNs);
  return composedStatus();
}

// Length must be at least 1, since the last sector comes from Address + Length - 1: 0x100 bytes at
// 0x1FF00 end at 0x1FFFF and stay in sector 1. Block-protect rows ignore the range.
bool SpiPart::arrayProtected(uint32_t Address, uint32_t Length) const {
  if (Row_->Protection == SpiProtection::BlockProtect) return (State_.Status & Row_->BlockProtectBits) != 0;
  for (uint32_t S = Address / AtmelSectorSize; S <= (Address + Length - 1) / AtmelSectorSize; ++S) {
    if (S < State_.AtmelProtected.size() && State_.AtmelProtected[S]) return true;
  }
  return false;
}

void SpiPart::writeStatus(uint8_t Value) {
  if (Row_->Protection == SpiProtection::AtmelSectors) {
    // The lock bit as it was before this write decides, so a write that clears it leaves the
    // sectors alone: from 0x80, a first 0x00 unlocks and a second 0x00 unprotects.
    bool Locked = (State_.Status & StatusProtectLock) != 0;
    if (!Locked) {
      if ((Value & AtmelGlobalBits) == 0)
        std::fill(State_.AtmelProtected.begin(), State_.AtmelProtected.end(), false);
      if ((Value & AtmelGlobalBits) == AtmelGlobalBits) {
        std::fill(State_.AtmelProtected.begin(), State_.AtmelProtected.end(), true);
      }
    }
    State_.Status = static_cast<uint8_t>((State_.Status & ~StatusProtectLock) | (Value & StatusProtectLock));
    return;
  }
  State_.Status = static_cast<uint8_t>((State_.Status & ~Row_->WritableStatus) | (Value & Row_->WritableStatus));
}

// Overwrites whatever was pending, so command() turns away a busy part first. The array or status
// changes later, in finishPending().
void SpiPart::startOperation(PendingKind Kind, uint32_t Address, uint32_t Length, std::vector<uint8_t> Data,
                             uint64_t NowNs, uint64_t DurationNs) {
  State_.PendingKind = Kind;
  State_.PendingAddress = Address;
  State_.PendingLength = Length;
  State_.PendingData = std::move(Data);
  State_.BusyUntilNs = NowNs + DurationNs;
  State_.PendingStartNs = NowNs;
}

uint8_t SpiPart::readArray(uint32_t Address, uint64_t NowNs) {
  if (busy(NowNs)) return 0xFF;
  return State_.Array[Address % Row_->Size];
}

// A refused command starts nothing, leaves its reason in Ignored and returns the 0xFF bytes set up
// here. Refusal also leaves the write-enable latch set, so the driver can send a corrected command
// without a new 0x06.
SpiPart::Reply SpiPart::command(std::span<const uint8_t> Sent, size_t Received, uint64_t NowNs) {
  Reply R;
  R.Data.assign(Received, 0xFF);
  if (Row_->Absent) {
    R.Ignored = "no part on the chip select";
    return R;
  }
  if (Sent.empty()) return R;
  // Must run before the latch and protection are read: an operation that is due clears the latch
  // and may change the protection.
  settle(NowNs);
  const uint8_t Op = Sent[0];
  const bool Armed = State_.EwsrArmed;
  State_.EwsrArmed = false;  // 0x50 arms only the command right after it
  if (State_.PendingKind != None && Op != OpReadStatus) {
    R.Ignored = "busy";
    return R;
  }
  const bool Wel = (State_.Status & StatusWel) != 0;
  auto needAddress = [&](size_t Extra) {
    // Four bytes are the opcode and a 24-bit address; Extra adds dummy bytes. address24() does not
    // check the length itself, so this has to pass first.
    if (Sent.size() >= 4 + Extra) return true;
    R.Ignored = "no address";
    return false;
  };

  switch (Op) {
    case OpReadStatus:
      for (uint8_t &B : R.Data) B = composedStatus();
      return R;
    case OpWriteEnable:
      State_.Status |= StatusWel;
      return R;
    case OpWriteDisable:
      State_.Status &= static_cast<uint8_t>(~StatusWel);
      return R;
    case OpEnableWriteStatus:
      if ((Row_->StatusEnables & StatusEnableEwsr) == 0) {
        R.Ignored = "unknown opcode";
        return R;
      }
      State_.EwsrArmed = true;
      return R;
    case OpWriteStatus: {
      bool Enabled = (Armed && (Row_->StatusEnables & StatusEnableEwsr) != 0) ||
                     (Wel && (Row_->StatusEnables & StatusEnableWren) != 0);
      if (!Enabled) {
        R.Ignored = (Row_->StatusEnables & StatusEnableWren) != 0 ? "write enable not set" : "not armed by 0x50";
      } else if (WpAsserted_ && (State_.Status & StatusProtectLock) != 0) {
        R.Ignored = "status register locked (WP# asserted)";
      } else if (Sent.size() < 2) {
        R.Ignored = "no data";
      } else {
        startOperation(WriteStatus, 0, 0, {Sent[1]}, NowNs, Row_->StatusWriteNs);
      }
      return R;
    }
    case OpJedecId:
      if (!Row_->JedecIdCommand) {
        R.Ignored = "unknown opcode";
        return R;
      }
      for (size_t I = 0; I < R.Data.size() && I < 3; ++I) {
        R.Data[I] = I == 0 ? Row_->Manufacturer : I == 1 ? Row_->MemoryType : Row_->Capacity;
      }
      return R;
    case OpReadId:
    case OpReadIdAlternate:
      if (Row_->JedecIdCommand) {
        R.Ignored = "unknown opcode";
        return R;
      }
      if (!needAddress(0)) return R;
      for (size_t I = 0; I < R.Data.size(); ++I) {
        R.Data[I] = ((Sent[3] + I) & 1) == 0 ? Row_->Manufacturer : Row_->MemoryType;
      }
      return R;
    case OpRead:
    case OpFastRead: {
      size_t Dummy = Op == OpFastRead ? 1 : 0;
      if (!needAddress(Dummy)) return R;
      uint32_t A = address24(Sent);
      for (size_t I = 0; I < R.Data.size(); ++I) R.Data[I] = State_.Array[(A + I) % Row_->Size];
      return R;
    }
    case OpReadSfdp: {
      if (Sfdp_.empty()) {
        R.Ignored = "unknown opcode";
        return R;
      }
      if (!needAddress(1)) return R;
      uint32_t A = address24(Sent);
      for (size_t I = 0; I < R.Data.size(); ++I) {
        // Signed because a late part asked for address 0 starts at -1, which gives 0xFF; the first
        // signature byte then follows at I = 1.
        int64_t At = int64_t{A} + int64_t(I) - (SfdpLate_ ? 1 : 0);
        R.Data[I] = At >= 0 && At < int64_t(Sfdp_.size()) ? Sfdp_[size_t(At)] : 0xFF;
      }
      return R;
    }
    case OpProgram: {
      if (!needAddress(0)) return R;
      uint32_t A = address24(Sent) % Row_->Size;
      std::span<const uint8_t> Data = Sent.subspan(4);
      if (!Wel) {
        R.Ignored = "write enable not set";
      } else if (Data.empty()) {
        R.Ignored = "no data";
      } else if (Row_->PageSize == 1) {
        if (arrayProtected(A, 1)) {
          R.Ignored = "protected";
        } else {
          startOperation(Program, A, 1, {Data[0]}, NowNs, Row_->ByteProgramNs);
        }
      } else {
        // Of more bytes than a page, the last page's worth counts; they start at the address's
        // position in the page, shifted by what was dropped.
        size_t Drop = Data.size() > Row_->PageSize ? Data.size() - Row_->PageSize : 0;
        std::vector<uint8_t> Kept(Data.begin() + Drop, Data.end());
        uint32_t Page = A & ~(Row_->PageSize - 1);
        // With 260 bytes sent to 0x10 on a 256-byte page, the first 4 are dropped and the rest
        // start at 0x14.
        uint32_t Start = Page | ((A + Drop) & (Row_->PageSize - 1));
        if (arrayProtected(Page, Row_->PageSize)) {
          R.Ignored = "protected";
        } else {
          // With the default times a full page takes 10000 + 255 * 690000 / 255 = 700000 ns and a
          // single byte 10000. A page size of 1 was handled above, so it cannot make the divisor
          // 0.
          uint64_t Time = Row_->ByteProgramNs +
                          (Kept.size() - 1) * (Row_->PageProgramNs - Row_->ByteProgramNs) / (Row_->PageSize - 1);
          startOperation(Program, Start, uint32_t(Kept.size()), std::move(Kept), NowNs, Time);
        }
      }
      return R;
    }
    case OpAtmelProtectSector:
    case OpAtmelUnprotectSector: {
      if (Row_->Protection != SpiProtection::AtmelSectors) {
        R.Ignored = "unknown opcode";
        return R;
      }
      if (!needAddress(0)) return R;
      if (!Wel) {
        R.Ignored = "write enable not set";
      } else if ((State_.Status & StatusProtectLock) != 0) {
        R.Ignored = "sector protection locked";
      } else {
        // Takes effect at once with no busy time, so the latch is cleared here and not by
        // finishPending(). Address 0x23456 picks sector 2.
        State_.AtmelProtected[(address24(Sent) % Row_->Size) / AtmelSectorSize] = Op == OpAtmelProtectSector;
        State_.Status &= static_cast<uint8_t>(~StatusWel);
      }
      return R;
    }
    default:
      break;
  }

  if (const SpiEraseUnit *Unit = Row_->erase(Op)) {
    if (!needAddress(0)) return R;
    // The mask needs a power-of-two unit: 0x12345 with a 0x1000 unit gives 0x12000.
    uint32_t A = (address24(Sent) % Row_->Size) & ~(Unit->Size - 1);
    if (!Wel) {
      R.Ignored = "write enable not set";
    } else if (arrayProtected(A, Unit->Size)) {
      R.Ignored = "protected";
    } else {
      startOperation(Erase, A, Unit->Size, {}, NowNs, Unit->TimeNs);
    }
    return R;
  }
  R.Ignored = "unknown opcode";
  return R;
}

// The exact size matters because reads index the array modulo the row's size. Status, protection
// and any operation in flight stay as they were.
void SpiPart::load(std::span<const uint8_t> Device) {
  if (Device.size() != Row_->Size) {
    throw std::invalid_argument(std::string("a ") + Row_->Name + " holds " + std::to_string(Row_->Size) +
                                " bytes, not " + std::to_string(Device.size()));
  }
  State_.Array.assign(Device.begin(), Device.end());
  ++Generation_;
}

// Generation_ moves forward even though the state goes back, so a caller comparing numbers sees a
// change. Board settings and the journal are not part of State and stay as they are.
void SpiPart::restore(const State &Saved) {
  State_ = Saved;
  ++Generation_;
}

}  // namespace sim
