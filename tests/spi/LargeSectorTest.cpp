// Parts whose erase unit is larger than the 4 KiB block (64 KiB sectors of the M25P and S25FL-P
// parts, the 256 KiB sectors of the largest 25P parts): a block rewrite saves the sector,
// erases it whole, puts every other block back and leaves the block to the caller, so the
// block takes its new bytes and no other byte of the device changes. Where that cannot be done
// without risk, nothing is erased and the rewrite reports the failure: only the block, which
// the caller programs all the same, changes.
#include "SpiScenario.h"
#include "codec/Compress.h"
#include "flash/FlashPart.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Guid.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace {

using namespace spitest;

using RewriteBlocksFn = EFI_STATUS(const UINT8 *, UINT64, UINT64);

std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  uint32_t X = Seed;
  for (size_t I = 0; I < Size; ++I) {
    X = X * 1103515245 + 12345;
    // Runs of erased bytes among the data, as real firmware has them.
    Bytes[I] = (I / 512) % 5 == 4 ? 0xFF : static_cast<uint8_t>(X >> 16);
  }
  return Bytes;
}

struct Rewrite {
  EFI_STATUS Status = EFI_ABORTED;
  std::vector<uint8_t> Before, After;  // the whole device
  std::vector<std::string> Erases;     // erase cycles of the rewrite
  size_t EraseSignals = 0;             // 0x1111 on port 0x300
  sim::BootReport Report;
};

// Boots once so that the boot's own record rewrite is done, fills Fill bytes from linear
// FillFrom with a pattern, then rewrites the block at Address with New in a second boot (whose
// consumer finds nothing to change), answering Id in place of the part's own when non-zero.
Rewrite RewriteBlock(sim::BoardConfig Config, uint32_t FillFrom, uint32_t Fill, uint64_t Address,
                     const std::vector<uint8_t> &New, uint32_t Id = 0) {
  Rewrite R;
  sim::Board Board(Config);
  EXPECT_TRUE(Clean(Board.Boot()));
  std::vector<uint8_t> Filler = Pattern(Fill, FillFrom);
  std::copy(Filler.begin(), Filler.end(), Board.Device().begin() + FillFrom);
  R.Before = Board.Device();
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    std::optional<AnsweredId> Answer;
    if (Id != 0) Answer.emplace(Image, Id);
    R.Status = Function<RewriteBlocksFn>(Image, "RewriteBlocks")(New.data(), Address, New.size());
  });
  R.After = Board.Device();
  for (const auto &C : M.Cycles()) {
    if (C.Type == 3 || C.Type == 4) R.Erases.push_back(What(C));
  }
  for (const auto &E : M.Trace()) R.EraseSignals += E.kind == sim::AccessKind::IoWrite && E.address == 0x300;
  R.Report = M.Report;
  return R;
}

// The 4 KiB blocks in which two devices differ, by linear address.
std::string Changed(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B) {
  std::string Out;
  for (size_t Block = 0; Block < A.size(); Block += 4096) {
    if (std::equal(A.begin() + Block, A.begin() + Block + 4096, B.begin() + Block)) continue;
    char Line[24];
    std::snprintf(Line, sizeof Line, "%s0x%06zX", Out.empty() ? "" : ", ", Block);
    Out += Line;
  }
  return Out;
}

