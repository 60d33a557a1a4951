// The record written end to end on the capable SPI board. With the service the rewrite lands
// through it alone and a second boot finds nothing to do; with the BIOS write enable refused
// outside SMM only the service can write; without it on that board the boot still ends
// normally and the next one tries again; with Execute always failing the driver's checks fail
// and it signals the failed erase, and nothing outside the record's block changes.
#include <algorithm>

#include "ProtectedScenario.h"
#include "codec/Compress.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace {

using namespace prottest;

image::Bytes Stream(uint8_t Seed) {
  image::Bytes Bmp = image::encodeBmp(image::makeGradient(32, 16, {Seed, 0x40, 0xC0}, {0xF0, Seed, 0x10}, false));
  return codec::compress(Bmp, codec::Variant::Tiano);
}

// A logo replaced after its record was written: the boot rewrites the record's block.
sim::BoardConfig ReplacedLogo(sim::BoardConfig Config) {
  image::packRomHoleLogo(Config.Flash, Stream(1), image::RecordMode::RomHole);
  image::packRomHoleLogo(Config.Flash, Stream(2), image::RecordMode::Keep);
  return Config;
}

// The 4 KiB blocks of the device that differ.
std::vector<size_t> ChangedBlocks(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  std::vector<size_t> Blocks;
  for (size_t B = 0; B < Before.size(); B += 4096) {
    if (!std::equal(Before.begin() + B, Before.begin() + B + 4096, After.begin() + B)) Blocks.push_back(B);
  }
  return Blocks;
}

size_t Signals(const sim::BootReport &Report, uint32_t Value) {
  size_t N = 0;
  for (const auto &E : Report.Trace)
    N += E.kind == sim::AccessKind::IoWrite && E.address == 0x300 && E.value == Value;
  return N;
}

size_t Served(const sim::BootReport &Report) {
  size_t N = 0;
  for (const auto &I : Report.Instances) {
    for (const auto &Call : I.Calls) N += Call.Status == EFI_SUCCESS && !Call.Image.empty();
  }
  return N;
}

size_t Count(const std::vector<sim::FlashProtectionService::Call> &Calls, sim::FlashProtectionService::Member M) {
  return static_cast<size_t>(
      std::count_if(Calls.begin(), Calls.end(), [&](const auto &C) { return C.member == M; }));
}

using Member = sim::FlashProtectionService::Member;

