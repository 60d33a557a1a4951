// The virtual time of one record rewrite on the SPI board against the floor the part itself sets.
//
// The scenario: the record was written once, then the ROM-hole logo was replaced, so at the next
// boot the driver rewrites the record's 4 KiB block (read it, erase it, program it back with the
// new record, compare). The rewrite is timed from the driver's first look at the BIOS control
// register (opening the write window) to its last write of it (closing the window).
//
// The floor is what the part needs whatever the driver does, from its catalogue row:
// - a part with a 4 KiB erase: one 4 KiB erase and 4096 bytes programmed (16 page programs);
// - a part with 64 KiB sectors only (M25P64, S25FL064P): the 64 KiB erase and the whole sector
//   programmed (256 page programs), since the 15 other blocks of the sector must be put back.
// Two more lines of reference: "blank-aware" counts only the pages that hold a byte other than
// 0xFF afterwards (an erased page needs no program, and the driver skips all-ones chunks), and
// "64-byte cycles" charges the programs as the controller can send them, at most 64 bytes a
// cycle, each a partial-page program of the part (byte time plus its share of the page time).
//
// Besides the table the program prints where the time over the floor goes: the driver's
// register accesses outside SPI cycles, the status polls and read-back cycles, the wait after
// the part became ready, and any erase or program the driver had to repeat.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board/Board.h"
#include "chipset/SpiController.h"
#include "codec/Compress.h"
#include "flash/SpiCatalogue.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Picture.h"
#include "image/RomHole.h"
#include "image/SpiDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t BiosControlSelect = 0x8000FDDC;  // PCI 0:31.5 register 0xDC through 0xCF8
constexpr uint32_t Block = 4096;

enum CycleType : uint8_t { Read = 0, Write = 2, Erase4K = 3, Erase64K = 4, ReadStatus = 8 };

Bytes packedLogo(const char *Text) {
  Bytes Bmp = image::encodeBmp(image::makeMark(320, 200, Text));
  return codec::compress(Bmp, codec::Variant::Tiano);
}

// The part's time for one program command of Count bytes, as the part's row times it: a byte
// part one byte a command; a page part the byte time plus its share of the page time.
uint64_t programNs(const sim::SpiPartRow &Row, uint32_t Count) {
  if (Row.PageSize == 1) return Row.ByteProgramNs;
  return Row.ByteProgramNs + (Count - 1) * (Row.PageProgramNs - Row.ByteProgramNs) / (Row.PageSize - 1);
}

const sim::SpiEraseUnit *smallestErase(const sim::SpiPartRow &Row, uint32_t AtLeast) {
  const sim::SpiEraseUnit *Best = nullptr;
  for (uint8_t I = 0; I < Row.EraseCount; ++I) {
    const sim::SpiEraseUnit &U = Row.Erases[I];
    if (U.Size >= AtLeast && (Best == nullptr || U.Size < Best->Size)) Best = &U;
  }
  return Best;
}

struct Measurement {
  std::string Chip;
  bool Ok = false;
  std::string Problem;
  uint64_t RewriteNs = 0;
  uint64_t FloorNs = 0, BlankAwareNs = 0, CycleFloorNs = 0;
  uint32_t Unit = 0;
  // Where the time goes.
  size_t Erases = 0, Writes = 0, Reads = 0, Polls = 0, Other = 0;
  // The read cycles by what they are for: before the erase (the sector saved, the blank check),
  // the first after a write (that chunk's read-back), the others after the erase (comparisons).
  size_t ReadsBeforeErase = 0, ChunkReadBacks = 0, OtherReads = 0;
  uint64_t PartBusyNs = 0;   // the part's own time for the erases and programs the driver sent
  uint64_t InCyclesNs = 0;   // SPI cycles' own time (bits on the wire)
  uint64_t PollsNs = 0;      // read-status cycles on the wire
  uint64_t ReadsNs = 0;      // read-back cycles
  uint64_t ReadyWaitNs = 0;  // from the part becoming ready to the driver's next cycle of another kind
  size_t NonBlankPages = 0;
  size_t ExpectedWrites = 0;  // 64-byte chunks holding a byte other than 0xFF
  uint64_t PollPeriodNs = 0;  // mean time from one status poll to the next
  // The driver's accesses while the part was not busy: the time a rewrite spends over the part's
  // own, by what they touched (count, virtual time).
  struct Idle {
    const char *What;
    size_t Count = 0;
    uint64_t Ns = 0;
  };
  std::vector<Idle> IdleBy = {{"FDATA writes (data loaded a byte at a time, each read back)"},
                              {"FDATA reads (read-back data, status bytes)"},
                              {"HSFS reads (waiting for a cycle to finish)"},
                              {"FADDR/HSFC writes (starting cycles)"},
                              {"flash window reads (block read, blank and written checks)"},
                              {"port I/O (BIOS control, PM timer delays)"},
                              {"other"}};
  uint64_t IdleNs = 0;
};