TEST(SpiLargeSector, TheBlockIsRewrittenAndNoOtherByteOfItsSectorChanges) {
  struct Case {
    const char *What;
    const char *Chip;
    uint32_t Id;  // 0: the part's own
    uint32_t SectorBase, SectorSize;
    std::vector<std::string> Erases;
  } Cases[] = {
      {"M25P64, 64 KiB sectors", "M25P64", 0, 0x300000, 0x10000, {"erase 64 KiB @0x300000"}},
      {"S25FL064P, 64 KiB sectors", "S25FL064P", 0, 0x300000, 0x10000, {"erase 64 KiB @0x300000"}},
      // A 16 MiB 25P id: the driver takes 256 KiB sectors and saves the whole of one.
      {"25P at 16 MiB, 256 KiB sectors", "M25P64", 0x182020, 0x300000, 0x40000, {"erase 64 KiB @0x300000"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    constexpr uint64_t Address = 0xFFB05000;  // linear 0x305000
    std::vector<uint8_t> New = Pattern(4096, 99);
    // The sector and its neighbours hold data.
    Rewrite R = RewriteBlock(SpiBoard(C.Chip), C.SectorBase - 0x1000, C.SectorSize + 0x2000, Address, New, C.Id);
    EXPECT_TRUE(Clean(R.Report));
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.EraseSignals, 0u);
    EXPECT_EQ(R.Erases, C.Erases);
    EXPECT_EQ(Changed(R.Before, R.After), "0x305000") << "only the block changes";
    EXPECT_TRUE(std::equal(New.begin(), New.end(), R.After.begin() + 0x305000));
    EXPECT_EQ(R.Report.Pool.clean(), true);
  }
}

TEST(SpiLargeSector, ABlockAlreadyErasedCostsNoSectorErase) {
  std::vector<uint8_t> New = Pattern(4096, 7);
  // Data around the block, the block itself erased.
  sim::BoardConfig Config = SpiBoard("M25P64");
  Rewrite R = RewriteBlock(Config, 0x300000, 0x5000, 0xFFB05000, New);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_TRUE(R.Erases.empty());
  EXPECT_EQ(Changed(R.Before, R.After), "0x305000");
}

TEST(SpiLargeSector, WhereTheSectorCannotBeSavedNothingIsErasedAndTheRewriteFails) {
  std::vector<uint8_t> New = Pattern(4096, 3);
  struct Case {
    const char *What;
    sim::BoardConfig Config;
    uint32_t Id;
    uint64_t Address;
    uint32_t FillFrom;
  } Cases[] = {
      // No pool for the copy of the sector.
      {"no pool memory",
       [] {
         sim::BoardConfig C = SpiBoard("M25P64");
         C.Firmware.failAllocationSizes = {0x10000};
         return C;
       }(),
       0, 0xFFB05000, 0x300000},
      // A 1 MiB part whose first 64 KiB sector holds the descriptor below the BIOS region:
      // erasing it would wipe the descriptor.
      {"sector reaching below the BIOS region", SpiBoard("M25PE80"), 0x142020, 0xFFF05000, 0x1000},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Rewrite R = RewriteBlock(C.Config, C.FillFrom, 0x10000 - (C.FillFrom & 0xFFFF), C.Address, New, C.Id);
    EXPECT_TRUE(R.Report.Pool.clean());
    EXPECT_EQ(R.Status, EFI_DEVICE_ERROR);
    EXPECT_EQ(R.EraseSignals, 1u);
    EXPECT_TRUE(R.Erases.empty());
    // The caller still programs the block over what it held; nothing else changes.
    EXPECT_EQ(Changed(R.Before, R.After), C.Address == 0xFFB05000 ? "0x305000" : "0x005000");
  }

  // The same 1 MiB part's next sector lies inside the BIOS region and is rewritten.
  Rewrite R = RewriteBlock(SpiBoard("M25PE80"), 0x10000, 0x10000, 0xFFF15000, New, 0x142020);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Erases, std::vector<std::string>{"erase 64 KiB @0x010000"});
  EXPECT_EQ(Changed(R.Before, R.After), "0x015000");
}

}  // namespace

namespace {

using namespace spitest;

// The real 16 MiB 25P part, whose 0xD8 erases a 256 KiB sector: the default window image is the
// device's top 6 MiB (window 0xFFA00000 is linear 0xA00000), so the record, 0x2010 past the
// ROM-hole file's header, lies in the sector 0xA40000-0xA7FFFF with the start of the ROM-hole
// volume. A new
// ROM-hole logo over an older record: boot 1 rewrites the record's block, which costs the whole
// sector's save, erase and restore; only the record's bytes change in the whole device.
TEST(SpiLargeSector, ARecordRewriteOnThe256KiBSectorPartChangesOnlyTheRecord) {
  sim::BoardConfig Config = SpiBoard("M25P128");
  // Polling the part's status through the 600 ms erase and putting 63 blocks back through 64-byte
  // cycles take about 5.5 million accesses, more than the default watchdog allows one boot: stopped
  // there, the boot would leave the sector erased.
  Config.AccessBudget = 40000000;
  auto Logo = [](uint8_t Seed) {
    return codec::compress(
        image::encodeBmp(image::makeGradient(32, 16, {Seed, 0x40, 0xC0}, {0xF0, Seed, 0x10}, false)),
        codec::Variant::Tiano);
  };
  image::packRomHoleLogo(Config.Flash, Logo(1), image::RecordMode::RomHole);
  image::packRomHoleLogo(Config.Flash, Logo(2), image::RecordMode::Keep);
  auto File = image::findFlashFile(Config.Flash, image::FlashLayout::RomHoleVolumeBase, image::guids::RomHoleFile);
  ASSERT_TRUE(File.has_value());
  const uint32_t Record = File->HeaderAddress + image::FlashLayout::LogoRecordOffset - 0xFF000000;  // linear
  sim::Board Board(Config);
  const std::vector<uint8_t> Loaded = Board.Device();
  ASSERT_EQ(Loaded.size(), 0x1000000u);

  sim::BootReport One = Board.Boot();
  EXPECT_TRUE(Clean(One));  // the sector's copy is freed
  std::vector<uint32_t> Erases;
  for (const auto &C : One.SpiCommands) {
    if (C.Opcode == 0xD8 && C.Ignored.empty()) Erases.push_back(C.Address);
  }
  EXPECT_EQ(Erases, std::vector<uint32_t>{0xA40000}) << "one erase of the record's 256 KiB sector";
  std::vector<size_t> Changed;
  for (size_t I = 0; I < Loaded.size(); ++I) {
    if (Loaded[I] != Board.Device()[I]) Changed.push_back(I);
  }
  ASSERT_FALSE(Changed.empty());
  EXPECT_GE(Changed.front(), Record);
  EXPECT_LT(Changed.back(), Record + 3) << "only the record's three bytes";

  const std::vector<uint8_t> AfterOne = Board.Device();
  sim::BootReport Two = Board.Boot();
  EXPECT_TRUE(Clean(Two));
  for (const auto &C : Two.SpiCycles)
    EXPECT_TRUE(C.Type != 2 && C.Type != 3 && C.Type != 4 && C.Type != 7) << What(C);
  EXPECT_EQ(Board.Device(), AfterOne);
}

}  // namespace