TEST(ProtectedRecord, WithTheServiceTheRecordLandsThroughItAlone) {
  struct Case {
    const char *What;
    sim::BoardConfig Config;
    bool Erases;
  } Cases[] = {
      {"record into erased flash", CapableBoard(), false},
      {"block rewrite", ReplacedLogo(CapableBoard()), true},
      {"block rewrite, BIOS write enable refused outside SMM",
       [] {
         sim::BoardConfig C = ReplacedLogo(CapableBoard());
         C.BiosControl = 0x02;
         C.SmmAllowsBiosWrite = false;
         return C;
       }(),
       true},
      {"block rewrite on a part that erases only 64 KiB", ReplacedLogo(CapableBoard("M25P64")), true},
      {"block rewrite on a part with 256 KiB sectors", ReplacedLogo(CapableBoard("M25P128")), true},
      {"block rewrite on a part protected at power-up", ReplacedLogo(CapableBoard("AT25DF641")), true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(C.Config);
    std::vector<uint8_t> Loaded = Board.Device();
    sim::BootReport One = Board.Boot();
    ASSERT_TRUE(Clean(One));
    EXPECT_TRUE(One.ProtectedUpdateSelected);
    EXPECT_TRUE(One.FlashProtectionServiceSet);
    EXPECT_EQ(DriverStarts(One.Trace, {2, 3, 4, 7}), 0u) << "no write, erase or status cycle from the driver";
    EXPECT_GT(WriteCycles(One.SpiCycles), 0u) << "the service's SMM code wrote through the controller";
    EXPECT_TRUE(One.RefusedFlashWrites.empty());
    EXPECT_GT(Count(One.ProtectionCalls, Member::Write), 0u);
    EXPECT_EQ(Count(One.ProtectionCalls, Member::Erase) > 0, C.Erases);
    EXPECT_EQ(Count(One.ProtectionCalls, Member::Execute),
              Count(One.ProtectionCalls, Member::Write) + Count(One.ProtectionCalls, Member::Erase));
    for (const auto &Call : One.ProtectionCalls) EXPECT_EQ(Call.status, EFI_SUCCESS);
    EXPECT_EQ(Signals(One, 0x1111), 0u);
    std::vector<size_t> Blocks = ChangedBlocks(Loaded, Board.Device());
    EXPECT_EQ(Blocks.size(), 1u) << "only the record's block changes";

    std::vector<uint8_t> AfterOne = Board.Device();
    sim::BootReport Two = Board.Boot();
    EXPECT_TRUE(Clean(Two));
    EXPECT_TRUE(Two.ProtectionCalls.empty()) << "a reboot finds no change";
    EXPECT_EQ(WriteCycles(Two.SpiCycles), 0u);
    EXPECT_EQ(Board.Device(), AfterOne);
  }
}

// On the board whose lock refuses the write enable outside SMM, only the service can write.
TEST(ProtectedRecord, WithoutTheServiceTheLockedBoardKeepsItsRecordAndTriesAgain) {
  sim::ProtectedUpdateConfig Route;
  Route.Service = false;
  sim::BoardConfig Config = ReplacedLogo(CapableBoard("W25Q64", Route));
  Config.BiosControl = 0x02;
  Config.SmmAllowsBiosWrite = false;
  sim::Board Board(Config);
  std::vector<uint8_t> Loaded = Board.Device();
  for (int BootNumber = 1; BootNumber <= 2; ++BootNumber) {
    SCOPED_TRACE("boot " + std::to_string(BootNumber));
    sim::BootReport Report = Board.Boot();
    EXPECT_TRUE(Clean(Report));
    EXPECT_TRUE(Report.ProtectedUpdateSelected);
    EXPECT_FALSE(Report.FlashProtectionServiceSet);
    EXPECT_GT(DriverStarts(Report.Trace, {3, 4}), 0u) << "the routed part tries the erase";
    EXPECT_FALSE(Report.RefusedFlashWrites.empty()) << "the chipset refused it";
    EXPECT_GT(Served(Report), 0u) << "a logo is still served";
    EXPECT_EQ(Board.Device(), Loaded) << "nothing was written";
  }
}

// Requests the service cannot carry out: the route reports nothing itself, the driver's own
// checks fail, the failed erase is signalled, a logo is still served.
TEST(ProtectedRecord, AServiceThatFailsLeavesTheChecksToFindOut) {
  struct Case {
    const char *What;
    sim::BoardConfig Config;
    EFI_STATUS Status;  // of every Execute
    bool Controller;    // the service's code reached the controller
  } Cases[] = {
      {"Execute always failing",
       [] {
         sim::ProtectedUpdateConfig Route;
         Route.Execute.AlwaysFails = true;
         return CapableBoard("W25Q64", Route);
       }(),
       EFI_DEVICE_ERROR, false},
      {"a hardware-locked part",
       [] {
         sim::BoardConfig C = CapableBoard("W25Q64");
         C.Spi->HardwareWriteProtect = true;
         return C;
       }(),
       EFI_WRITE_PROTECTED, true},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(ReplacedLogo(C.Config));
    std::vector<uint8_t> Loaded = Board.Device();
    sim::BootReport Report = Board.Boot();
    EXPECT_TRUE(Clean(Report));
    EXPECT_GT(Signals(Report, 0x1111), 0u) << "the failed erase is signalled";
    EXPECT_GT(Served(Report), 0u);
    EXPECT_EQ(DriverStarts(Report.Trace, {2, 3, 4, 7}), 0u);
    EXPECT_EQ(!Report.SpiCycles.empty() && WriteCycles(Report.SpiCycles) > 0, C.Controller);
    // Every request was given twice, and each Execute failed.
    ASSERT_GE(Report.ProtectionCalls.size(), 4u);
    for (size_t I = 0; I + 1 < Report.ProtectionCalls.size(); I += 2) {
      EXPECT_NE(Report.ProtectionCalls[I].member, Member::Execute);
      EXPECT_EQ(Report.ProtectionCalls[I + 1].member, Member::Execute);
      EXPECT_EQ(Report.ProtectionCalls[I + 1].status, C.Status);
    }
    EXPECT_EQ(Report.ProtectionCalls[0].member, Report.ProtectionCalls[2].member);
    EXPECT_EQ(Report.ProtectionCalls[0].offset, Report.ProtectionCalls[2].offset);
    EXPECT_TRUE(ChangedBlocks(Loaded, Board.Device()).empty()) << "nothing changes, the record's block included";
  }
}

}  // namespace