// Which of Measurement::IdleBy an access belongs to.
size_t idleClass(const sim::TraceEntry &E) {
  constexpr uint64_t Spi = sim::SpiController::RegisterBase;
  if (E.kind == sim::AccessKind::MemWrite && E.address >= Spi + 0x10 && E.address < Spi + 0x50) return 0;
  if (E.kind == sim::AccessKind::MemRead && E.address >= Spi + 0x10 && E.address < Spi + 0x50) return 1;
  if (E.kind == sim::AccessKind::MemRead && E.address >= Spi + 0x04 && E.address < Spi + 0x06) return 2;
  if (E.kind == sim::AccessKind::MemWrite && E.address >= Spi + 0x06 && E.address < Spi + 0x0C) return 3;
  if (E.kind == sim::AccessKind::MemRead && E.address >= image::FlashLayout::WindowBase) return 4;
  if (E.kind == sim::AccessKind::IoRead || E.kind == sim::AccessKind::IoWrite) return 5;
  return 6;
}

// Every erased byte of the ROM-hole file's data that shares the record's erase unit, past the
// compressed logo and other than the record's eight bytes, given a data pattern: the unit then
// holds data in every page, as a ROM hole that carries more than a small logo does.
void fillUnit(Bytes &Window, uint32_t Unit) {
  image::RomHoleView View = image::readRomHole(Window);
  const uint32_t Base = image::FlashLayout::WindowBase;
  const uint32_t UnitStart = View.RecordAddress & ~(Unit - 1);
  const uint32_t StreamEnd = View.RomHole->DataAddress + 8 +
                             (View.Data[0] | View.Data[1] << 8 | View.Data[2] << 16 | uint32_t(View.Data[3]) << 24);
  const uint32_t FileEnd = View.RomHole->HeaderAddress + View.RomHole->Size;
  for (uint32_t A = std::max(UnitStart, StreamEnd); A < UnitStart + Unit && A < FileEnd; ++A) {
    if (A >= View.RecordAddress && A < View.RecordAddress + 8) continue;
    uint8_t &B = Window[A - Base];
    if (B == 0xFF) B = static_cast<uint8_t>(0x40 + A % 61);
  }
}

