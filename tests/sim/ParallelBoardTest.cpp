// The parallel board option: a parallel NOR part in the flash window in place of the SPI part,
// booted with the driver; the scenario's own cycles go through the loaded image's hardware door.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardChecks.h"
#include "board/Board.h"
#include "door/SimDoorAbi.h"
#include "image/FlashImage.h"
#include "uefi/PlatformValues.h"

namespace {

constexpr uint64_t WindowBase = 0xFFA00000;
constexpr size_t WindowSize = 0x600000;

// BootFlow 2 sends every GetImage straight to the default logos, so what the part holds after a
// boot is what the scenario's own cycles left.
sim::BoardConfig ParallelBoard(sim::ParallelBoardConfig Parallel = {}) {
  sim::BoardConfig Config;
  Config.Flash = image::buildDefaultFlashImage();
  Config.Parallel = std::move(Parallel);
  Config.Firmware.variables.push_back({u"BootFlow",
                                       sim::platform::BootFlowVariable,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                       {0x02, 0x00, 0x00, 0x00}});
  return Config;
}

sim::ParallelBoardConfig Chip(const char *Name) {
  sim::ParallelBoardConfig P;
  P.Chip = Name;
  return P;
}

struct Door {
  SimDoorOps *Ops;
  explicit Door(sim::DriverImage &Image) : Ops(Image.Get<SimDoorOps>(SIM_DOOR_SYMBOL)) {}
  uint64_t Read(uint64_t A, unsigned W) { return Ops->MemRead(Ops->Board, A, W); }
  void Write(uint64_t A, unsigned W, uint64_t V) { Ops->MemWrite(Ops->Board, A, W, V); }
  void BiosWrites() {
    Ops->IoWrite(Ops->Board, 0xCF8, 4, 0x8000FDDC);
    Ops->IoWrite(Ops->Board, 0xCFC, 1, 0x01);
  }
  // AMD command cycles relative to a 4 KiB block B, 16-bit or byte.
  void Amd(uint64_t B, bool Word, uint8_t Command) {
    unsigned W = Word ? 2 : 1;
    Write(B + 0xAAA, W, 0xAA);
    Write(B + (Word ? 0x554 : 0x555), W, 0x55);
    Write(B + 0xAAA, W, Command);
  }
  // Polls with two reads until DQ6 stops toggling.
  void ToggleWait(uint64_t A) {
    for (int I = 0; I < 10000000 && ((Read(A, 1) ^ Read(A, 1)) & 0x40) != 0; ++I) {
    }
  }
};

TEST(ParallelBoard, ArrayIsTheWindowImageAtThePartsTopAndTheBootServesTheSameLogos) {
  sim::Board Board(ParallelBoard());
  ASSERT_EQ(Board.Device().size(), 32u << 20);
  const std::vector<uint8_t> Image = image::buildDefaultFlashImage();
  EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Board.Device().end() - WindowSize));
  EXPECT_EQ(Board.Device()[0], 0xFF);
  EXPECT_EQ(Board.Flash(), Image);
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(checks::Clean(Report));
  ASSERT_FALSE(Report.Instances.empty());
  EXPECT_FALSE(Report.Instances[0].Calls.empty());
  EXPECT_EQ(Board.Flash(), Image);
}

TEST(ParallelBoard, SmallPartHoldsTheImagesTopAndRepeatsBelowItsTopCopy) {
  sim::Board Board(ParallelBoard(Chip("M29W160EB")));
  ASSERT_EQ(Board.Device().size(), 2u << 20);
  const std::vector<uint8_t> Image = image::buildDefaultFlashImage();
  EXPECT_TRUE(std::equal(Board.Device().begin(), Board.Device().end(), Image.end() - (2 << 20)));
  EXPECT_TRUE(std::equal(Board.Flash().end() - (2 << 20), Board.Flash().end(), Board.Device().begin()));
  EXPECT_TRUE(std::equal(Board.Flash().begin(), Board.Flash().begin() + (2 << 20), Board.Device().begin()));
  uint64_t AtBase = 0, AtAlias = 0;
  Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.Amd(WindowBase, false, 0x90);  // autoselect at the window's base reaches the part's copy there
    AtBase = D.Read(WindowBase, 1) | D.Read(WindowBase + 1, 1) << 8;
    AtAlias = D.Read(0xFFE00000, 1) | D.Read(0xFFE00001, 1) << 8;
    D.Write(WindowBase, 1, 0xF0);
  });
  EXPECT_EQ(AtBase, 0x4920u);
  EXPECT_EQ(AtAlias, 0x4920u);
}

