// The protected-update route on a capable platform without its SMM service, in front of an
// AMD-style part: every request falls back to the AMD-style record's slots with the route's
// record selected, so the AMD-style erase runs at the route's 4 KiB SectorSize on a part whose
// sector there is 64 KiB. The erase keeps the rest of that sector: the record's block is
// rewritten, no byte outside the record changes, and the next boot finds no change.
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

TEST(ParallelRoute, WithoutTheServiceAnAmdStyleBlockRewriteChangesOnlyTheRecord) {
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
    EXPECT_EQ(EraseSignals(One), 0u);
    std::vector<size_t> Changed = Differences(Before, Board.Flash());
    ASSERT_FALSE(Changed.empty()) << "the record is rewritten";
    EXPECT_LE(Changed.size(), 3u);
    for (size_t At : Changed) EXPECT_EQ(At / 0x1000, 0x52u) << "changed at " << std::hex << At;
    std::vector<uint8_t> AfterOne = Board.Flash();
    sim::BootReport Two = Board.Boot();
    EXPECT_TRUE(Clean(Two));
    EXPECT_EQ(EraseSignals(Two), 0u);
    size_t WindowWrites = 0;
    for (const sim::TraceEntry &E : Two.Trace)
      WindowWrites += E.kind == sim::AccessKind::MemWrite && E.address >= WindowBase;
    EXPECT_EQ(WindowWrites, 0u) << "no change found: no command cycle at all";
    EXPECT_EQ(Board.Flash(), AfterOne);
  }
}

}  // namespace
