// The whole road on the SPI board, on each 8 MiB catalogue part behind a descriptor (the ROM
// hole lies 6 MiB below 4 GiB). Boot 1 writes the record through the controller: into erased
// flash (the default image) or by rewriting its block (a logo replaced after a record was
// written); boot 2 finds no change and sends the part no write or erase; the device differs
// from the one loaded only in the record's bytes.
#include "SpiScenario.h"
#include "codec/Compress.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace {

using namespace spitest;

size_t Writes(const sim::BootReport &Report) {
  size_t N = 0;
  for (const auto &C : Report.SpiCycles) N += C.Type == 2 || C.Type == 3 || C.Type == 4 || C.Type == 7;
  return N;
}

// A compressed logo the driver can unpack, different for each seed.
image::Bytes Stream(uint8_t Seed) {
  image::Bytes Bmp = image::encodeBmp(image::makeGradient(32, 16, {Seed, 0x40, 0xC0}, {0xF0, Seed, 0x10}, false));
  return codec::compress(Bmp, codec::Variant::Tiano);
}

TEST(SpiRecordRewrite, BootOneWritesTheRecordBootTwoWritesNothing) {
  struct Case {
    const char *Chip;
    bool Replaced;  // a logo replaced after the record was written: a block rewrite
    size_t MostChanged;
  } Cases[] = {
      {"W25Q64", false, 8},   {"W25Q64", true, 3},    {"MX25L6406", true, 3},   {"GD25Q64", true, 3},
      {"M25P64", true, 3},    {"M25P64", false, 8},   {"SST25VF064C", true, 3}, {"EN25Q64", true, 3},
      {"S25FL064P", true, 3}, {"AT25DF641", true, 3}, {"AT25DF641", false, 8},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Chip) + (C.Replaced ? " replaced logo" : " erased record"));
    sim::BoardConfig Config = SpiBoard(C.Chip);
    if (C.Replaced) {
      image::packRomHoleLogo(Config.Flash, Stream(1), image::RecordMode::RomHole);
      image::packRomHoleLogo(Config.Flash, Stream(2), image::RecordMode::Keep);
    }
    sim::Board Board(Config);
    std::vector<uint8_t> Loaded = Board.Device();
    sim::BootReport One = Board.Boot();
    EXPECT_TRUE(Clean(One));
    EXPECT_GT(Writes(One), 0u);
    size_t Erases = 0;
    for (const auto &Cy : One.SpiCycles) Erases += Cy.Type == 3 || Cy.Type == 4;
    EXPECT_EQ(Erases > 0, C.Replaced) << "a block rewrite erases, a record in erased flash does not";
    std::vector<size_t> Changed;
    for (size_t I = 0; I < Loaded.size(); ++I) {
      if (Loaded[I] != Board.Device()[I]) Changed.push_back(I);
    }
    ASSERT_FALSE(Changed.empty());
    EXPECT_LE(Changed.size(), C.MostChanged);
    EXPECT_LT(Changed.back() - Changed.front(), 8u) << "the bytes lie together in the record";

    std::vector<uint8_t> AfterOne = Board.Device();
    sim::BootReport Two = Board.Boot();
    EXPECT_TRUE(Clean(Two));
    EXPECT_EQ(Writes(Two), 0u);
    EXPECT_EQ(Board.Device(), AfterOne);
  }
}

}  // namespace

namespace {

using namespace spitest;

size_t EraseSignals(const sim::BootReport &Report) {
  size_t N = 0;
  for (const auto &E : Report.Trace)
    N += E.kind == sim::AccessKind::IoWrite && E.address == 0x300 && E.value == 0x1111;
  return N;
}

// What fails on a real board fails here: the boot ends normally and serves a logo, the flash
// outside the record's block keeps every byte.
TEST(SpiRecordRewrite, BoardsThatRefuseTheWriteEndTheBootNormally) {
  struct Case {
    const char *What;
    sim::BoardConfig Config;
    bool DeviceUnchanged;  // else only the record's block may differ
    size_t Signals;        // at least
  } Cases[] = {
      {"a hardware-locked part",
       [] {
         sim::BoardConfig C = SpiBoard("W25Q64");
         C.Spi->HardwareWriteProtect = true;
         return C;
       }(),
       true, 1},
      {"the SMM handler refuses the BIOS write enable",
       [] {
         sim::BoardConfig C = SpiBoard("W25Q64");
         C.BiosControl = 0x02;  // lock set; the processor has no protected-update capability
         C.SmmAllowsBiosWrite = false;
         return C;
       }(),
       true, 1},
      // The part does not know 0xD7: nothing is erased, the block is programmed over what it held.
      {"a descriptor that gives the part a wrong erase opcode",
       [] {
         sim::BoardConfig C = SpiBoard("W25Q64");
         C.Spi->CapabilityTable = {{0x1740EF, 0x0000D725}};
         return C;
       }(),
       false, 1},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.What);
    image::packRomHoleLogo(C.Config.Flash, Stream(1), image::RecordMode::RomHole);
    image::packRomHoleLogo(C.Config.Flash, Stream(2), image::RecordMode::Keep);
    sim::Board Board(C.Config);
    std::vector<uint8_t> Before = Board.Device();
    sim::BootReport Report = Board.Boot();
    EXPECT_TRUE(Clean(Report));
    // Every call that finds the change tries the rewrite again, and each erase fails.
    EXPECT_GE(EraseSignals(Report), C.Signals);
    size_t Served = 0;
    for (const auto &I : Report.Instances) {
      for (const auto &Call : I.Calls) Served += Call.Status == EFI_SUCCESS && !Call.Image.empty();
    }
    EXPECT_GT(Served, 0u) << "a logo is still served";
    std::vector<size_t> Blocks;
    for (size_t B = 0; B < Before.size(); B += 4096) {
      if (!std::equal(Before.begin() + B, Before.begin() + B + 4096, Board.Device().begin() + B))
        Blocks.push_back(B);
    }
    if (C.DeviceUnchanged) {
      EXPECT_TRUE(Blocks.empty());
    } else {
      // Programming over unerased bytes only clears bits: the record holds old AND new.
      EXPECT_EQ(Blocks.size(), 1u);
    }
  }
}

}  // namespace