Measurement measure(const char *Chip, bool FullUnit) {
  Measurement M;
  M.Chip = Chip;
  const sim::SpiPartRow &Row = *sim::findSpiPart(Chip);

  sim::BoardConfig Config;
  Config.Flash = image::buildDefaultFlashImage();
  image::packRomHoleLogo(Config.Flash, packedLogo("ONE"), image::RecordMode::RomHole);
  image::packRomHoleLogo(Config.Flash, packedLogo("TWO"), image::RecordMode::Keep);
  if (FullUnit) fillUnit(Config.Flash, smallestErase(Row, Block)->Size);
  Config.Spi = sim::SpiBoardConfig{};
  Config.Spi->Chip = Chip;
  sim::Board Board(Config);
  const Bytes Loaded = Board.Device();
  sim::BootReport R = Board.Boot();
  if (!R.Clean()) {
    M.Problem = "boot not clean";
    return M;
  }

  // The call that erased.
  const sim::GetImageCall *Call = nullptr;
  for (const sim::BadgingReport &I : R.Instances) {
    for (const sim::GetImageCall &C : I.Calls) {
      for (size_t K = C.FirstSpiCycle; K < C.EndSpiCycle; ++K) {
        if (R.SpiCycles[K].Type == Erase4K || R.SpiCycles[K].Type == Erase64K) Call = &C;
      }
    }
  }
  if (Call == nullptr) {
    M.Problem = "no erase: the record was not rewritten";
    return M;
  }
  size_t Open = Call->EndTrace, Close = Call->FirstTrace;
  for (size_t T = Call->FirstTrace; T < Call->EndTrace; ++T) {
    const sim::TraceEntry &E = R.Trace[T];
    if (E.kind == sim::AccessKind::IoWrite && E.address == 0xCF8 && E.value == BiosControlSelect) {
      Open = std::min(Open, T);
      Close = T + 1 < Call->EndTrace ? T + 1 : T;
    }
  }
  if (Open >= Close) {
    M.Problem = "no write window in the call";
    return M;
  }
  const uint64_t Start = R.Trace[Open].timeNs, End = R.Trace[Close].timeNs;
  M.RewriteNs = End - Start;

  // The unit the rewrite erases and the bytes it must program: the block, or the whole sector.
  const sim::SpiEraseUnit *Unit = smallestErase(Row, Block);
  M.Unit = Unit->Size;
  uint32_t Linear = 0;
  for (size_t K = Call->FirstSpiCycle; K < Call->EndSpiCycle; ++K) {
    if (R.SpiCycles[K].Type == Erase4K || R.SpiCycles[K].Type == Erase64K) Linear = R.SpiCycles[K].Address;
  }
  const uint32_t UnitBase = Linear - Linear % Unit->Size;
  M.FloorNs =
      Unit->TimeNs + (Unit->Size / Row.PageSize) * (Row.PageSize == 1 ? Row.ByteProgramNs : Row.PageProgramNs);
  uint64_t BlankAware = Unit->TimeNs, CycleFloor = Unit->TimeNs;
  for (uint32_t Page = 0; Page < Unit->Size; Page += 256) {
    bool Blank = std::all_of(Board.Device().begin() + UnitBase + Page,
                             Board.Device().begin() + UnitBase + Page + 256, [](uint8_t B) { return B == 0xFF; });
    if (Blank) continue;
    ++M.NonBlankPages;
    BlankAware += Row.PageSize == 1 ? 256 * Row.ByteProgramNs : Row.PageProgramNs;
    for (uint32_t Chunk = 0; Chunk < 256; Chunk += 64) {
      bool ChunkBlank =
          std::all_of(Board.Device().begin() + UnitBase + Page + Chunk,
                      Board.Device().begin() + UnitBase + Page + Chunk + 64, [](uint8_t B) { return B == 0xFF; });
      if (ChunkBlank) continue;
      ++M.ExpectedWrites;
      CycleFloor += Row.PageSize == 1 ? 64 * Row.ByteProgramNs : programNs(Row, 64);
    }
  }
  M.BlankAwareNs = BlankAware;
  M.CycleFloorNs = CycleFloor;

  // The cycles inside the rewrite.
  uint64_t ReadyAt = 0;
  bool Erased = false, AfterWrite = false;
  uint64_t LastPollStart = 0, PollGaps = 0;
  size_t PollPairs = 0;
  for (size_t K = Call->FirstSpiCycle; K < Call->EndSpiCycle; ++K) {
    const sim::SpiCycle &C = R.SpiCycles[K];
    if (C.StartNs < Start || C.StartNs > End) continue;
    uint64_t Length = C.EndNs - C.StartNs;
    M.InCyclesNs += Length;
    if (C.Type == ReadStatus) {
      ++M.Polls;
      M.PollsNs += Length;
      if (LastPollStart != 0) {
        PollGaps += C.StartNs - LastPollStart;
        ++PollPairs;
      }
      LastPollStart = C.StartNs;
      continue;
    }
    LastPollStart = 0;
    if (ReadyAt != 0 && C.StartNs > ReadyAt) M.ReadyWaitNs += C.StartNs - ReadyAt;
    ReadyAt = 0;
    uint64_t Busy = 0;
    switch (C.Type) {
      case Erase4K:
      case Erase64K: {
        ++M.Erases;
        Erased = true;
        const sim::SpiEraseUnit *U = C.Type == Erase64K ? Row.erase(0xD8) : smallestErase(Row, Block);
        Busy = U != nullptr ? U->TimeNs : 0;
        break;
      }
      case Write:
        ++M.Writes;
        AfterWrite = true;
        Busy = Row.PageSize == 1 ? Row.ByteProgramNs : programNs(Row, C.Bytes);
        break;
      case Read:
        ++M.Reads;
        M.ReadsNs += Length;
        ++(!Erased ? M.ReadsBeforeErase : AfterWrite ? M.ChunkReadBacks : M.OtherReads);
        AfterWrite = false;
        break;
      default:
        ++M.Other;
        break;
    }
    if (Busy != 0) {
      M.PartBusyNs += Busy;
      ReadyAt = C.EndNs + Busy;
    }
  }

  // The part's busy stretches, then every access of the rewrite outside them.
  std::vector<std::pair<uint64_t, uint64_t>> Busy;
  for (size_t K = Call->FirstSpiCycle; K < Call->EndSpiCycle; ++K) {
    const sim::SpiCycle &C = R.SpiCycles[K];
    if (C.StartNs < Start || C.StartNs > End) continue;
    uint64_t Ns = 0;
    if (C.Type == Erase4K || C.Type == Erase64K) {
      const sim::SpiEraseUnit *U = C.Type == Erase64K ? Row.erase(0xD8) : smallestErase(Row, Block);
      Ns = U != nullptr ? U->TimeNs : 0;
    } else if (C.Type == Write) {
      Ns = Row.PageSize == 1 ? Row.ByteProgramNs : programNs(Row, C.Bytes);
    }
    if (Ns != 0) Busy.emplace_back(C.EndNs, C.EndNs + Ns);
  }
  size_t B = 0;
  for (size_t T = Open; T < Close; ++T) {
    const sim::TraceEntry &E = R.Trace[T];
    while (B < Busy.size() && Busy[B].second <= E.timeNs) ++B;
    if (B < Busy.size() && E.timeNs >= Busy[B].first) continue;
    uint64_t Ns = R.Trace[T + 1].timeNs - E.timeNs;
    Measurement::Idle &I = M.IdleBy[idleClass(E)];
    ++I.Count;
    I.Ns += Ns;
    M.IdleNs += Ns;
  }
  M.PollPeriodNs = PollPairs ? PollGaps / PollPairs : 0;

  size_t Changed = 0;
  for (size_t I = 0; I < Loaded.size(); ++I) Changed += Loaded[I] != Board.Device()[I];
  if (Changed == 0 || Changed > 3) {
    M.Problem = std::to_string(Changed) + " bytes of the device changed (the record has 3)";
    return M;
  }
  M.Ok = true;
  return M;
}

