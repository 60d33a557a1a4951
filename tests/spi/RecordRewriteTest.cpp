// The whole road on the SPI board, on each 8 MiB catalogue part behind a descriptor (the ROM
// hole lies 6 MiB below 4 GiB). Boot 1 writes the record through the controller: into erased
// flash (the default image) or by rewriting its block (a logo replaced after a record was
// written); boot 2 finds no change and sends the part no write or erase; the device differs
// from the one loaded only in the record's bytes.
#include "SpiScenario.h"
#include "image/FlashImage.h"
#include "image/RomHole.h"

namespace {

using namespace spitest;

size_t Writes(const sim::BootReport &Report) {
  size_t N = 0;
  for (const auto &C : Report.SpiCycles) N += C.Type == 2 || C.Type == 3 || C.Type == 4 || C.Type == 7;
  return N;
}

image::Bytes Stream(uint8_t Seed) {
  image::Bytes S(600);
  for (size_t I = 0; I < S.size(); ++I) S[I] = static_cast<uint8_t>(Seed + I * 13);
  return S;
}

TEST(SpiRecordRewrite, BootOneWritesTheRecordBootTwoWritesNothing) {
  struct Case {
    const char *Chip;
    bool Replaced;  // a logo replaced after the record was written: a block rewrite
    size_t MostChanged;
  } Cases[] = {
      {"W25Q64", false, 8},     {"W25Q64", true, 3},  {"MX25L6406", true, 3},
      {"GD25Q64", true, 3},     {"M25P64", true, 3},  {"M25P64", false, 8},
      {"SST25VF064C", true, 3}, {"EN25Q64", true, 3}, {"S25FL064P", true, 3},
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