TEST(ParallelBoard, IdentificationReadsOfEachCommandSetAnswerThroughTheWindow) {
  struct Case {
    const char *Chip;
    bool ByteMode;
    std::function<uint64_t(Door &)> Probe;
    uint64_t Expected;
  } Cases[] = {
      {"S29GL256P", false,
       [](Door &D) {
         D.Amd(WindowBase, true, 0x90);
         uint64_t V = D.Read(WindowBase, 2) | D.Read(WindowBase + 2, 2) << 16;
         D.Write(WindowBase, 1, 0xF0);
         return V;
       },
       0x227E0001},
      {"S29GL256P", true,
       [](Door &D) {
         D.Amd(WindowBase, true, 0x90);  // 16-bit cycles are not commands to a byte-strapped part
         uint64_t Word = D.Read(WindowBase, 2);
         D.Amd(WindowBase, false, 0x90);
         uint64_t V = D.Read(WindowBase, 1) | D.Read(WindowBase + 2, 1) << 8;
         D.Write(WindowBase, 1, 0xF0);
         return Word == 0x0001 ? 0 : V;
       },
       0x7E01},
      {"P30-128T", false,
       [](Door &D) {
         D.Write(WindowBase, 1, 0x90);
         uint64_t V = D.Read(WindowBase, 1) | D.Read(WindowBase + 2, 1) << 8;
         D.Write(WindowBase, 1, 0xFF);
         return V;
       },
       0x1889},
  };
  for (Case &K : Cases) {
    sim::ParallelBoardConfig P = Chip(K.Chip);
    P.ByteMode = K.ByteMode;
    sim::Board Board(ParallelBoard(P));
    uint64_t Seen = 0, After = 0;
    sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image);
      Seen = K.Probe(D);
      After = D.Read(0xFFFFFFF0, 4);
    });
    EXPECT_EQ(Seen, K.Expected) << K.Chip;
    EXPECT_EQ(After, uint64_t{Board.Flash()[WindowSize - 16]} | uint64_t{Board.Flash()[WindowSize - 15]} << 8 |
                         uint64_t{Board.Flash()[WindowSize - 14]} << 16 |
                         uint64_t{Board.Flash()[WindowSize - 13]} << 24)
        << K.Chip << ": back in read mode";
    EXPECT_TRUE(checks::Clean(Report)) << K.Chip;
  }
}

TEST(ParallelBoard, ProgramAndEraseLandOnlyWithBiosWriteEnableAndSurviveTheBoot) {
  for (bool Enabled : {true, false}) {
    sim::Board Board(ParallelBoard(Chip("MX29LV640B")));
    const std::vector<uint8_t> Before = Board.Device();
    sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image);
      if (Enabled) D.BiosWrites();
      // Window 0xFFFA2000 is part address 0x7A2000, inside a 64 KiB sector at 0x7A0000.
      D.Amd(0xFFFA2000, false, 0x80);
      D.Write(0xFFFA2000 + 0xAAA, 1, 0xAA);
      D.Write(0xFFFA2000 + 0x555, 1, 0x55);
      D.Write(0xFFFA2000, 1, 0x30);
      D.ToggleWait(0xFFFA2000);
      D.Amd(0xFFFA2000, false, 0xA0);
      D.Write(0xFFFA2010, 1, 0x42);
      D.ToggleWait(0xFFFA2010);
    });
    if (Enabled) {
      EXPECT_TRUE(Report.RefusedFlashWrites.empty());
      EXPECT_EQ(Board.Device()[0x7A2010], 0x42);
      EXPECT_EQ(Board.Flash()[0x5A2010], 0x42);
      EXPECT_EQ(std::count(Board.Device().begin() + 0x7A0000, Board.Device().begin() + 0x7B0000, 0xFF), 0xFFFF)
          << "the whole 64 KiB sector erased, one byte programmed";
      for (size_t I = 0; I < Before.size(); ++I) {
        if (I < 0x7A0000 || I >= 0x7B0000) {
          ASSERT_EQ(Board.Device()[I], Before[I]) << I;
        }
      }
    } else {
      ASSERT_EQ(Report.RefusedFlashWrites.size(), 2u);
      EXPECT_EQ(Report.RefusedFlashWrites[0].kind, sim::BiosWriteProtect::Access::Erase);
      EXPECT_EQ(Report.RefusedFlashWrites[0].address, 0x7A0000u);
      EXPECT_EQ(Report.RefusedFlashWrites[0].length, 0x10000u);
      EXPECT_EQ(Report.RefusedFlashWrites[1].kind, sim::BiosWriteProtect::Access::Write);
      EXPECT_EQ(Board.Device(), Before);
    }
  }
}

TEST(ParallelBoard, WindowAndArrayEditsBetweenBootsReachThePart) {
  sim::Board Board(ParallelBoard(Chip("P30-64B")));
  Board.Flash()[0x100] = 0x12;
  Board.Boot();
  EXPECT_EQ(Board.Device()[0x200000 + 0x100], 0x12);
  Board.Device().back() = 0x34;
  uint64_t Seen = 0;
  Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { Seen = Door(Image).Read(0xFFFFFFFF, 1); });
  EXPECT_EQ(Seen, 0x34u);
  EXPECT_EQ(Board.Flash().back(), 0x34);
}

TEST(ParallelBoard, SettingsThatNoSuchBoardHasAreRefusedAtConstruction) {
  auto Refused = [](sim::BoardConfig C) { EXPECT_THROW(sim::Board{std::move(C)}, std::invalid_argument); };
  Refused(ParallelBoard(Chip("NoSuchPart")));
  sim::ParallelBoardConfig Strapped = Chip("M29W160ET");
  Strapped.ByteMode = true;
  Refused(ParallelBoard(Strapped));
  sim::ParallelBoardConfig Locked = Chip("S29GL256P");
  Locked.PowerUpLocked = true;
  Refused(ParallelBoard(Locked));
  sim::ParallelBoardConfig Short = Chip("S29GL256P");
  Short.Array.assign(0x400000, 0xFF);
  Refused(ParallelBoard(Short));
  sim::BoardConfig Both = ParallelBoard();
  Both.Spi = sim::SpiBoardConfig{};
  Refused(Both);
}

}  // namespace
