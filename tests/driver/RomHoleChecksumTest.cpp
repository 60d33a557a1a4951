// The record lies inside RomHoleFile's data. Were the file data-checksummed, the driver's
// record write would leave a stale checksum, and the firmware's volume protocol would stop
// reading the whole volume, DefaultLogoFile with it; pack therefore writes the ROM hole
// without data checksumming, and the default logo survives every record write.
#include "Scenario.h"
#include "codec/Compress.h"
#include "flash/IdealFlashPart.h"
#include "image/RomHole.h"

namespace {

using namespace scenario;

// A ROM hole with data checksumming on and a logo that the erased record does not know:
// the first call finds both logos changed and writes the record in place.
std::vector<uint8_t> ChecksummedRomHole() {
  Flash F = Flash::Default();
  image::FileSpec &Hole = Flash::File(F.RomHole, image::guids::RomHoleFile);
  Hole.DataChecksum = true;
  image::Bytes Packed = codec::compress(Payload("not a bitmap, never decoded here", 300), codec::Variant::Tiano);
  std::copy(Packed.begin(), Packed.end(), Hole.Data.begin());
  return F.Build();
}

TEST(RomHoleChecksum, ARecordWriteKeepsTheDefaultLogoReadableOnlyWithoutDataChecksumming) {
  struct Case {
    const char *What;
    bool Packed;  // the image went through pack
    std::vector<std::string> Served;
  } Cases[] = {
      // The stale checksum makes the volume corrupt from the moment the record is written:
      // row 1 (DefaultLogoFile) is never served again.
      {"data-checksummed ROM hole", false, {"row3"}},
      {"packed: no data checksumming", true, {"row1", "row3"}},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    std::vector<uint8_t> Window = ChecksummedRomHole();
    if (K.Packed) {
      image::Bytes Logo = codec::compress(Payload("another", 300), codec::Variant::Tiano);
      EXPECT_TRUE(image::packRomHoleLogo(Window, Logo, image::RecordMode::Keep).DataChecksumDropped);
    }
    sim::Board Board(Config(Window));
    for (int BootNumber = 0; BootNumber < 2; ++BootNumber) {
      SCOPED_TRACE("boot " + std::to_string(BootNumber));
      sim::IdealFlashPart Part(Board.Flash(), 256, sim::IdealFlashPart::Checks::Mapped);
      sim::BootReport R =
          Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { ASSERT_TRUE(Part.install(Image)); });
      ASSERT_TRUE(Clean(R));
      EXPECT_EQ(!Part.operations(sim::IdealFlashPart::Kind::ProgramBytes).empty(), BootNumber == 0)
          << "the record is written once and then matches";
      EXPECT_EQ(Served(Instance(R, "PrimaryBadging")), K.Served);
      image::ParsedVolume Volume =
          image::parseVolume(std::span<const uint8_t>(Board.Flash()).subspan(RomHoleVolume - WindowBase, 0x40000));
      EXPECT_EQ(Volume.has(image::Issue::BadFileChecksum), !K.Packed);
    }
  }
}

}  // namespace