double ms(uint64_t Ns) { return static_cast<double>(Ns) / 1e6; }

void printTable(const char *Title, const std::vector<Measurement> &Rows) {
  std::printf("%s\n\n", Title);
  std::printf("%-10s %7s %10s %10s %6s %12s %6s %12s %6s\n", "part", "unit", "rewrite", "floor", "ratio",
              "blank-aware", "ratio", "64-B cycles", "ratio");
  for (const Measurement &M : Rows) {
    if (!M.Ok) {
      std::printf("%-10s  FAILED: %s\n", M.Chip.c_str(), M.Problem.c_str());
      continue;
    }
    std::printf("%-10s %5u K %7.3f ms %7.3f ms %6.3f %9.3f ms %6.3f %9.3f ms %6.3f\n", M.Chip.c_str(),
                M.Unit / 1024, ms(M.RewriteNs), ms(M.FloorNs), double(M.RewriteNs) / double(M.FloorNs),
                ms(M.BlankAwareNs), double(M.RewriteNs) / double(M.BlankAwareNs), ms(M.CycleFloorNs),
                double(M.RewriteNs) / double(M.CycleFloorNs));
  }
  std::printf("\nWhere the time goes (inside the rewrite):\n");
  for (const Measurement &M : Rows) {
    if (!M.Ok) continue;
    std::printf(
        "%s: %zu erase(s), %zu write cycles (%zu chunks of 64 bytes hold data), %zu read cycles, %zu status "
        "polls, %zu other; %zu of %u pages of the unit hold data\n",
        M.Chip.c_str(), M.Erases, M.Writes, M.ExpectedWrites, M.Reads, M.Polls, M.Other, M.NonBlankPages,
        M.Unit / 256);
    std::printf(
        "  read cycles: %zu before the erase (sector saved, blank check), %zu reading back the chunk just "
        "programmed, %zu other comparisons after the erase\n",
        M.ReadsBeforeErase, M.ChunkReadBacks, M.OtherReads);
    std::printf("  part busy (its own time for the erases and programs sent)  %9.3f ms\n", ms(M.PartBusyNs));
    std::printf(
        "  in SPI cycles on the wire                                  %9.3f ms  (status polls %.3f ms, "
        "read-back %.3f ms)\n",
        ms(M.InCyclesNs), ms(M.PollsNs), ms(M.ReadsNs));
    std::printf("  after the part was ready, until the next other cycle      %9.3f ms  (poll period %.3f us)\n",
                ms(M.ReadyWaitNs), static_cast<double>(M.PollPeriodNs) / 1000.0);
    std::printf("  while the part was not busy                                %9.3f ms:\n", ms(M.IdleNs));
    for (const Measurement::Idle &I : M.IdleBy) {
      if (I.Count != 0) std::printf("    %-62s %7zu  %8.3f ms\n", I.What, I.Count, ms(I.Ns));
    }
  }
  std::printf("\n");
}

}  // namespace

int main() {
  const char *Chips[] = {"W25Q64", "M25P64", "MX25L6406", "S25FL064P"};
  for (bool Full : {true, false}) {
    std::vector<Measurement> Rows;
    for (const char *Chip : Chips) Rows.push_back(measure(Chip, Full));
    printTable(Full ? "One record rewrite, every page of the erase unit holding data (virtual time)"
                    : "One record rewrite, the built-in image as packed: the unit mostly erased (virtual time)",
               Rows);
  }
  std::printf(
      "floor: the part's erase of the unit and a page program for each of its pages (catalogue row).\n"
      "blank-aware: only the pages holding data afterwards programmed. 64-B cycles: the programs as\n"
      "the controller sends them, 64 bytes a cycle, each a partial-page program of the part.\n");
  return 0;
}
