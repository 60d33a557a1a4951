// A board whose BIOS control register is locked: the SMM handler refuses the write enable and
// the processor has no protected-update route, so the record rewrite lands nowhere. The
// driver's mapped checks find the record unchanged, and every later boot detects the change
// again; the same board with a handler that allows the enable takes the record once.
#include "Scenario.h"
#include "codec/Compress.h"
#include "flash/IdealFlashPart.h"
#include "image/Bmp.h"
#include "image/Picture.h"

namespace {

using namespace scenario;
using Kind = sim::IdealFlashPart::Kind;

constexpr uint32_t RecordAt = RomHoleVolume + 0x48 + 0x2010;
constexpr uint64_t RecordBlock = RecordAt & ~0xFFFULL;
constexpr uint8_t DefaultTag = 0x55;  // DefaultLogoFile is not checksummed: checksum byte 0xAA
constexpr uint8_t BiosLockEnable = 0x02;

image::Bytes Logo() {
  return image::encodeBmp(image::makeGradient(32, 16, {0x20, 0x40, 0x60}, {0x90, 0x10, 0x30}, false));
}

// A new ROM-hole logo over the record of an older one (or over an erased record).
std::vector<uint8_t> NewLogoOverOldRecord(const image::Bytes &Packed, bool RecordErased) {
  Flash F = Flash::Default();
  image::Bytes &Data = Flash::File(F.RomHole, image::guids::RomHoleFile).Data;
  std::copy(Packed.begin(), Packed.end(), Data.begin());
  if (!RecordErased) {
    const uint8_t Old[8] = {DefaultTag, 0x34, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(Old), std::end(Old), Data.begin() + (0x2010 - 24));
  }
  return F.Build();
}

std::array<uint8_t, 8> RecordIn(const std::vector<uint8_t> &Window) {
  std::array<uint8_t, 8> R{};
  std::copy_n(Window.begin() + (RecordAt - WindowBase), 8, R.begin());
  return R;
}

size_t EraseSignals(const sim::BootReport &R) {
  size_t Count = 0;
  for (const sim::TraceEntry &E : R.Trace) {
    Count += E.kind == sim::AccessKind::IoWrite && E.address == 0x300 && E.width == 4 && E.value == 0x1111;
  }
  return Count;
}

// The driver's byte reads of the record's block: its mapped blank checks.
size_t BlockReads(const sim::BootReport &R) {
  size_t Count = 0;
  for (const sim::TraceEntry &E : R.Trace) {
    Count += E.kind == sim::AccessKind::MemRead && E.width == 1 && E.address >= RecordBlock &&
             E.address < RecordBlock + 0x1000;
  }
  return Count;
}

TEST(WriteProtect, ALockedRegisterKeepsTheRecordUnwrittenAndTheChangeIsFoundOnEveryBoot) {
  const image::Bytes Packed = codec::compress(Logo(), codec::Variant::Tiano);
  uint8_t Sum = 0;
  for (size_t I = 0; I < 20; ++I) Sum = static_cast<uint8_t>(Sum + Packed[I]);
  struct Case {
    const char *What;
    bool RecordErased;  // in-place program, else a block rewrite
    bool SmmAllows;
  } Cases[] = {
      {"block rewrite, SMM refuses the enable", false, false},
      {"in-place program, SMM refuses the enable", true, false},
      {"block rewrite, SMM allows the enable", false, true},
      {"in-place program, SMM allows the enable", true, true},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    sim::BoardConfig C = Config(NewLogoOverOldRecord(Packed, K.RecordErased));
    C.BiosControl = BiosLockEnable;
    C.SmmAllowsBiosWrite = K.SmmAllows;
    C.Msrs = {{0xCE, 0}};  // no protected-update facility: the window sets BIOSWE itself
    const std::array<uint8_t, 8> Before = RecordIn(C.Flash);
    sim::Board Board(C);
    for (int BootNumber = 0; BootNumber < 2; ++BootNumber) {
      SCOPED_TRACE("boot " + std::to_string(BootNumber));
      sim::IdealFlashPart Part(Board.Flash(), 256, sim::IdealFlashPart::Checks::Mapped);
      sim::BootReport R =
          Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { ASSERT_TRUE(Part.install(Image)); });
      ASSERT_TRUE(Clean(R));
      // The path is the same either way, a failed rewrite is not reported: an old record
      // says only the ROM hole changed, an erased one that the default logo did too.
      const sim::BadgingReport &P = Instance(R, "PrimaryBadging");
      ASSERT_FALSE(P.Calls.empty());
      EXPECT_EQ(P.Calls[0].Status, EFI_SUCCESS);
      if (K.RecordErased) {
        EXPECT_EQ(Served(P), (std::vector<std::string>{"row1", "row3"}));
      } else {
        EXPECT_EQ(P.Calls[0].Image, Logo());
      }
      const std::array<uint8_t, 8> Taken = {DefaultTag, Sum, K.RecordErased ? uint8_t{1} : uint8_t{0}, 0, 0, 0,
                                            0,          0};
      const bool Writes =
          !Part.operations(Kind::EraseBlock).empty() || !Part.operations(Kind::ProgramBytes).empty();
      if (K.SmmAllows) {
        EXPECT_TRUE(R.RefusedFlashWrites.empty());
        EXPECT_EQ(RecordIn(Board.Flash()), Taken);
        EXPECT_EQ(Writes, BootNumber == 0) << "once taken, the record matches the flash";
        EXPECT_EQ(EraseSignals(R), 0u);
        continue;
      }
      // Every call of the boot finds the change and tries again; nothing reaches the array.
      EXPECT_TRUE(Writes) << "the change is detected again";
      EXPECT_FALSE(R.RefusedFlashWrites.empty());
      for (const auto &Op : Part.operations()) {
        if (Op.kind == Kind::EraseBlock || Op.kind == Kind::ProgramBytes) {
          EXPECT_TRUE(Op.refused) << sim::IdealFlashPart::describe(Op);
        }
      }
      EXPECT_EQ(RecordIn(Board.Flash()), Before);
      if (K.RecordErased) {
        EXPECT_EQ(EraseSignals(R), 0u) << "nothing is erased in place";
      } else {
        // The block still holds the old record: the driver's blank checks, read through the
        // window, fail three times and the rewrite signals it.
        EXPECT_GT(EraseSignals(R), 0u);
        EXPECT_GE(BlockReads(R), 3u);
      }
    }
  }
}

}  // namespace
