// Power cut at chosen accesses of a record rewrite: before the erase, half way through it, with
// the erase done and nothing programmed, half way through a program and with it done. What the
// cut leaves in the cells (nothing, some bits of the unit erased, the unit erased, some of the
// program's bits cleared) and what the boots after it make of that.
#include <algorithm>

#include "PowerScenario.h"
#include "flash/ParallelCatalogue.h"
#include "flash/SpiCatalogue.h"
#include "image/RomHole.h"

namespace {

using namespace powertest;

constexpr size_t Block = 4096;

// Only bits going 0 -> 1 (an erase's direction) from A to B, in [From, From + Length).
bool OnlyErasedBits(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B, size_t From, size_t Length) {
  for (size_t I = From; I < From + Length; ++I) {
    if ((A[I] & ~B[I]) != 0) return false;
  }
  return true;
}

size_t Differing(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B, size_t From, size_t Length) {
  size_t N = 0;
  for (size_t I = From; I < From + Length; ++I) N += A[I] != B[I];
  return N;
}

bool AllErased(const std::vector<uint8_t> &A, size_t From, size_t Length) {
  return std::all_of(A.begin() + From, A.begin() + From + Length, [](uint8_t B) { return B == 0xFF; });
}

// Mid lies part way from Prev to Next: every bit it cleared Next clears too, and it is neither.
void ExpectPartWay(const std::vector<uint8_t> &Prev, const std::vector<uint8_t> &Mid,
                   const std::vector<uint8_t> &Next) {
  for (size_t I = 0; I < Prev.size(); ++I) {
    uint8_t Cleared = Prev[I] & ~Mid[I];
    ASSERT_EQ(Cleared & ~(Prev[I] & ~Next[I]), 0) << "a bit the program does not clear, at " << I;
    ASSERT_EQ(Mid[I] & ~Prev[I], 0) << "a program set a bit, at " << I;
  }
  EXPECT_TRUE(Mid != Prev) << "none of the program's bits cleared";
  EXPECT_TRUE(Mid != Next) << "the program complete";
}

// The ROM-hole logo's bytes inside the record's block, as offsets in the part.
std::vector<size_t> LogoInBlock(const sim::BoardConfig &Config, const RecordPlace &R) {
  image::RomHoleView V = image::readRomHole(Config.Flash);
  uint32_t Stream = 8 + (V.Data[0] | V.Data[1] << 8 | V.Data[2] << 16 | uint32_t(V.Data[3]) << 24);
  uint64_t BlockWindow = R.Address & ~0xFFFull;
  std::vector<size_t> Out;
  for (uint64_t A = std::max<uint64_t>(V.RomHole->DataAddress, BlockWindow); A < V.RomHole->DataAddress + Stream;
       ++A)
    Out.push_back(R.Block + (A - BlockWindow));
  return Out;
}

bool Kept(const std::vector<size_t> &Offsets, const std::vector<uint8_t> &A, const std::vector<uint8_t> &B) {
  return std::all_of(Offsets.begin(), Offsets.end(), [&](size_t O) { return A[O] == B[O]; });
}

// What every boot after a cut must show, whatever the cut did: a logo at the next boot, no
// fault, no watchdog.
void ExpectBootsComplete(const AfterCut &A) {
  for (const sim::BootReport &R : A.Reports) {
    EXPECT_TRUE(Clean(R));
  }
  EXPECT_TRUE(ServedLogo(A.Reports.front())) << "the boot after the cut served no logo";
}

TEST(PowerCut, SpiCutsAcrossTheEraseAndTheFirstProgramOfTheRecordsBlock) {
  const sim::BoardConfig Config = RewriteBoard("W25Q64", true);
  const sim::SpiPartRow &Row = *sim::findSpiPart("W25Q64");
  const RecordPlace R = RecordOf(Config);
  const Reference Ref = ReferenceBoot(Config);
  const std::vector<size_t> Logo = LogoInBlock(Config, R);
  ASSERT_FALSE(Logo.empty()) << "the logo reaches into the record's block";

  // The erase command and the first program after it, by the part's own times.
  const sim::SpiCommand *Erase = nullptr, *Program = nullptr;
  for (const sim::SpiCommand &C : Ref.Report.SpiCommands) {
    if (C.Opcode == 0x20 && Erase == nullptr) Erase = &C;
    if (C.Opcode == 0x02 && Erase != nullptr && Program == nullptr) Program = &C;
  }
  ASSERT_TRUE(Erase != nullptr && Program != nullptr);
  const uint64_t EraseStart = Erase->TimeNs + Erase->DurationNs, EraseNs = Row.Erases[0].TimeNs;
  const uint64_t ProgramStart = Program->TimeNs + Program->DurationNs;
  const uint64_t ProgramNs = Row.ByteProgramNs + (Program->Written.size() - 1) *
                                                     (Row.PageProgramNs - Row.ByteProgramNs) / (Row.PageSize - 1);
  const uint64_t FirstProgramCycle = Ref.Report.SpiCycles[Program->Cycle].StartNs;

  const AfterCut Before = CutAndBoot(Config, AccessAt(Ref.Report, Ref.Report.SpiCycles[Erase->Cycle].StartNs) - 1);
  const AfterCut HalfErased = CutAndBoot(Config, AccessAt(Ref.Report, EraseStart + EraseNs / 2));
  const AfterCut Erased = CutAndBoot(Config, AccessAt(Ref.Report, FirstProgramCycle) - 1);
  const AfterCut HalfProgrammed = CutAndBoot(Config, AccessAt(Ref.Report, ProgramStart + ProgramNs / 2));
  const AfterCut Programmed = CutAndBoot(Config, AccessAt(Ref.Report, ProgramStart + ProgramNs) + 1);

  // The cells as each cut left them.
  EXPECT_TRUE(Before.Cut == Ref.Before) << "the erase never started";
  EXPECT_TRUE(OnlyErasedBits(Ref.Before, HalfErased.Cut, R.Block, Block));
  EXPECT_GT(Differing(Ref.Before, HalfErased.Cut, R.Block, Block), 0u) << "some bits erased";
  EXPECT_FALSE(AllErased(HalfErased.Cut, R.Block, Block)) << "not all of them";
  EXPECT_TRUE(AllErased(Erased.Cut, R.Block, Block));
  ExpectPartWay(Erased.Cut, HalfProgrammed.Cut, Programmed.Cut);
  const uint32_t Page = Program->Address & ~0xFFu;  // the part's linear address
  EXPECT_TRUE(ChangedOutside(Erased.Cut, HalfProgrammed.Cut, Page, 256).empty()) << "only the program's page moved";

  // The boots after each: a logo at once, a record that matches the flash after the next boot,
  // which then writes nothing more, and not a byte changed outside the block.
  struct Row2 {
    const char *What;
    const AfterCut &A;
    bool LogoKept;  // the ROM-hole logo's bytes inside the block as they were
  } Rows[] = {
      {"before the erase", Before, true},
      {"half way through the erase", HalfErased, false},
      {"erase done, nothing programmed", Erased, false},
      {"half way through the first program", HalfProgrammed, false},
      {"first program done", Programmed, true},
  };
  for (const Row2 &Case : Rows) {
    SCOPED_TRACE(Case.What);
    ASSERT_TRUE(Case.A.CutBoot.PowerCut);
    ExpectBootsComplete(Case.A);
    EXPECT_TRUE(RecordMatches(Case.A.Windows.back()));
    EXPECT_TRUE(Case.A.Devices[0] == Case.A.Devices[1]) << "the second boot found no change to write";
    EXPECT_TRUE(ChangedOutside(Ref.Before, Case.A.Devices.back(), R.Block, Block).empty());
    EXPECT_EQ(Kept(Logo, Ref.Before, Case.A.Devices.back()), Case.LogoKept);
  }
  // A record erased by the cut is written in place by the next boot: a new decision, the
  // default logos (its tag no longer matches), not the three bytes the uncut rewrite wrote.
  EXPECT_NE(Erased.Devices.back()[R.Offset + 2], Ref.After[R.Offset + 2]);
  EXPECT_TRUE(Before.Devices.back() == Ref.After) << "a cut before the erase: the next boot does the whole rewrite";
}

TEST(PowerCut, ParallelCutsAcrossTheSectorEraseAndAProgramThatPutsTheSectorBack) {
  const sim::BoardConfig Config = RewriteBoard("S29GL256P");
  const sim::ParallelPartRow &Row = *sim::findParallelPart("S29GL256P");
  const RecordPlace R = RecordOf(Config);
  const Reference Ref = ReferenceBoot(Config);
  const sim::ParallelSector Sector = Row.sectorAt(R.Block);

  // The erase confirm (0x30 after 0xAA, 0x55, 0x80, 0xAA, 0x55) and the first program's data
  // cycle after it (the write after 0xA0), as accesses of the boot.
  const std::vector<sim::TraceEntry> &T = Ref.Report.Trace;
  std::vector<size_t> Writes;
  for (size_t I = 0; I < T.size(); ++I) {
    if (T[I].kind == sim::AccessKind::MemWrite && T[I].address >= 0xFFA00000) Writes.push_back(I);
  }
  size_t EraseAt = 0, DataAt = 0;
  for (size_t K = 5; K < Writes.size(); ++K) {
    if (EraseAt == 0 && T[Writes[K]].value == 0x30 && T[Writes[K - 3]].value == 0x80) EraseAt = Writes[K];
    if (EraseAt != 0 && Writes[K] > EraseAt && T[Writes[K - 1]].value == 0xA0) {
      DataAt = Writes[K];
      break;
    }
  }
  ASSERT_TRUE(EraseAt != 0 && DataAt != 0);
  const uint64_t EraseStart = T[EraseAt].timeNs, ProgramStart = T[DataAt].timeNs;

  const AfterCut Before = CutAndBoot(Config, EraseAt + 1);
  const AfterCut HalfErased = CutAndBoot(Config, AccessAt(Ref.Report, EraseStart + Row.eraseTime(Sector.Size) / 2));
  const AfterCut Erased = CutAndBoot(Config, DataAt + 1);
  const AfterCut HalfProgrammed = CutAndBoot(Config, AccessAt(Ref.Report, ProgramStart + Row.ProgramNs / 2), 2, 3);
  const AfterCut Programmed = CutAndBoot(Config, AccessAt(Ref.Report, ProgramStart + Row.ProgramNs) + 1);

  EXPECT_TRUE(Before.Cut == Ref.Before) << "the erase never started";
  EXPECT_TRUE(OnlyErasedBits(Ref.Before, HalfErased.Cut, Sector.Base, Sector.Size));
  EXPECT_GT(Differing(Ref.Before, HalfErased.Cut, Sector.Base, Sector.Size), 0u);
  EXPECT_FALSE(AllErased(HalfErased.Cut, Sector.Base, Sector.Size));
  EXPECT_TRUE(AllErased(Erased.Cut, Sector.Base, Sector.Size)) << "the whole 128 KiB sector";
  ExpectPartWay(Erased.Cut, HalfProgrammed.Cut, Programmed.Cut);
  const uint32_t Word = static_cast<uint32_t>(Row.Size - (0x100000000ULL - T[DataAt].address));
  EXPECT_TRUE(ChangedOutside(Erased.Cut, HalfProgrammed.Cut, Word, 2).empty()) << "only the word programmed moved";

  // Every boot after a cut completes and serves a logo. The copy of the sector the driver keeps
  // in pool memory is gone with the power: a cut after the erase has begun loses what the
  // sector held outside the record's block, and no later boot brings it back; the loss stays
  // inside the sector. With the sector erased the ROM-hole volume's header is gone too, so no
  // boot finds the record again.
  struct Row2 {
    const char *What;
    const AfterCut &A;
    bool Whole;  // the record rewritten, nothing lost outside the block
  } Rows[] = {
      {"before the erase", Before, true},
      {"half way through the erase", HalfErased, false},
      {"erase done, nothing put back", Erased, false},
      {"half way through the first program", HalfProgrammed, false},
      {"first program done", Programmed, false},
  };
  for (const Row2 &Case : Rows) {
    SCOPED_TRACE(Case.What);
    ASSERT_TRUE(Case.A.CutBoot.PowerCut);
    ExpectBootsComplete(Case.A);
    std::vector<size_t> Lost = ChangedOutside(Ref.Before, Case.A.Devices.back(), R.Block, Block);
    EXPECT_EQ(Lost.empty(), Case.Whole);
    EXPECT_TRUE(std::all_of(Lost.begin(), Lost.end(), [&](size_t O) {
      return O >= Sector.Base && O < Sector.Base + Sector.Size;
    })) << "a byte lost outside the sector";
    if (Case.Whole) {
      EXPECT_TRUE(RecordMatches(Case.A.Windows.back()));
    }
  }
  EXPECT_FALSE(RecordMatches(Erased.Windows.back()));
}

}  // namespace
