// Cells that do not do what they are told, on an SPI part, an AMD-style and an Intel-style
// part: record bits that will not program, and an erase of the record's block that stops part
// way. The driver must end the boot normally, serve a logo, report the write as failed, keep
// every byte outside the block, and try again at the next boot.
#include <algorithm>

#include "PowerScenario.h"
#include "flash/ParallelCatalogue.h"
#include "image/RomHole.h"

namespace {

using namespace powertest;
using checks::Function;

using WriteLogoRecordFn = EFI_STATUS(UINT8 Sum, UINT8 Tag, UINT8 Choice);

enum class Fault { None, StuckBits, IncompleteErase };

TEST(CellFaults, AFailedRecordWriteIsReportedLeavesTheRestAloneAndIsTriedAgain) {
  struct Case {
    const char *Chip;
    Fault F;
  } Cases[] = {
      {"W25Q64", Fault::None},        {"W25Q64", Fault::StuckBits},         {"W25Q64", Fault::IncompleteErase},
      {"S29GL256P", Fault::None},     {"S29GL256P", Fault::StuckBits},      {"S29GL256P", Fault::IncompleteErase},
      {"P30-128T", Fault::StuckBits}, {"P30-128T", Fault::IncompleteErase},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Chip) + (C.F == Fault::None        ? ", no fault"
                                        : C.F == Fault::StuckBits ? ", a record bit that will not program"
                                                                  : ", an erase that stops part way"));
    sim::BoardConfig Config = RewriteBoard(C.Chip);
    // The P30's rewrites of two 128 KiB blocks, repeated on failure, outgrow the trace.
    Config.Trace = std::string(C.Chip) != "P30-128T";
    const RecordPlace R = RecordOf(Config);
    const std::vector<uint8_t> Before = sim::Board(Config).Device();
    // The record a boot writes for the new logo: its sum, the default logo's tag, the ROM-hole logo.
    const image::RomHoleView View = image::readRomHole(Config.Flash);
    const uint8_t Tag = image::defaultLogoTag(*View.DefaultLogoChecksum), Sum = *View.Sum, Choice = 0;
    if (C.F == Fault::StuckBits) {
      // The lowest bit the new sum wants 0 stays 1.
      uint8_t Zeros = static_cast<uint8_t>(~Sum);
      ASSERT_NE(Zeros, 0);
      Config.CellFaults.Stuck = {{R.Offset + 1, 1, static_cast<uint8_t>(Zeros & -Zeros)}};
    }
    if (C.F == Fault::IncompleteErase)
      Config.CellFaults.IncompleteErase = sim::FlashCellFaults::Range{R.Block, 4096};

    sim::Board Board(Config);
    EFI_STATUS Written = EFI_SUCCESS;
    sim::BootReport One = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Written = Function<WriteLogoRecordFn>(Image, "WriteLogoRecord")(Sum, Tag, Choice);
    });
    const std::vector<uint8_t> AfterOne = Board.Device();
    const bool HeldAfterOne = RecordMatches(Board.Flash());
    sim::BootReport Two = Board.Boot();

    const bool Faulty = C.F != Fault::None;
    EXPECT_EQ(Written, Faulty ? EFI_DEVICE_ERROR : EFI_SUCCESS) << "the write's result";
    for (const sim::BootReport *B : {&One, &Two}) {
      EXPECT_TRUE(Clean(*B));
      EXPECT_TRUE(ServedLogo(*B));
    }
    EXPECT_TRUE(ChangedOutside(Before, Board.Device(), R.Block, 4096).empty()) << "a byte outside the block";
    if (C.F == Fault::StuckBits) {
      EXPECT_EQ(AfterOne[R.Offset + 1], Sum | Config.CellFaults.Stuck[0].Mask);
    }
    if (Config.Trace) {
      EXPECT_EQ(EraseSignals(One) > 0, C.F == Fault::IncompleteErase) << "the diagnostic port's erase signal";
    }
    // A record the flash does not hold is found again at the next boot, which writes once more.
    // (An erase that stops part way can still leave the block holding the record: the bits it
    // left 0 are bits the block's data wants 0, and the comparison is what counts.)
    if (!Faulty) {
      EXPECT_TRUE(HeldAfterOne);
    }
    if (C.F == Fault::StuckBits) {
      EXPECT_FALSE(HeldAfterOne);
    }
    EXPECT_EQ(Two.Accesses > One.Accesses / 4, !HeldAfterOne) << "the next boot writes again";
    EXPECT_EQ(RecordMatches(Board.Flash()), HeldAfterOne);
  }
}

}  // namespace
