// The ROM-hole library under the pack and inspect commands: where a logo goes, what becomes of the record, what
// the driver will choose, and which bitmaps the platform shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "bootlogo/Unpack.h"
#include "codec/Compress.h"
#include "image/Bmp.h"
#include "image/RomHole.h"

namespace image {
namespace {

constexpr uint32_t Volume = FlashLayout::RomHoleVolumeBase;
// In the default image the ROM hole is the volume's first file, right after the 0x48-byte volume header.
constexpr uint32_t HoleHeader = Volume + 0x48;
constexpr uint32_t RecordAddress = HoleHeader + 0x2010;
constexpr size_t Capacity = 0x2010 - 24;

size_t at(uint32_t Address) { return windowOffset(Address); }

Bytes stream(size_t Size, uint8_t Seed = 1) {
  Bytes S(Size);
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<uint8_t>(Seed + I * 37);
  return S;
}

void setRecord(Bytes &Image, std::initializer_list<uint8_t> Eight) {
  std::copy(Eight.begin(), Eight.end(), Image.begin() + at(RecordAddress));
}

Bytes recordOf(const Bytes &Image) {
  return Bytes(Image.begin() + at(RecordAddress), Image.begin() + at(RecordAddress) + 8);
}

// A default image whose ROM hole has been used: an old, longer logo, a record written before, and something
// after the record's eight bytes.
Bytes usedImage() {
  Bytes Image = buildDefaultFlashImage();
  writeFileData(Image, Volume, guids::RomHoleFile, stream(3000, 9));
  setRecord(Image, {0x55, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  Image[at(RecordAddress) + 8] = 0x5A;
  return Image;
}

TEST(RomHoleImage, DriverWalkFindsTheDefaultImageFilesByName) {
  const Bytes Image = buildDefaultFlashImage();
  std::optional<FlashFile> Hole = findMappedFile(Image, Volume, guids::RomHoleFile);
  ASSERT_TRUE(Hole);
  EXPECT_EQ(Hole->HeaderAddress, HoleHeader);
  EXPECT_EQ(Hole->Size, 0x10000u);
  std::optional<FlashFile> Default = findMappedFile(Image, Volume, guids::DefaultLogoFile);
  ASSERT_TRUE(Default);
  EXPECT_EQ(Default->HeaderAddress, findFlashFile(Image, Volume, guids::DefaultLogoFile)->HeaderAddress);
  EXPECT_FALSE(findMappedFile(Image, Volume, guids::AltLogoFile));  // lives in the other volume

  // A deleted copy ahead of the live file: the driver takes it, names only.
  FlashImageSpec Spec = defaultFlashImageSpec();
  FileSpec Old = rawFile(guids::RomHoleFile, Bytes(64, 0xFF));
  Old.State = 0xE8;  // deleted: the deleted bit cleared too
  Spec.Volumes[0].Volume.Files.insert(Spec.Volumes[0].Volume.Files.begin(), Old);
  const Bytes Shadowed = buildFlashImage(Spec);
  EXPECT_EQ(findMappedFile(Shadowed, Volume, guids::RomHoleFile)->HeaderAddress, HoleHeader);
  EXPECT_NE(findFlashFile(Shadowed, Volume, guids::RomHoleFile)->HeaderAddress, HoleHeader);

  // Erased flash as a volume (all 0xFF): the walk ends at the image's top instead of reading past it.
  Bytes Blank(FlashLayout::WindowSize, 0xFF);
  EXPECT_FALSE(findMappedFile(Blank, Volume, guids::RomHoleFile));

  // A volume length that runs past the window, up to one so large that base + length wraps: the
  // driver walks to the window's top, so its files are still found where they are.
  for (uint64_t Length : {uint64_t{0x10000000}, uint64_t{0x0000FFFFFFFFFFFF}, ~uint64_t{0}}) {
    Bytes Long = Image;
    for (int I = 0; I < 8; ++I) Long[at(Volume) + 0x20 + I] = static_cast<uint8_t>(Length >> (8 * I));
    std::optional<FlashFile> Found = findMappedFile(Long, Volume, guids::RomHoleFile);
    ASSERT_TRUE(Found) << std::hex << Length;
    EXPECT_EQ(Found->HeaderAddress, HoleHeader);
  }
}

TEST(RomHoleImage, PackPutsTheStreamThenErasedFlashAndHandlesTheRecordAsAsked) {
  const Bytes Logo = stream(700);
  struct Case {
    RecordMode Mode;
    Bytes Expected;  // eight bytes at the record address; empty: as in the base image
  };
  for (bool Used : {false, true}) {
    const Bytes Base = Used ? usedImage() : buildDefaultFlashImage();
    // The record a driver would write for these contents: tag ~0xAA, the sum of the stream's first 20 bytes.
    const uint8_t Sum = byteSum(ByteView(Logo).first(20));
    const Case Cases[] = {
        {RecordMode::Keep, {}},
        {RecordMode::Erase, Bytes(8, 0xFF)},
        {RecordMode::RomHole, {0x55, Sum, 0x00, 0, 0, 0, 0, 0}},
        {RecordMode::Default, {0x55, Sum, 0x01, 0, 0, 0, 0, 0}},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(std::string(recordModeName(C.Mode)) + (Used ? " on a used ROM hole" : " on the default image"));
      Bytes Image = Base;
      packRomHoleLogo(Image, Logo, C.Mode);
      const size_t Data = at(HoleHeader + 24);
      EXPECT_TRUE(std::equal(Logo.begin(), Logo.end(), Image.begin() + Data));
      EXPECT_TRUE(std::all_of(Image.begin() + Data + Logo.size(), Image.begin() + at(RecordAddress), [](uint8_t B) {
        return B == 0xFF;
      })) << "the old logo's tail is left behind";
      EXPECT_EQ(recordOf(Image), C.Expected.empty() ? recordOf(Base) : C.Expected);
      // Everything else, the file header included, is as it was.
      EXPECT_TRUE(std::equal(Image.begin(), Image.begin() + Data, Base.begin()));
      EXPECT_TRUE(
          std::equal(Image.begin() + at(RecordAddress) + 8, Image.end(), Base.begin() + at(RecordAddress) + 8));
      // What the driver would now compute agrees with a written record.
      RomHoleView View = readRomHole(Image);
      EXPECT_EQ(*View.Sum, Sum);
      if (C.Mode == RecordMode::RomHole || C.Mode == RecordMode::Default) {
        BootPrediction Next = predictBoot(View);
        EXPECT_FALSE(Next.RecordWritten);
        EXPECT_EQ(Next.Shows,
                  C.Mode == RecordMode::RomHole ? BootPrediction::Logo::RomHole : BootPrediction::Logo::Default);
      }
    }
  }
}

TEST(RomHoleImage, PackRefusesWhatWouldNotSurviveOrNotBeFound) {
  {
    Bytes Image = buildDefaultFlashImage();
    EXPECT_NO_THROW(packRomHoleLogo(Image, stream(Capacity), RecordMode::RomHole));
    EXPECT_EQ(recordOf(Image)[2], 0x00);  // a stream ending right before the record leaves it intact
  }
  {
    Bytes Image = buildDefaultFlashImage();
    const Bytes Before = Image;
    EXPECT_THROW(packRomHoleLogo(Image, stream(Capacity + 1), RecordMode::Keep), LayoutError);
    EXPECT_EQ(Image, Before);
  }
  {
    // A ROM hole too short to hold the record: keep is fine, a record write would land in the next file.
    FlashImageSpec Spec = defaultFlashImageSpec();
    Spec.Volumes[0].Volume.Files[0] = rawFile(guids::RomHoleFile, Bytes(0x1000, 0xFF));
    Bytes Image = buildFlashImage(Spec);
    EXPECT_NO_THROW(packRomHoleLogo(Image, stream(0x1000 - 100), RecordMode::Keep));
    EXPECT_THROW(packRomHoleLogo(Image, stream(100), RecordMode::Default), LayoutError);
    EXPECT_THROW(packRomHoleLogo(Image, stream(0x1000 + 1), RecordMode::Keep), LayoutError);
  }
  {
    FlashImageSpec Spec = defaultFlashImageSpec();
    Spec.Volumes[0].Volume.Files.erase(Spec.Volumes[0].Volume.Files.begin());
    Bytes Image = buildFlashImage(Spec);
    EXPECT_THROW(packRomHoleLogo(Image, stream(100), RecordMode::Keep), LayoutError);
  }
  {
    // The driver would read a deleted copy, a firmware parser the live one: the logo would be lost to one.
    FlashImageSpec Spec = defaultFlashImageSpec();
    FileSpec Old = rawFile(guids::RomHoleFile, Bytes(0x3000, 0xFF));
    Old.State = 0xE8;
    Spec.Volumes[0].Volume.Files.insert(Spec.Volumes[0].Volume.Files.begin(), Old);
    Bytes Image = buildFlashImage(Spec);
    EXPECT_THROW(packRomHoleLogo(Image, stream(100), RecordMode::Keep), LayoutError);
  }
}

// The record lies inside the file's data: a data checksum would go stale at the driver's first
// record write and firmware would stop reading the volume. pack turns checksumming off.
TEST(RomHoleImage, PackWritesTheRomHoleWithoutDataChecksumming) {
  FlashImageSpec Spec = defaultFlashImageSpec();
  Spec.Volumes[0].Volume.Files[0].DataChecksum = true;
  Bytes Image = buildFlashImage(Spec);
  EXPECT_TRUE(packRomHoleLogo(Image, stream(500), RecordMode::RomHole).DataChecksumDropped);
  EXPECT_FALSE(packRomHoleLogo(Image, stream(400), RecordMode::Keep).DataChecksumDropped) << "already off";
  auto Check = [&](const char *When) {
    SCOPED_TRACE(When);
    ParsedVolume V = parseVolume(ByteView(Image).subspan(at(Volume)));
    EXPECT_TRUE(V.ok()) << describe(V.Findings.at(0).What);
    const ParsedFile *Hole = V.findFile(guids::RomHoleFile);
    ASSERT_TRUE(Hole);
    EXPECT_TRUE(Hole->valid());
    EXPECT_EQ(Hole->Offset, 0x48u);
    EXPECT_EQ(Hole->Attributes & ffs::FileAttributeChecksum, 0);
    EXPECT_EQ(Hole->FileChecksum, ffs::FileChecksumNone);
  };
  Check("after pack");
  // What the driver does at the next boot: new record bytes, nothing else.
  setRecord(Image, {0x12, 0x34, 0x01, 0, 0, 0, 0, 0});
  Check("after a record write");
}

TEST(RomHoleImage, PredictionFollowsTheDecisionOrder) {
  const Bytes Logo = stream(300);
  Bytes Packed = buildDefaultFlashImage();
  packRomHoleLogo(Packed, Logo, RecordMode::Keep);
  const uint8_t Sum = byteSum(ByteView(Logo).first(20));
  using L = BootPrediction::Logo;
  struct Case {
    const char *What;
    Bytes Record;
    L Shows;
    bool RomHoleChanged, DefaultChanged, InPlace;
    Bytes NewRecord;  // empty: no record write
  };
  const Case Cases[] = {
      {"erased record", Bytes(8, 0xFF), L::Default, true, true, true, {0x55, Sum, 1}},
      {"nothing changed, UseDefault 0", {0x55, Sum, 0, 0, 0, 0, 0, 0}, L::RomHole, false, false, false, {}},
      {"nothing changed, UseDefault 2", {0x55, Sum, 2, 0, 0, 0, 0, 0}, L::Default, false, false, false, {}},
      {"new ROM-hole logo",
       {0x55, uint8_t(Sum + 1), 1, 0, 0, 0, 0, 0},
       L::RomHole,
       true,
       false,
       false,
       {0x55, Sum, 0}},
      {"new default logo", {0x54, Sum, 0, 0, 0, 0, 0, 0}, L::Default, false, true, false, {0x55, Sum, 1}},
      {"both new", {0x00, uint8_t(Sum + 1), 0, 0, 0, 0, 0, 0}, L::Default, true, true, false, {0x55, Sum, 1}},
      // Three 0xFF with a programmed fourth byte is a written record: a block rewrite, not an in-place program.
      {"FF FF FF 00", {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}, L::Default, true, true, false, {0x55, Sum, 1}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Bytes Image = Packed;
    std::copy(C.Record.begin(), C.Record.end(), Image.begin() + at(RecordAddress));
    const BootPrediction P = predictBoot(readRomHole(Image));
    EXPECT_EQ(P.Shows, C.Shows);
    EXPECT_EQ(P.RomHoleChanged, C.RomHoleChanged);
    EXPECT_EQ(P.DefaultLogoChanged, C.DefaultChanged);
    EXPECT_EQ(P.RecordWritten, !C.NewRecord.empty());
    if (P.RecordWritten) {
      EXPECT_EQ(P.InPlace, C.InPlace);
      EXPECT_EQ(Bytes(P.NewRecord, P.NewRecord + 3), C.NewRecord);
    }
    EXPECT_FALSE(P.Reasons.empty());
  }
}

TEST(RomHoleImage, PredictionWithoutTheFilesItLooksFor) {
  {
    FlashImageSpec Spec = defaultFlashImageSpec();
    Spec.Volumes[0].Volume.Files.erase(Spec.Volumes[0].Volume.Files.begin());
    const BootPrediction P = predictBoot(readRomHole(buildFlashImage(Spec)));
    EXPECT_EQ(P.Shows, BootPrediction::Logo::Default);
    EXPECT_FALSE(P.RecordWritten);
  }
  {
    // No DefaultLogoFile: the tag is never compared, and a record the driver writes carries tag 0.
    FlashImageSpec Spec = defaultFlashImageSpec();
    Spec.Volumes[0].Volume.Files.pop_back();
    Bytes Image = buildFlashImage(Spec);
    packRomHoleLogo(Image, stream(300), RecordMode::Keep);
    setRecord(Image, {0x77, 0x00, 0x01, 0, 0, 0, 0, 0});
    const BootPrediction P = predictBoot(readRomHole(Image));
    EXPECT_EQ(P.Shows, BootPrediction::Logo::RomHole);
    EXPECT_FALSE(P.DefaultLogoChanged);
    EXPECT_EQ(P.NewRecord[0], 0x00);
    packRomHoleLogo(Image, stream(300), RecordMode::Default);
    EXPECT_EQ(recordOf(Image)[0], 0x00);
  }
}

// A bitmap header for the showability rule, with a palette sized for the depth and rows of the right length.
Bytes bmp(int32_t Width, int32_t Height, uint16_t Bits, uint32_t Compression = 0) {
  const uint32_t Palette = Bits <= 8 ? 4u << Bits : 0;
  const uint64_t Stride = (uint64_t(Width < 0 ? -Width : Width) * Bits + 31) / 32 * 4;
  const uint64_t Rows = Stride * uint64_t(Height < 0 ? -Height : Height);
  Bytes B(54 + Palette + std::min<uint64_t>(Rows, 1 << 24), 0);
  auto put = [&](size_t At, uint32_t V, int N) {
    for (int I = 0; I < N; ++I) B[At + I] = static_cast<uint8_t>(V >> 8 * I);
  };
  B[0] = 'B';
  B[1] = 'M';
  put(2, static_cast<uint32_t>(B.size()), 4);
  put(10, 54 + Palette, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(Width), 4);
  put(22, static_cast<uint32_t>(Height), 4);
  put(26, 1, 2);
  put(28, Bits, 2);
  put(30, Compression, 4);
  return B;
}

TEST(RomHoleImage, ShowableBitmaps) {
  struct Case {
    const char *What;
    Bytes File;
    bool Showable;
  };
  Bytes Truncated = bmp(64, 64, 24);
  Truncated.resize(Truncated.size() - 1);
  Bytes TwoPlanes = bmp(8, 8, 24);
  TwoPlanes[26] = 2;
  Bytes BigPalette = bmp(8, 8, 4);
  BigPalette[46] = 17;
  const Case Cases[] = {
      {"24-bit, made by the image library", encodeBmp(makeMark(200, 100)), true},
      {"8-bit, made by the image library", encodeBmp(makeMark(200, 100), 8), true},
      {"1-bit", bmp(33, 7, 1), true},
      {"4-bit", bmp(9, 5, 4), true},
      {"8192 square", bmp(8192, 1, 8), true},
      {"32-bit", encodeBmp(makeMark(20, 10), 32), false},
      {"16-bit", bmp(8, 8, 16), false},
      {"RLE8", bmp(8, 8, 8, 1), false},
      {"bit fields", bmp(8, 8, 24, 3), false},
      {"top-down", bmp(8, -8, 24), false},
      {"zero width", bmp(0, 8, 24), false},
      {"wider than 8192", bmp(8193, 1, 24), false},
      {"rows past the end", Truncated, false},
      {"two planes", TwoPlanes, false},
      {"17 colours at 4 bits", BigPalette, false},
      {"GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, false},
      {"empty", Bytes{}, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::optional<std::string> Why = unshowableBmp(C.File);
    EXPECT_EQ(!Why, C.Showable) << (Why ? *Why : "");
  }
}

TEST(RomHoleImage, DriverDecodeTellsWhichAttemptDecoded) {
  const Bytes Picture = encodeBmp(makeMark(160, 90));
  for (auto [Variant, Width] : {std::pair{codec::Variant::Tiano, 5u}, std::pair{codec::Variant::Uefi, 4u}}) {
    bootlogo::Unpacked U = bootlogo::UnpackWithDriver(codec::compress(Picture, Variant));
    ASSERT_EQ(U.Status, EFI_SUCCESS) << U.Reason;
    EXPECT_EQ(U.Data, Picture);
    EXPECT_EQ(U.PositionCountWidth, Width);
  }
  // A header promising 4 GiB from a stream that is not there is refused before anything is allocated.
  const Bytes Lie = {0x00, 0x10, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x12};
  bootlogo::Unpacked U = bootlogo::UnpackWithDriver(Lie);
  EXPECT_EQ(U.Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(U.Data.empty());
  EXPECT_FALSE(U.Reason.empty());
}

}  // namespace
}  // namespace image
