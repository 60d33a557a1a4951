// The record writer: an erased record is programmed in place with the five zero bytes after
// it; a written one is changed by rewriting its 4 KiB block, where only its three bytes
// change. The image it builds is freed on every path.
#include "Scenario.h"
#include "flash/IdealFlashPart.h"

namespace {

using namespace scenario;

using WriteLogoRecordFn = EFI_STATUS (*)(UINT8 Sum, UINT8 Tag, UINT8 Choice);
using Kind = sim::IdealFlashPart::Kind;

constexpr uint32_t RecordAt = RomHoleVolume + 0x48 + 0x2010;
constexpr uint32_t RecordBlock = RecordAt & ~0xFFFU;

struct Written {
  EFI_STATUS Status = EFI_ABORTED;
  sim::BootReport Report;
  std::vector<sim::IdealFlashPart::Operation> Erases, Programs;
  std::vector<uint8_t> Before, After;  // the record's block
};

// Boots with the ideal part and the given bytes at the record address, and writes the
// record (sum 0x5B, tag 0x3C, choice 0x01) once, directly.
Written Write(std::vector<uint8_t> Bytes, std::function<void(sim::BoardConfig &)> Change = {}) {
  Flash F = Flash::Default();
  image::Bytes &Data = Flash::File(F.RomHole, image::guids::RomHoleFile).Data;
  for (size_t I = 0; I < 0x1000; ++I)
    Data[(RecordBlock - (RomHoleVolume + 0x48 + 24)) + I] = static_cast<uint8_t>(I);
  std::copy(Bytes.begin(), Bytes.end(), Data.begin() + (0x2010 - 24));
  sim::BoardConfig C = Config(F.Build());
  if (Change) Change(C);
  sim::Board Board(C);
  Written W;
  auto Block = [&] {
    auto Begin = Board.Flash().begin() + (RecordBlock - WindowBase);
    return std::vector<uint8_t>(Begin, Begin + 0x1000);
  };
  W.Before = Block();
  sim::IdealFlashPart Part(Board.Flash());
  W.Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    ASSERT_TRUE(Part.install(Image));
    W.Status = reinterpret_cast<WriteLogoRecordFn>(Image.Symbol("WriteLogoRecord"))(0x5B, 0x3C, 0x01);
    // Only this call's writes: the logo code's own GetImage calls come after.
    W.Erases = Part.operations(Kind::EraseBlock);
    W.Programs = Part.operations(Kind::ProgramBytes);
    W.After = Block();
  });
  return W;
}

std::vector<size_t> Differences(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B) {
  std::vector<size_t> Offsets;
  for (size_t I = 0; I < A.size(); ++I) {
    if (A[I] != B[I]) Offsets.push_back(I);
  }
  return Offsets;
}

