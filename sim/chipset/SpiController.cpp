/*
 * Models the PCH's hardware-sequenced flash interface: register writes start cycles, a cycle
 * becomes serial commands to the flash part, and a memory window shows the BIOS region. Setting
 * FGO runs startCycle(), which sends the commands immediately but with computed virtual times, and
 * stages data read. Nothing runs in the background: each aligned register access first calls
 * update(), which publishes staged data and status once the end time has passed. reset() reads the
 * descriptor that fixes the regions, on which write protection and the window depend.
 */
#include "chipset/SpiController.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "bus/Trace.h"

namespace sim {

namespace {

// Register offsets.
constexpr uint32_t Bfpreg = 0x00;
// HSFS status is the low half and HSFC control the high half, so one dword write can clear old
// status and start a cycle.
constexpr uint32_t HsfsHsfc = 0x04;
constexpr uint32_t Faddr = 0x08;
constexpr uint32_t FdataFirst = 0x10;
constexpr uint32_t FdataEnd = 0x50;
constexpr uint32_t Freg0 = 0x54;
constexpr uint32_t FregEnd = 0x68;
constexpr uint32_t SsfsSsfc = 0xA0;
constexpr uint32_t Fdoc = 0xB4;
constexpr uint32_t Fdod = 0xB8;
constexpr uint32_t Vscc0 = 0xC4;
constexpr uint32_t Vscc1 = 0xC8;
constexpr uint32_t Ptinx = 0xCC;
constexpr uint32_t Ptdata = 0xD0;

constexpr uint16_t HsfsFdone = 0x0001;
constexpr uint16_t HsfsFcerr = 0x0002;
constexpr uint16_t HsfsAel = 0x0004;
// Cleared by writing 1. SCIP and FDV are not stored at all; readDword() derives them.
constexpr uint16_t HsfsClearable = HsfsFdone | HsfsFcerr | HsfsAel;
constexpr uint16_t HsfsScip = 0x0020;
constexpr uint16_t HsfsFdv = 0x4000;
constexpr uint16_t HsfcFgo = 0x0001;
// FGO (bit 0) is left out, so it never reads back as set.
constexpr uint16_t HsfcKept = 0xBF1E;  // cycle type, byte count, FSMIE
constexpr uint32_t FaddrMask = 0x07FFFFFF;
constexpr uint8_t SsfsClearable = 0x1C;
constexpr uint32_t FdocMask = 0x7FFC;
constexpr uint32_t PtinxMask = 0x7FFC;
constexpr uint32_t RegionMask = 0x7FFF7FFF;
// Base 0x7FFF with limit 0 decodes to 0x7FFF000 above 0xFFF; a base above its limit marks a region
// as unused.
constexpr uint32_t RegionUnused = 0x00007FFF;

constexpr uint32_t VsccByteGranularityClear = 0x04;  // bit 2 set: 64-byte (page) writes
constexpr uint32_t VsccWriteStatusEwsr = 0x08;

constexpr uint64_t PollLimitNs = 10000000;  // byte writes: the controller gives up on a part busy this long

// Values of HSFC bits 1-4, as startCycle() extracts them.
enum CycleType : uint8_t {
  CycleRead = 0,
  CycleWrite = 2,
  CycleErase4K = 3,
  CycleErase64K = 4,
  CycleReadSfdp = 5,
  CycleJedecId = 6,
  CycleWriteStatus = 7,
  CycleReadStatus = 8,
};

std::string hex(uint64_t V, int Digits) {
  char T[24];
  std::snprintf(T, sizeof(T), "0x%0*" PRIX64, Digits, V);
  return T;
}

// Virtual time without the padding of trace lines.
std::string formatTimeShort(uint64_t Ns) {
  std::string T = formatTime(Ns);
  return T.substr(T.find_first_not_of(' '));
}

// Little-endian, and four bytes must be readable at P; callers check the offset first.
uint32_t dwordAt(const uint8_t *P) {
  return P[0] | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}

}  // namespace

// Lists at most eight data bytes per direction; the number before the colon is still the full
// length.
std::string describeSpiCommand(const SpiCommand &C) {
  std::string Line = formatTimeShort(C.TimeNs) + "  " + hex(C.Opcode, 2);
  if (C.HasAddress) Line += " @" + hex(C.Address, 6);
  auto bytes = [&](const char *Dir, const std::vector<uint8_t> &B) {
    if (B.empty()) return;
    Line += std::string(" ") + Dir + " " + std::to_string(B.size()) + ":";
    for (size_t I = 0; I < B.size() && I < 8; ++I) {
      char T[4];
      std::snprintf(T, sizeof(T), " %02X", B[I]);
      Line += T;
    }
    if (B.size() > 8) Line += " ...";
  };
  bytes("wr", C.Written);
  bytes("rd", C.Read);
  if (!C.Ignored.empty()) Line += " ignored: " + C.Ignored;
  return Line;
}

// Only a finished cycle gets a duration, because one that never ends carries the largest uint64_t
// as its end time.
std::string describeSpiCycle(const SpiCycle &C) {
  std::string What;
  switch (C.Type) {
    case CycleRead:
      What = "read " + std::to_string(C.Bytes) + " @" + hex(C.Address, 6);
      break;
    case CycleWrite:
      What = "write " + std::to_string(C.Bytes) + " @" + hex(C.Address, 6);
      break;
    case CycleErase4K:
      What = "erase 4 KiB @" + hex(C.Address, 6);
      break;
    case CycleErase64K:
      What = "erase 64 KiB @" + hex(C.Address, 6);
      break;
    case CycleReadSfdp:
      What = "read SFDP " + std::to_string(C.Bytes) + " @" + hex(C.Address, 6);
      break;
    case CycleJedecId:
      What = "read JEDEC id " + std::to_string(C.Bytes);
      break;
    case CycleWriteStatus:
      What = "write status " + std::to_string(C.Bytes);
      break;
    case CycleReadStatus:
      What = "read status " + std::to_string(C.Bytes);
      break;
    default:
      What = "cycle type " + std::to_string(C.Type);
      break;
  }
  std::string Line = formatTimeShort(C.StartNs) + "  " + What;
  switch (C.Result) {
    case SpiCycle::Outcome::Done:
      Line += ", " + formatTimeShort(C.EndNs - C.StartNs);
      break;
    case SpiCycle::Outcome::Error:
      Line += ", error: " + C.Why;
      break;
    case SpiCycle::Outcome::Running:
      Line += ", never finished";
      break;
  }
  return Line;
}

// Both faces hold a raw pointer to this controller, so it must stay at the same address while they
// are in use. reset() comes last because it reads the part's contents.
SpiController::SpiController(SpiPart &Part, BiosWriteProtect &Protect) : Part_(Part), Protect_(Protect) {
  Registers_.Owner = this;
  Window_.Owner = this;
  reset();
}

// WindowBase must be the physical address at which the window is mapped, since WindowFace::read()
// works out its distance from the top of memory with it.
MemoryDevice &SpiController::window(uint64_t WindowBase) {
  Window_.Base = WindowBase;
  return Window_;
}

// Takes a snapshot of the descriptor, so changes to the part's descriptor move no region until the
// next reset. Records of earlier commands and cycles are dropped, while NeverDone_ keeps its
// setting.
void SpiController::reset() {
  const std::vector<uint8_t> &Array = Part_.contents();
  Descriptor_.fill(0xFF);
  // An array shorter than the descriptor leaves the tail at 0xFF, so the signature test works on
  // defined bytes even for an empty array.
  for (size_t I = 0; I < Descriptor_.size() && I < Array.size(); ++I) Descriptor_[I] = Array[I];
  DescriptorValid_ = dwordAt(&Descriptor_[0x10]) == DescriptorSignature;
  Regions_.fill(RegionUnused);
  if (DescriptorValid_) {
    // FLMAP0 bits 16-23 give the region table's address in units of 16 bytes: 0x04 means 0x40, and
    // region 1, the BIOS, is then read from 0x44.
    uint32_t RegionBase = ((dwordAt(&Descriptor_[0x14]) >> 16) & 0xFF) << 4;
    for (unsigned I = 0; I < Regions_.size(); ++I) {
      uint32_t At = RegionBase + 4 * I;
      if (At + 4 <= Descriptor_.size()) Regions_[I] = dwordAt(&Descriptor_[At]) & RegionMask;
    }
  }
  uint32_t BiosField = Regions_[1];
  // Both fields count 4 KiB blocks and the limit is inclusive: 0x0FFF0A00 gives base 0xA00000 and
  // limit 0xFFFFFF.
  uint32_t Base = (BiosField & 0x7FFF) << 12;
  uint32_t Limit = ((BiosField >> 16) & 0x7FFF) << 12 | 0xFFF;
  if (DescriptorValid_ && Base <= Limit) {
    BiosBase_ = Base;
    BiosLimit_ = Limit;
  } else {
    // No descriptor, or no BIOS region in it: the whole part is the BIOS region.
    BiosBase_ = 0;
    BiosLimit_ = Part_.size() - 1;
  }
  Hsfs_ = 0;
  Hsfc_ = 0;
  Faddr_ = 0;
  Fdata_.fill(0);
  Ssfs_ = 0;
  Ssfc_ = 0;
  Fdoc_ = 0;
  Vscc_.fill(0);
  Ptinx_ = 0;
  Running_ = false;
  EndsInError_ = false;
  EndNs_ = 0;
  Staged_.clear();
  Commands_.clear();
  Cycles_.clear();
  IgnoredStarts_ = 0;
}

// Serves FDOD: selector bits 12-14 pick a descriptor section and bits 2-11 the dword in it. With a
// region table at 0x40, selector 0x2004 reads offset 0x44. An invalid descriptor, an unknown
// section or an offset past the snapshot yields all ones.
uint32_t SpiController::descriptorDword(uint32_t Selector) const {
  if (!DescriptorValid_) return 0xFFFFFFFF;
  uint32_t Map0 = dwordAt(&Descriptor_[0x14]);
  uint32_t Map1 = dwordAt(&Descriptor_[0x18]);
  uint32_t Base = 0;
  switch ((Selector >> 12) & 7) {
    case 0:
      Base = 0x10;
      break;
    case 1:
      Base = (Map0 & 0xFF) << 4;
      break;
    case 2:
      Base = ((Map0 >> 16) & 0xFF) << 4;
      break;
    case 3:
      Base = (Map1 & 0xFF) << 4;
      break;
    case 4:
      Base = ((Map1 >> 16) & 0xFF) << 4;
      break;
    default:
      return 0xFFFFFFFF;
  }
  uint32_t At = Base + (Selector & 0xFFC);
  return At + 4 <= Descriptor_.size() ? dwordAt(&Descriptor_[At]) : 0xFFFFFFFF;
}

// Sends one command to the part and records it. The time is that of all bytes both ways: a 64-byte
// read with opcode and address is 68 bytes, or 544 bit times. *AtNs moves past the command and the
// chip-select gap, so successive calls with the same variable line up in time. The result refers
// to the newest record, and callers take what they need before sending again.
SpiCommand &SpiController::send(uint64_t *AtNs, uint8_t Opcode, bool HasAddress, uint32_t Address, size_t Dummy,
                                std::vector<uint8_t> Written, size_t Received) {
  std::vector<uint8_t> Sent{Opcode};
  if (HasAddress) {
    Sent.push_back(static_cast<uint8_t>(Address >> 16));
    Sent.push_back(static_cast<uint8_t>(Address >> 8));
    Sent.push_back(static_cast<uint8_t>(Address));
  }
  Sent.insert(Sent.end(), Dummy, 0x00);
  Sent.insert(Sent.end(), Written.begin(), Written.end());
  SpiCommand C;
  C.TimeNs = *AtNs;
  C.DurationNs = (Sent.size() + Received) * 8 * BitNs;
  // Assumes the newest cycle is the sender; PTDATA reads, which belong to none, overwrite this
  // afterwards.
  C.Cycle = Cycles_.empty() ? SpiCommand::NoCycle : Cycles_.size() - 1;
  C.Opcode = Opcode;
  C.HasAddress = HasAddress;
  C.Address = Address & 0xFFFFFF;
  C.Written = std::move(Written);
  // The part acts when chip select rises, at the command's end.
  SpiPart::Reply R = Part_.command(Sent, Received, C.TimeNs + C.DurationNs);
  C.Read = std::move(R.Data);
  C.Ignored = std::move(R.Ignored);
  *AtNs += C.DurationNs + ChipSelectGapNs;
  Commands_.push_back(std::move(C));
  return Commands_.back();
}

// Both ranges are inclusive, so sharing a single byte is enough.
bool SpiController::reachesBios(uint32_t First, uint32_t Last) const {
  return First <= BiosLimit_ && Last >= BiosBase_;
}

// Finishes the running cycle if its end time has come. Until then FDATA keeps its old content, as
// the staged bytes are copied here. A delayed failure raises FCERR and not FDONE.
void SpiController::update(uint64_t NowNs) {
  if (!Running_ || NeverDone_ || NowNs < EndNs_) return;
  Running_ = false;
  // A read shorter than FDATA replaces only the leading bytes, and a write or erase stages nothing
  // and so leaves FDATA alone.
  for (size_t I = 0; I < Staged_.size() && I < Fdata_.size(); ++I) Fdata_[I] = Staged_[I];
  Staged_.clear();
  if (EndsInError_) {
    EndsInError_ = false;
    Hsfs_ |= HsfsFcerr;
    Cycles_.back().Result = SpiCycle::Outcome::Error;
    return;
  }
  Hsfs_ |= HsfsFdone;
  Cycles_.back().Result = SpiCycle::Outcome::Done;
}

// Decodes HSFC and FADDR and issues the cycle's commands. The record is pushed first so that
// send() can tie each command to it, and Rec stays valid because no other cycle is added before
// the return.
void SpiController::startCycle(uint64_t NowNs) {
  // What the part changed before now is past any power cut's reach.
  Part_.retire(NowNs);
  SpiCycle Cycle;
  Cycle.StartNs = NowNs;
  Cycle.Type = static_cast<uint8_t>((Hsfc_ >> 1) & 0xF);
  Cycle.Address = Faddr_;
  // The field holds the count minus one: 0 means 1 byte and 0x3F means 64.
  Cycle.Bytes = ((Hsfc_ >> 8) & 0x3F) + 1u;
  const uint32_t Count = Cycle.Bytes;
  const uint32_t Address = Faddr_;
  Cycles_.push_back(Cycle);
  SpiCycle &Rec = Cycles_.back();
  Running_ = true;
  Staged_.clear();
  // No command reaches the part in this mode; SCIP stays set and update() never completes the
  // cycle.
  if (NeverDone_) {
    EndNs_ = std::numeric_limits<uint64_t>::max();
    Rec.EndNs = EndNs_;
    return;
  }
  // Rejects the cycle before a command is sent: FCERR shows at once and SCIP does not. A failure
  // midway through a write uses EndsInError_ instead and shows when the cycle's time is up.
  auto fail = [&](std::string Why) {
    Running_ = false;
    Hsfs_ |= HsfsFcerr;
    Rec.Result = SpiCycle::Outcome::Error;
    Rec.EndNs = NowNs;
    Rec.Why = std::move(Why);
  };
  const uint32_t Size = Part_.size();
  auto beyond = [&](uint32_t Last) { return Address >= Size || Last >= Size; };
  auto writeProtected = [&](BiosWriteProtect::Access Kind, uint32_t First, uint32_t Last) {
    return reachesBios(First, Last) && !Protect_.admits(Kind, First, uint64_t{Last} - First + 1);
  };
  uint64_t T = NowNs;
  switch (Cycle.Type) {
    case CycleRead:
      if (beyond(Address + Count - 1)) return fail("beyond the part");
      Staged_ = send(&T, 0x03, true, Address, 0, {}, Count).Read;
      break;
    case CycleWrite: {
      if (beyond(Address + Count - 1)) return fail("beyond the part");
      if (writeProtected(BiosWriteProtect::Access::Write, Address, Address + Count - 1))
        return fail("BIOS region write-protected");
      std::vector<uint8_t> Data(Fdata_.begin(), Fdata_.begin() + Count);
      // With the bit set, the whole block goes out as one page program after a single write
      // enable.
      if ((Vscc_[0] & VsccByteGranularityClear) != 0) {
        send(&T, 0x06, false, 0, 0, {}, 0);
        send(&T, 0x02, true, Address, 0, Data, 0);
        break;
      }
      for (uint32_t I = 0; I < Count && !EndsInError_; ++I) {
        // A byte part takes the next byte only once the last one is programmed.
        uint64_t PollStart = T;
        // The first byte needs no poll. Each poll is a real status command that advances T, so the
        // wait consumes virtual time and PollLimitNs can bound it. Bytes programmed before a
        // timeout stay programmed.
        while (I > 0 && (send(&T, 0x05, false, 0, 0, {}, 1).Read[0] & SpiPart::StatusBusy) != 0) {
          if (T - PollStart > PollLimitNs) {
            EndsInError_ = true;
            Rec.Why = "part stayed busy between byte programs";
            break;
          }
        }
        if (!EndsInError_) {
          send(&T, 0x06, false, 0, 0, {}, 0);
          send(&T, 0x02, true, Address + I, 0, {Data[I]}, 0);
        }
      }
      break;
    }
    case CycleErase4K:
    case CycleErase64K: {
      uint32_t Unit = Cycle.Type == CycleErase4K ? 0x1000 : 0x10000;
      // Protection is checked for the whole unit, not just the given address: a 4 KiB erase at
      // 0x12345 covers 0x12000-0x12FFF, and a 64 KiB one covers 0x10000-0x1FFFF.
      uint32_t First = Address & ~(Unit - 1);
      if (beyond(Address)) return fail("beyond the part");
      if (writeProtected(BiosWriteProtect::Access::Erase, First, First + Unit - 1))
        return fail("BIOS region write-protected");
      // The 4 KiB opcode comes from VSCC0 bits 8-15, so software must set it before erasing:
      // 0x2005 selects opcode 0x20.
      uint8_t Opcode = Cycle.Type == CycleErase4K ? static_cast<uint8_t>(Vscc_[0] >> 8) : 0xD8;
      send(&T, 0x06, false, 0, 0, {}, 0);
      send(&T, Opcode, true, Address, 0, {}, 0);
      break;
    }
    case CycleReadSfdp:
      Staged_ = send(&T, 0x5A, true, Address, 1, {}, Count).Read;
      break;
    case CycleJedecId:
      Staged_ = send(&T, 0x9F, false, 0, 0, {}, Count).Read;
      break;
    case CycleWriteStatus:
      // Parts differ in how they unlock the status register: 0x50 enables a status write alone,
      // 0x06 is the general write enable.
      send(&T, (Vscc_[0] & VsccWriteStatusEwsr) != 0 ? 0x50 : 0x06, false, 0, 0, {}, 0);
      send(&T, 0x01, false, 0, 0, std::vector<uint8_t>(Fdata_.begin(), Fdata_.begin() + Count), 0);
      break;
    case CycleReadStatus:
      Staged_ = send(&T, 0x05, false, 0, 0, {}, Count).Read;
      break;
    default:
      return fail("no such cycle type");
  }
  // The last chip-select gap belongs to no command.
  EndNs_ = T - ChipSelectGapNs;
  Rec.EndNs = EndNs_;
}

// Expects update() to have run for NowNs. Most registers are plain state, but reading PTDATA sends
// commands to the part.
uint32_t SpiController::readDword(uint32_t Offset, uint64_t NowNs) {
  if (Offset == Bfpreg) return Regions_[1];
  if (Offset == HsfsHsfc) {
    uint16_t Status = Hsfs_ | (Running_ ? HsfsScip : 0) | (DescriptorValid_ ? HsfsFdv : 0);
    return Status | uint32_t{Hsfc_} << 16;
  }
  if (Offset == Faddr) return Faddr_;
  if (Offset >= FdataFirst && Offset < FdataEnd) return dwordAt(&Fdata_[Offset - FdataFirst]);
  if (Offset >= Freg0 && Offset < FregEnd) return Regions_[(Offset - Freg0) / 4];
  if (Offset == SsfsSsfc) return Ssfs_ | Ssfc_ << 8;
  if (Offset == Fdoc) return Fdoc_;
  if (Offset == Fdod) return descriptorDword(Fdoc_);
  if (Offset == Vscc0) return Vscc_[0];
  if (Offset == Vscc1) return Vscc_[1];
  if (Offset == Ptinx) return Ptinx_;
  if (Offset == Ptdata) {
    if ((Ptinx_ & 0x4000) != 0) return 0xFFFFFFFF;  // no component 1 on this board
    uint32_t Index = Ptinx_ & 0xFFC;
    uint32_t Address = 0;
    uint64_t T = NowNs;
    switch ((Ptinx_ >> 12) & 3) {
      case 0:
        Address = Index;
        break;
      // The first SFDP parameter header follows the 8-byte SFDP header.
      case 1:
        Address = 8 + Index;
        break;
      case 2: {
        // Bytes 12-14 of the SFDP area hold the first parameter table's address: 80 00 00 with
        // index 4 reads from 0x84. T carries on into the data read below, which therefore starts
        // after this command.
        std::vector<uint8_t> P = send(&T, 0x5A, true, 12, 1, {}, 3).Read;
        Commands_.back().Cycle = SpiCommand::NoCycle;
        Address = (P[0] | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16) + Index;
        break;
      }
      default:
        return 0xFFFFFFFF;
    }
    std::vector<uint8_t> D = send(&T, 0x5A, true, Address, 1, {}, 4).Read;
    Commands_.back().Cycle = SpiCommand::NoCycle;
    return dwordAt(D.data());
  }
  Registers_.fault("SPI controller: read of reserved register " + hex(Offset, 3));
  return 0;
}

// Mask marks the bits the access covers and Value is already shifted into place, so merge() keeps
// the bytes a narrow write does not touch.
void SpiController::writeDword(uint32_t Offset, uint32_t Mask, uint32_t Value, uint64_t NowNs) {
  auto merge = [&](uint32_t Old) { return (Old & ~Mask) | (Value & Mask); };
  if (Offset == HsfsHsfc) {
    // Status is cleared before a start is considered, so a dword write can acknowledge the last
    // cycle and launch the next without wiping the new cycle's immediate error.
    Hsfs_ &= static_cast<uint16_t>(~(Value & Mask & HsfsClearable));
    // A write to the status half alone starts nothing. Nor does a byte write to 0x07, since the
    // low byte then comes from Hsfc_, which never holds FGO.
    if ((Mask >> 16) != 0) {
      if (Running_) {
        ++IgnoredStarts_;  // the sequencer takes no new cycle word while one runs
        return;
      }
      uint16_t Word = static_cast<uint16_t>(merge(uint32_t{Hsfc_} << 16) >> 16);
      Hsfc_ = Word & HsfcKept;
      if ((Word & HsfcFgo) != 0) startCycle(NowNs);
    }
    return;
  }
  if (Offset == Faddr) {
    Faddr_ = merge(Faddr_) & FaddrMask;
    return;
  }
  if (Offset >= FdataFirst && Offset < FdataEnd) {
    uint32_t Word = merge(dwordAt(&Fdata_[Offset - FdataFirst]));
    for (unsigned I = 0; I < 4; ++I) Fdata_[Offset - FdataFirst + I] = static_cast<uint8_t>(Word >> (8 * I));
    return;
  }
  if (Offset == SsfsSsfc) {
    Ssfs_ &= static_cast<uint8_t>(~(Value & Mask & SsfsClearable));
    // SSFC occupies bits 8-31 of the dword; shifting up and back lets merge() use register
    // positions and discards the status byte.
    Ssfc_ = (merge(Ssfc_ << 8) >> 8) & 0xFFFFFF;
    return;
  }
  if (Offset == Fdoc) {
    Fdoc_ = merge(Fdoc_) & FdocMask;
    return;
  }
  if (Offset == Vscc0 || Offset == Vscc1) {
    uint32_t &V = Vscc_[Offset == Vscc0 ? 0 : 1];
    V = merge(V);
    return;
  }
  if (Offset == Ptinx) {
    Ptinx_ = merge(Ptinx_) & PtinxMask;
    return;
  }
  if (Offset == Bfpreg || (Offset >= Freg0 && Offset < FregEnd) || Offset == Fdod || Offset == Ptdata) {
    Registers_.fault("SPI controller: write to read-only register " + hex(Offset, 3) + " ignored");
    return;
  }
  Registers_.fault("SPI controller: write to reserved register " + hex(Offset, 3) + " ignored");
}

uint64_t SpiController::RegisterFace::read(uint64_t Offset, unsigned Width) {
  if ((Offset & 3) + Width > 4) {
    fault("SPI controller: read" + std::to_string(Width * 8) + " at " + hex(Offset, 3) + " crosses a register");
    return allOnes(Width);
  }
  uint64_t Now = now();
  // Must come before the register is read, or a poll made after the end time would still see SCIP
  // set and the old FDATA.
  Owner->update(Now);
  uint32_t Dword = Owner->readDword(static_cast<uint32_t>(Offset & ~uint64_t{3}), Now);
  // A byte read at 0x06 fetches the dword at 0x04 and shifts it by 16, giving the low byte of
  // HSFC.
  return (Dword >> (8 * (Offset & 3))) & allOnes(Width);
}

void SpiController::RegisterFace::write(uint64_t Offset, unsigned Width, uint64_t Value) {
  if ((Offset & 3) + Width > 4) {
    fault("SPI controller: write" + std::to_string(Width * 8) + " at " + hex(Offset, 3) + " crosses a register");
    return;
  }
  uint64_t Now = now();
  // Completing a due cycle first keeps a start written after its end from being counted as
  // ignored, and lets the write clear the status just raised.
  Owner->update(Now);
  unsigned Shift = 8 * (Offset & 3);
  uint32_t Mask = static_cast<uint32_t>(allOnes(Width) << Shift);
  Owner->writeDword(static_cast<uint32_t>(Offset & ~uint64_t{3}), Mask, static_cast<uint32_t>(Value << Shift), Now);
}

// Lines up the BIOS region's last byte with the top of 4 GiB, wherever the region lies in the
// part. For a region 0xA00000-0xFFFFFF, physical 0xFFFFFFF0 is 0x10 from the top and reads array
// address 0xFFFFF0.
uint64_t SpiController::WindowFace::read(uint64_t Offset, unsigned Width) {
  uint64_t Now = nowNs();
  uint64_t FromTop = WindowEnd - (Base + Offset);  // 1 for the byte at 0xFFFFFFFF
  uint64_t BiosSize = uint64_t{Owner->BiosLimit_} - Owner->BiosBase_ + 1;
  uint64_t Value = 0;
  for (unsigned Lane = 0; Lane < Width; ++Lane) {
    uint64_t Byte = 0xFF;
    // Window addresses below a region smaller than the window keep 0xFF; the test is per byte, so
    // an access may straddle the edge.
    if (FromTop - Lane <= BiosSize) {
      Byte = Owner->Part_.readArray(static_cast<uint32_t>(Owner->BiosLimit_ + 1 - (FromTop - Lane)), Now);
    }
    Value |= Byte << (8 * Lane);
  }
  return Value;
}

void SpiController::WindowFace::write(uint64_t, unsigned, uint64_t) {
  // The BIOS region is written by cycles; the PCH drops a memory write to its mapping.
  ++Owner->DroppedWindowWrites_;
}

}  // namespace sim
