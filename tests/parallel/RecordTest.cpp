// The whole road on the parallel boards. Boot 1 finds the record to change and writes it: into
// erased flash in place, or by rewriting its block (a logo replaced after a record was
// written); boot 2 finds no change and sends the part no command. The S29GL (in word and in
// byte mode) and the P30 rewrite the block inside their larger sectors and blocks and the image
// differs only in the record's bytes; the AMD-style record erases nothing at its own
// SectorSize, so its rewrite leaves the flash as it was and raises the erase-failure signal;
// the 2 and 4 MiB AMD-style parts cannot hold the ROM hole 6 MiB below 4 GiB, so the 8 MiB
// MX29LV640 rows carry these scenarios; through the protected route without its service the AMD-style part is
// driven at the route's 4 KiB SectorSize.
#include <algorithm>

#include "ParallelScenario.h"
#include "codec/Compress.h"
#include "image/Bmp.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace {

using namespace partest;

image::Bytes Stream(uint8_t Seed) {
  image::Bytes Bmp = image::encodeBmp(image::makeGradient(32, 16, {Seed, 0x40, 0xC0}, {0xF0, Seed, 0x10}, false));
  return codec::compress(Bmp, codec::Variant::Tiano);
}

// Writes that program or erase: the identifiers' autoselect and reset cycles aside.
size_t ProgramOrEraseCommands(const sim::BootReport &Report) {
  size_t N = 0;
  for (const auto &E : Report.Trace) {
    if (E.kind != sim::AccessKind::MemWrite || E.address < WindowBase) continue;
    uint64_t V = E.value & 0xFF;
    N += V == 0xA0 || V == 0x80 || V == 0x30 || V == 0x20 || V == 0x40 || V == 0xD0;
  }
  return N;
}

TEST(ParallelRecord, BootOneWritesTheRecordBootTwoFindsNoChange) {
  struct Case {
    const char *Chip;
    bool ByteMode;
    bool Replaced;
    size_t MostChanged;
  } Cases[] = {
      {S29GlWord, false, false, 8},  {S29GlWord, false, true, 3}, {S29GlWord, true, true, 3},
      {P30Chip, false, false, 8},    {P30Chip, false, true, 3},   {Mx29Lv640T, false, false, 8},
      {Mx29Lv640B, false, false, 8},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Chip) + (C.ByteMode ? " bytes" : "") +
                 (C.Replaced ? " replaced logo" : " erased record"));
    sim::BoardConfig Config = ParallelBoard(C.Chip, C.ByteMode);
    Config.AccessBudget = 40000000;
    if (C.Replaced) {
      image::packRomHoleLogo(Config.Flash, Stream(1), image::RecordMode::RomHole);
      image::packRomHoleLogo(Config.Flash, Stream(2), image::RecordMode::Keep);
    }
    sim::Board Board(Config);
    std::vector<uint8_t> Loaded = Board.Flash();
    sim::BootReport One = Board.Boot();
    EXPECT_TRUE(Clean(One));
    EXPECT_EQ(EraseSignals(One), 0u);
    EXPECT_GT(ProgramOrEraseCommands(One), 0u);
    std::vector<size_t> Changed = Differences(Loaded, Board.Flash());
    ASSERT_FALSE(Changed.empty());
    EXPECT_LE(Changed.size(), C.MostChanged);
    EXPECT_LT(Changed.back() - Changed.front(), 8u) << "the bytes lie together in the record";

    std::vector<uint8_t> AfterOne = Board.Flash();
    sim::BootReport Two = Board.Boot();
    EXPECT_TRUE(Clean(Two));
    EXPECT_EQ(ProgramOrEraseCommands(Two), 0u);
    EXPECT_EQ(Board.Flash(), AfterOne);
  }
}

TEST(ParallelRecord, AnAmdStyleBlockRewriteErasesNothingAndSignalsTheFailure) {
  for (const char *Chip : {Mx29Lv640T, Mx29Lv640B}) {
    SCOPED_TRACE(Chip);
    sim::BoardConfig Config = ParallelBoard(Chip);
    image::packRomHoleLogo(Config.Flash, Stream(1), image::RecordMode::RomHole);
    image::packRomHoleLogo(Config.Flash, Stream(2), image::RecordMode::Keep);
    sim::Board Board(Config);
    std::vector<uint8_t> Before = Board.Flash();
    sim::BootReport Report = Board.Boot();
    EXPECT_TRUE(Clean(Report));
    EXPECT_GE(EraseSignals(Report), 1u);
    size_t Erases = 0;
    for (const auto &E : Report.Trace)
      Erases += E.kind == sim::AccessKind::MemWrite && E.address >= WindowBase && (E.value & 0xFF) == 0x30;
    EXPECT_EQ(Erases, 0u) << "no sector fits in the 4 KiB block at the record's SectorSize";
    // The program that follows the failed erase finds the old bytes in place and cannot set
    // bits: the record's bytes at best keep what they held.
    std::vector<size_t> Changed = Differences(Before, Board.Flash());
    EXPECT_LE(Changed.size(), 3u);
    sim::BootReport Again = Board.Boot();
    EXPECT_TRUE(Clean(Again));
    EXPECT_GE(EraseSignals(Again), 1u) << "the change is still there to be found";
  }
}

}  // namespace

namespace {

using namespace partest;

// A P30 whose blocks came up locked refuses the erase and the program: the rewrite fails
// visibly and the flash keeps every byte, the saved copy of the erase's reach included.
TEST(ParallelRecord, ALockedP30KeepsEveryByteAndSignalsTheFailure) {
  sim::BoardConfig Config = ParallelBoard(P30Chip);
  Config.Parallel->PowerUpLocked = true;
  Config.AccessBudget = 40000000;
  image::packRomHoleLogo(Config.Flash, Stream(1), image::RecordMode::RomHole);
  image::packRomHoleLogo(Config.Flash, Stream(2), image::RecordMode::Keep);
  sim::Board Board(Config);
  std::vector<uint8_t> Before = Board.Flash();
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(Clean(Report));
  EXPECT_GE(EraseSignals(Report), 1u);
  EXPECT_EQ(Board.Flash(), Before);
}

}  // namespace

// A platform whose PM timer is not at 0x1808 (OVMF's q35): the first delay of the boot waits
// out its bound, every later one counts port reads, so the P30's block rewrite (two delays per
// word) ends within the board's default watchdog instead of holding the boot for minutes of
// virtual time, and writes the record as on a board with the timer.
TEST(ParallelRecord, AnIntelStyleRewriteWithoutAPmTimerEndsWithinTheWatchdog) {
  sim::BoardConfig Config = ParallelBoard(P30Chip);
  Config.PmTimerAbsent = true;
  Config.Trace = false;
  image::packRomHoleLogo(Config.Flash, Stream(1), image::RecordMode::RomHole);
  image::packRomHoleLogo(Config.Flash, Stream(2), image::RecordMode::Keep);
  sim::Board Board(Config);
  std::vector<uint8_t> Loaded = Board.Flash();
  sim::BootReport Report = Board.Boot();
  ASSERT_TRUE(Clean(Report));
  EXPECT_EQ(EraseSignals(Report), 0u);
  std::vector<size_t> Changed = Differences(Loaded, Board.Flash());
  ASSERT_FALSE(Changed.empty());
  EXPECT_LT(Changed.back() - Changed.front(), 3u) << "only the record's bytes";
  image::RomHoleView View = image::readRomHole(Board.Flash());
  EXPECT_FALSE(image::predictBoot(View).RecordWritten) << "the record matches the new logo";
}