TEST(LogoRecord, AnErasedRecordIsProgrammedInPlaceWithoutAnErase) {
  Written W = Write({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(Clean(W.Report));
  EXPECT_EQ(W.Status, EFI_SUCCESS);
  EXPECT_TRUE(W.Erases.empty());
  ASSERT_EQ(W.Programs.size(), 1u);
  EXPECT_EQ(W.Programs[0].address, RecordAt);
  EXPECT_EQ(W.Programs[0].length, 8u);
  size_t Offset = RecordAt - RecordBlock;
  EXPECT_EQ(std::vector<uint8_t>(W.After.begin() + Offset, W.After.begin() + Offset + 8),
            (std::vector<uint8_t>{0x3C, 0x5B, 0x01, 0, 0, 0, 0, 0}));
}

TEST(LogoRecord, AWrittenRecordIsChangedByRewritingItsBlock) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Record;
  } Cases[] = {
      {"written before", {0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"three bytes erased, the fourth not", {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case &K : Cases) {
    Written W = Write(K.Record);
    ASSERT_TRUE(Clean(W.Report)) << K.What;
    EXPECT_EQ(W.Status, EFI_SUCCESS) << K.What;
    ASSERT_EQ(W.Erases.size(), 1u) << K.What;
    EXPECT_EQ(W.Erases[0].address, RecordBlock) << K.What;
    size_t Offset = RecordAt - RecordBlock;
    EXPECT_EQ(Differences(W.Before, W.After), (std::vector<size_t>{Offset, Offset + 1, Offset + 2})) << K.What;
    EXPECT_EQ(W.After[Offset], 0x3C) << K.What;
    EXPECT_EQ(W.After[Offset + 1], 0x5B) << K.What;
    EXPECT_EQ(W.After[Offset + 2], 0x01) << K.What;
  }
}

// A volume header length that is not a multiple of 8 puts the ROM hole, and with it the
// record, at any byte address: the record's eight bytes may then cross a 4 KiB block
// boundary, and both blocks are handled. The third byte of the record may lie in either.
TEST(LogoRecord, ARecordAcrossABlockBoundaryHandlesBothBlocks) {
  for (uint16_t HeaderLength : {0xFE9, 0xFEE, 0xFEF}) {
    const uint64_t Record = RomHoleVolume + HeaderLength + 0x2010;
    const uint64_t First = Record & ~0xFFFULL;
    const uint64_t Second = First + 0x1000;
    for (bool Erased : {true, false}) {
      SCOPED_TRACE("header length " + std::to_string(HeaderLength) +
                   (Erased ? ", erased record" : ", written record"));
      image::VolumeSpec Volume;
      Volume.Header.FvLength = 0x40000;
      Volume.Header.HeaderLength = HeaderLength;
      image::Bytes Data(0x10000 - 24, 0xFF);
      for (size_t I = 0; I < 0x2000; ++I)
        Data[(First - (RomHoleVolume + HeaderLength + 24)) + I] = static_cast<uint8_t>(I * 7);
      std::vector<uint8_t> Old = {0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
      if (Erased) Old.assign(8, 0xFF);
      std::copy(Old.begin(), Old.end(), Data.begin() + (0x2010 - 24));
      // The walk starts right at the header length; the volume's own builder would align it.
      Volume.Patches.push_back({HeaderLength, image::encodeFile(image::rawFile(image::guids::RomHoleFile, Data))});
      std::vector<uint8_t> Window(WindowSize, 0xFF);
      Put(Window, RomHoleVolume, image::buildVolume(Volume));
      sim::Board Board(Config(Window));
      auto Blocks = [&] {
        auto Begin = Board.Flash().begin() + static_cast<std::ptrdiff_t>(First - WindowBase);
        return std::vector<uint8_t>(Begin, Begin + 0x2000);
      };
      std::vector<uint8_t> Before = Blocks();
      sim::IdealFlashPart Part(Board.Flash());
      EFI_STATUS Status = EFI_ABORTED;
      std::vector<sim::IdealFlashPart::Operation> Erases, Unprotects;
      std::vector<uint8_t> After;
      sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
        ASSERT_TRUE(Part.install(Image));
        Status = reinterpret_cast<WriteLogoRecordFn>(Image.Symbol("WriteLogoRecord"))(0x5B, 0x3C, 0x01);
        Erases = Part.operations(Kind::EraseBlock);
        Unprotects = Part.operations(Kind::UnprotectBlock);
        After = Blocks();
      });
      ASSERT_TRUE(Clean(Report));  // the image buffer holds both blocks: nothing written past it
      EXPECT_EQ(Status, EFI_SUCCESS);
      std::vector<uint64_t> Unprotected;
      for (const auto &Op : Unprotects) Unprotected.push_back(Op.address);
      EXPECT_EQ(Unprotected, (std::vector<uint64_t>{First, Second}));
      size_t Offset = Record - First;
      std::vector<uint8_t> Expected = Before;
      if (Erased) {
        EXPECT_TRUE(Erases.empty());
        const uint8_t InPlace[8] = {0x3C, 0x5B, 0x01, 0, 0, 0, 0, 0};
        std::copy(std::begin(InPlace), std::end(InPlace), Expected.begin() + static_cast<std::ptrdiff_t>(Offset));
      } else {
        ASSERT_EQ(Erases.size(), 2u);
        EXPECT_EQ(Erases[0].address, First);
        EXPECT_EQ(Erases[1].address, Second);
        Expected[Offset] = 0x3C;
        Expected[Offset + 1] = 0x5B;
        Expected[Offset + 2] = 0x01;
      }
      EXPECT_EQ(Differences(Expected, After), std::vector<size_t>{}) << "only the record's bytes changed";
    }
  }
}

// No memory for the image: nothing is written, and the failure is reported.
TEST(LogoRecord, NoMemoryForTheImageIsReported) {
  struct Case {
    std::vector<uint8_t> Record;
    size_t ImageSize;
  } Cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8},
      {{0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 4096},
  };
  for (const Case &K : Cases) {
    Written W = Write(K.Record, [&](sim::BoardConfig &C) { C.Firmware.failAllocationSizes = {K.ImageSize}; });
    ASSERT_TRUE(Clean(W.Report));
    EXPECT_EQ(W.Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(W.Erases.empty());
    EXPECT_TRUE(W.Programs.empty());
    EXPECT_EQ(W.Before, W.After);
  }
}

TEST(LogoRecord, NoRomHoleNothingToWrite) {
  Flash F = Flash::Default();
  F.RomHole.Files.erase(F.RomHole.Files.begin());
  sim::Board Board(Config(F.Build()));
  std::vector<uint8_t> Before = Board.Flash();
  EFI_STATUS Status = EFI_ABORTED;
  sim::IdealFlashPart Part(Board.Flash());
  sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    ASSERT_TRUE(Part.install(Image));
    Status = reinterpret_cast<WriteLogoRecordFn>(Image.Symbol("WriteLogoRecord"))(1, 2, 3);
  });
  ASSERT_TRUE(Clean(Report));
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Board.Flash(), Before);
}

}  // namespace
