// The protected-update route on a capable platform without its SMM service, in front of an
// AMD-style part: every request falls back to the AMD-style record's slots. The route hands
// its erases to the part with the part's own record selected, so the AMD-style erase runs at
// the record's 64 KiB SectorSize and erases nothing: the block rewrite fails visibly (the
// erase-failure signal, the record not rewritten) and no byte outside the record's block
// changes, on this boot or the next.
#include "ParallelScenario.h"
#include "codec/Compress.h"
#include "flash/FlashPart.h"
#include "image/Bmp.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace {

using namespace partest;

image::Bytes Stream(uint8_t Seed) {
  image::Bytes Bmp = image::encodeBmp(image::makeGradient(32, 16, {Seed, 0x40, 0xC0}, {0xF0, Seed, 0x10}, false));
  return codec::compress(Bmp, codec::Variant::Tiano);
}

TEST(ParallelRoute, WithoutTheServiceAnAmdStyleBlockRewriteChangesNothingOutsideTheBlock) {
  for (const char *Chip : {Mx29Lv640T, Mx29Lv640B}) {
    SCOPED_TRACE(Chip);
    sim::BoardConfig Config = ParallelBoard(Chip);
    sim::ProtectedUpdateConfig Route;
    Route.Service = false;
    Config.ProtectedUpdate = Route;
    Config.AccessBudget = 40000000;
    image::packRomHoleLogo(Config.Flash, Stream(1), image::RecordMode::RomHole);
    image::packRomHoleLogo(Config.Flash, Stream(2), image::RecordMode::Keep);
    sim::Board Board(Config);
    std::vector<uint8_t> Before = Board.Flash();
    bool Routed = false;
    sim::BootReport One = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Function<void(UINT64)>(Image, "IdentifyFlashPart")(WindowBase);
      Routed = Variable<FlashPart *>(Image, "CurrentFlashPart") == Image.Get<FlashPart>("ProtectedUpdatePart") &&
               Variable<FlashPart *>(Image, "RoutedFlashPart") == Image.Get<FlashPart>("AmdStyleFlashPart");
    });
    EXPECT_TRUE(Clean(One));
    EXPECT_TRUE(Routed);
    EXPECT_GE(EraseSignals(One), 1u);
    // Programmed over the unerased record, its bytes can only lose bits.
    std::vector<size_t> Changed = Differences(Before, Board.Flash());
    EXPECT_LE(Changed.size(), 3u);
    for (size_t At : Changed) EXPECT_EQ(At / 0x1000, 0x52u) << "changed at " << std::hex << At;
    sim::BootReport Two = Board.Boot();
    EXPECT_TRUE(Clean(Two));
    EXPECT_GE(EraseSignals(Two), 1u) << "the change is found again";
    for (size_t At : Differences(Before, Board.Flash())) EXPECT_EQ(At / 0x1000, 0x52u);
  }
}

}  // namespace
