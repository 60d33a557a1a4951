// No flash content makes the driver read outside the flash window, loop without end or leak:
// boots of the default board with its volume and file headers damaged at random (a fixed seed,
// so a failure repeats), with the ideal flash part so that record writes happen too.
#include <random>

#include "Scenario.h"
#include "flash/IdealFlashPart.h"

namespace {

using namespace scenario;

TEST(CorruptFlash, DamagedHeadersNeverLeadOutsideTheWindow) {
  const std::vector<uint8_t> Pristine = Flash::Default().Build();
  // The places the driver reads: both volume headers, the first file headers, the record.
  const std::vector<std::pair<uint32_t, uint32_t>> Regions = {
      {RomHoleVolume, 0x80},                  // volume header and RomHoleFile's header
      {RomHoleVolume + 0x48 + 0x10000, 0x20}, // DefaultLogoFile's header
      {RomHoleVolume + 0x48 + 0x2010, 8},     // the record
      {AltLogoVolume, 0x80},                  // volume header and the switch file's header
  };
  std::mt19937 Random(20261222);
  for (int Round = 0; Round < 200; ++Round) {
    std::vector<uint8_t> Window = Pristine;
    int Changes = 1 + static_cast<int>(Random() % 6);
    for (int Change = 0; Change < Changes; ++Change) {
      const auto &[Base, Length] = Regions[Random() % Regions.size()];
      size_t Offset = Base - WindowBase + Random() % Length;
      // Mostly the values that matter to a walk: all ones, zero, or anything.
      switch (Random() % 3) {
        case 0: Window[Offset] = 0xFF; break;
        case 1: Window[Offset] = 0x00; break;
        default: Window[Offset] = static_cast<uint8_t>(Random()); break;
      }
    }
    sim::Board Board(Config(Window));
    sim::IdealFlashPart Part(Board.Flash());
    sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { Part.install(Image); });
    ASSERT_TRUE(Clean(Report)) << "round " << Round;
    ASSERT_TRUE(OnlyFlashWindowReads(Report)) << "round " << Round;
  }
}

}  // namespace
