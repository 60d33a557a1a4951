/*
 * Builds flash images in memory and checks them from two sides: through the library's own parser
 * and lookup, and through raw reads at fixed offsets that follow the driver's way of finding
 * files. Volumes and files are named by their mapped addresses, which windowOffset turns into
 * indexes into the image. The first tests pin down the default image's layout and contents, the
 * next ones the builder's placement rules and the bounds of flash reads. The last two change a
 * built image, in place or by laying a volume out again, then parse it once more to show that it
 * still holds together.
 */
#include <gtest/gtest.h>

#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Gif.h"

namespace image {
namespace {

// Mapped addresses, not image offsets. With the default window starting at 0xFFA00000, the volume
// at 0xFFA50000 sits at image offset 0x50000.
constexpr uint32_t RomHole = FlashLayout::RomHoleVolumeBase;
constexpr uint32_t AltVolume = FlashLayout::AltLogoVolumeBase;

// The walk the driver does over mapped flash: names only, from HeaderLength on, next header at
// (P + Size + 7) & ~7, while P < base + FvLength − 1. Written here from flash reads alone.
std::optional<uint32_t> driverWalk(const Bytes &Image, uint32_t Base, const Guid &Name) {
  uint32_t End = Base + readFlash32(Image, Base + 0x20) - 1;
  // The header length is a 16-bit field, so the upper half of the word read here is masked off.
  uint32_t P = Base + (readFlash32(Image, Base + 0x30) & 0xFFFF);
  while (P < End) {
    bool Same = true;
    // Once a byte differs, the short circuit skips the remaining flash reads for this name.
    for (uint32_t I = 0; I < 16; ++I) Same = Same && readFlash8(Image, P + I) == Name.Bytes[I];
    if (Same) return P;
    // The file size is three bytes wide and includes the header; the fourth byte read belongs to
    // another field and is masked off.
    uint32_t Size = readFlash32(Image, P + 0x14) & 0xFFFFFF;
    // A size of zero would leave an aligned P where it is, so the walk would never end.
    if (Size == 0) return std::nullopt;
    P = (P + Size + 7) & ~7u;
  }
  return std::nullopt;
}

// Returns the payload of a freeform file that holds exactly one raw section. A missing file,
// another type, a section error or a different section count all give empty bytes, so a comparison
// with the expected picture fails instead of crashing.
Bytes rawSectionOf(const Bytes &Image, uint32_t Volume, const Guid &Name) {
  // The view runs from the volume to the end of the image; the parser has to take the volume's
  // extent from its header.
  ParsedVolume V = parseVolume(ByteView(Image).subspan(windowOffset(Volume)));
  const ParsedFile *File = V.findFile(Name);
  if (!File || File->Type != ffs::FileTypeFreeform) return {};
  SectionList S = sections(File->Data);
  if (!S.ok() || S.Sections.size() != 1 || S.Sections[0].Type != ffs::SectionTypeRaw) return {};
  return Bytes(S.Sections[0].Data.begin(), S.Sections[0].Data.end());
}

TEST(FlashImage, DefaultImageHoldsBothVolumesInErasedFlash) {
  const Bytes Image = buildDefaultFlashImage();
  ASSERT_EQ(Image.size(), 0x600000u);
  // Erased outside the volumes.
  const std::pair<size_t, size_t> Erased[] = {{0, 0x50000}, {0x90000, 0x460000}, {0x4E0000, 0x600000}};
  // These ranges are the gaps around the two volumes: 0x50000 + 0x40000 ends at 0x90000, and
  // 0x460000 + 0x80000 ends at 0x4E0000.
  for (auto [Begin, End] : Erased) {
    EXPECT_TRUE(std::all_of(Image.begin() + Begin, Image.begin() + End, [](uint8_t B) { return B == 0xFF; }))
        << std::hex << Begin;
  }
  for (auto [Base, Length] : {std::pair{RomHole, 0x40000u}, std::pair{AltVolume, 0x80000u}}) {
    SCOPED_TRACE(Base);
    // The volume signature: the bytes 5F 46 56 48, ASCII "_FVH", read as a little-endian word.
    EXPECT_EQ(readFlash32(Image, Base + 0x28), 0x4856465Fu);
    ParsedVolume V = parseVolume(ByteView(Image).subspan(windowOffset(Base), Length));
    // gtest evaluates the streamed message only when the check fails, so a clean volume with an
    // empty findings list does not reach at(0), which would throw.
    EXPECT_TRUE(V.ok()) << describe(V.Findings.at(0).What);
    EXPECT_EQ(V.FvLength, Length);
  }
  EXPECT_EQ(findVolumes(Image), (std::vector<size_t>{0x50000, 0x460000}));
}

TEST(FlashImage, RomHoleVolumeHoldsAnEmptyRomHoleAndTheDefaultGif) {
  const Bytes Image = buildDefaultFlashImage();
  std::optional<FlashFile> Hole = findFlashFile(Image, RomHole, guids::RomHoleFile);
  ASSERT_TRUE(Hole);
  // The first file starts directly after the 0x48-byte volume header.
  EXPECT_EQ(Hole->HeaderAddress, RomHole + 0x48);
  EXPECT_EQ(Hole->Size, 0x10000u);
  EXPECT_EQ(driverWalk(Image, RomHole, guids::RomHoleFile), Hole->HeaderAddress);
  EXPECT_EQ(readFlash8(Image, Hole->HeaderAddress + 0x12), ffs::FileTypeRaw);
  // Size counts the 24-byte file header, so the end is measured from HeaderAddress although the
  // loop starts at the data.
  for (uint32_t A = Hole->DataAddress; A < Hole->HeaderAddress + Hole->Size; ++A) {
    ASSERT_EQ(readFlash8(Image, A), 0xFF) << std::hex << A;  // record at +0x2010 included
  }

  std::optional<FlashFile> Logo = findFlashFile(Image, RomHole, guids::DefaultLogoFile);
  ASSERT_TRUE(Logo);
  EXPECT_EQ(driverWalk(Image, RomHole, guids::DefaultLogoFile), Logo->HeaderAddress);
  EXPECT_EQ(readFlash8(Image, Logo->HeaderAddress + 0x11), 0xAA) << "the checksum byte the record's tag follows";
  Bytes Gif = rawSectionOf(Image, RomHole, guids::DefaultLogoFile);
  EXPECT_EQ(Gif, defaultLogoGif());
  Decoded D = decodeGif(Gif);
  ASSERT_TRUE(D) << D.Error;
  EXPECT_EQ(D.Image->Width, 200u);
  EXPECT_EQ(D.Image->Height, 100u);
}

TEST(FlashImage, AltLogoVolumeHoldsTheSwitchAndTheRowLogos) {
  for (bool On : {false, true}) {
    SCOPED_TRACE(On);
    const Bytes Image = buildDefaultFlashImage({.AltLogoSwitch = On});
    std::optional<FlashFile> Switch = findFlashFile(Image, AltVolume, guids::AltLogoFile);
    ASSERT_TRUE(Switch);
    EXPECT_EQ(driverWalk(Image, AltVolume, guids::AltLogoFile), Switch->HeaderAddress);
    EXPECT_EQ(readFlash8(Image, Switch->HeaderAddress + 0x12), ffs::FileTypeRaw);
    EXPECT_EQ(Switch->Size, 24u + 0x100);
    // The switch is bit 0 of the byte at 0xFB from the file header, which is data offset 0xFB - 24
    // = 0xE3.
    EXPECT_EQ(readFlash8(Image, Switch->HeaderAddress + 0xFB) & 1, On ? 1 : 0);
  }
  const Bytes Image = buildDefaultFlashImage();
  const std::pair<int, Guid> Rows[] = {{0, guids::LogoRow0File},
                                       {2, guids::LogoRow2File},
                                       {3, guids::LogoRow3File},
                                       {4, guids::LogoRow4File},
                                       {5, guids::LogoRow5File}};
  for (const auto &[Row, Name] : Rows) {
    SCOPED_TRACE(Row);
    Bytes Bmp = rawSectionOf(Image, AltVolume, Name);
    EXPECT_EQ(Bmp, rowLogoBmp(Row));
    EXPECT_TRUE(decodeBmp(Bmp)) << decodeBmp(Bmp).Error;
  }
  // The rows are told apart by their pictures.
  EXPECT_NE(rowLogoBmp(2), rowLogoBmp(3));
  // Row 1 has no logo, which is why it is absent from the table above; asking for it throws
  // instead of returning an empty picture.
  EXPECT_THROW(rowLogoBmp(1), std::out_of_range);
}

TEST(FlashImage, BuilderPlacesVolumesAndRefusesBadPlacements) {
  VolumeSpec Small;
  Small.Header.FvLength = 0x1000;
  FlashImageSpec Spec;
  // This window is 64 KiB and ends exactly at 4 GiB. The "top" volume fills its last 0x1000 bytes,
  // so address arithmetic at its end reaches 2^32.
  Spec.WindowBase = 0xFFFF0000;
  Spec.WindowSize = 0x10000;
  Spec.Volumes = {{"low", 0xFFFF0000, Small}, {"top", 0xFFFFF000, Small}};
  // Patch positions are offsets into the image, unlike volume bases, which are addresses. Offset
  // 0x5000 is read back below at 0xFFFF5000 as 01 02 03 and one erased FF.
  Spec.Patches = {{0x5000, {1, 2, 3}}};
  Bytes Image = buildFlashImage(Spec);
  EXPECT_EQ(findVolumes(Image), (std::vector<size_t>{0, 0xF000}));
  EXPECT_EQ(readFlash32(Image, 0xFFFF5000, Spec.WindowBase), 0xFF030201u);

  // The three refusals are a base under the window, an end 0x800 bytes beyond 4 GiB, and two
  // volumes sharing the range from 0xFFFF0800 to 0xFFFF0FFF.
  for (auto Bad : {std::vector<PlacedVolume>{{"below", 0xFFFE0000, Small}},
                   std::vector<PlacedVolume>{{"past the top", 0xFFFFF800, Small}},
                   std::vector<PlacedVolume>{{"a", 0xFFFF0000, Small}, {"b", 0xFFFF0800, Small}}}) {
    Spec.Volumes = Bad;
    // Without the patch, the placement is the sole reason left for the error.
    Spec.Patches.clear();
    EXPECT_THROW(buildFlashImage(Spec), LayoutError) << Bad.back().Name;
  }
  Spec.Volumes.clear();
  // Three bytes from 0xFFFE end at 0x10001, one past the window.
  Spec.Patches = {{0xFFFE, {1, 2, 3}}};
  EXPECT_THROW(buildFlashImage(Spec), LayoutError);
}

TEST(FlashImage, FlashReadsStayInsideTheImage) {
  const Bytes Image = buildDefaultFlashImage();
  EXPECT_EQ(readFlash32(Image, 0xFFFFFFFC), 0xFFFFFFFFu);
  // A four-byte read here needs one byte beyond 4 GiB. It must throw and not wrap round to address
  // 0.
  EXPECT_THROW(readFlash32(Image, 0xFFFFFFFD), std::out_of_range);
  // The last address below the default window.
  EXPECT_THROW(readFlash8(Image, 0xFF9FFFFF), std::out_of_range);
  EXPECT_EQ(windowOffset(0xFFA50000), 0x50000u);
}

TEST(FlashImage, WriteFileDataPacksIntoTheFileInPlace) {
  Bytes Image = buildDefaultFlashImage();
  const Bytes Before = Image;
  Bytes Logo(0x1000, 0x5A);  // ends before the record
  writeFileData(Image, RomHole, guids::RomHoleFile, Logo);
  std::optional<FlashFile> Hole = findFlashFile(Image, RomHole, guids::RomHoleFile);
  ASSERT_TRUE(Hole);
  EXPECT_EQ(readFlash32(Image, Hole->DataAddress), 0x5A5A5A5Au);
  EXPECT_EQ(readFlash8(Image, Hole->DataAddress + 0xFFF), 0x5A);
  EXPECT_EQ(readFlash8(Image, Hole->DataAddress + 0x1000), 0xFF);
  // Only the data bytes changed.
  size_t Changed = 0;
  // The logo bytes are 0x5A over erased 0xFF, so each one written counts as a change. A total
  // equal to the logo's size therefore also rules out edits to the headers.
  for (size_t I = 0; I < Image.size(); ++I) Changed += Image[I] != Before[I];
  EXPECT_EQ(Changed, Logo.size());
  EXPECT_TRUE(parseVolume(ByteView(Image).subspan(windowOffset(RomHole))).ok());

  // The record, written at its offset from the file header.
  writeFileData(Image, RomHole, guids::RomHoleFile, Bytes{0x55, 0x12, 0x00},
                FlashLayout::LogoRecordOffset - ffs::FileHeaderSize);
  EXPECT_EQ(readFlash32(Image, Hole->HeaderAddress + FlashLayout::LogoRecordOffset), 0xFF001255u);

  // The file has room for 0x10000 - 24 = 65512 data bytes. This write is one byte too long, and
  // the next one starts at 65511 with two bytes, so it also ends one past the room. The third
  // names a file that lives in the other volume.
  EXPECT_THROW(writeFileData(Image, RomHole, guids::RomHoleFile, Bytes(0x10000 - 24 + 1)), LayoutError);
  EXPECT_THROW(writeFileData(Image, RomHole, guids::RomHoleFile, Bytes(2), 0x10000 - 24 - 1), LayoutError);
  EXPECT_THROW(writeFileData(Image, RomHole, guids::AltLogoFile, Bytes(2)), LayoutError);

  // A data-checksummed file keeps a valid checksum.
  VolumeSpec Spec;
  Spec.Header.FvLength = 0x1000;
  FileSpec Checked = rawFile(guids::RomHoleFile, Bytes(64, 0));
  Checked.DataChecksum = true;
  Spec.Files = {Checked};
  FlashImageSpec Flash;
  Flash.Volumes = {{"checked", RomHole, Spec}};
  Bytes Small = buildFlashImage(Flash);
  // Turning three zeros into 1, 2 and 3 raises the byte sum by 6, so a checksum left as it was
  // would show up as a finding in the parse below.
  writeFileData(Small, RomHole, guids::RomHoleFile, Bytes{1, 2, 3}, 10);
  ParsedVolume V = parseVolume(ByteView(Small).subspan(windowOffset(RomHole)));
  EXPECT_TRUE(V.ok());
  ASSERT_EQ(V.Files.size(), 1u);
  EXPECT_EQ(V.Files[0].Data[11], 2);
}

TEST(FlashImage, ReplaceFileDataLaysTheVolumeOutAgain) {
  Bytes Image = buildDefaultFlashImage();
  // With its 4-byte section header this is 0x9005 bytes, and 0x901D with the file header. The next
  // file then starts 0x9020 after this one, behind three bytes of padding.
  Bytes Bigger = encodeSection(ffs::SectionTypeRaw, Bytes(0x9001, 0x33));
  replaceFileData(Image, AltVolume, guids::LogoRow2File, Bigger);
  ParsedVolume V = parseVolume(ByteView(Image).subspan(windowOffset(AltVolume)));
  EXPECT_TRUE(V.ok());
  // The switch file comes first, then the logos for rows 0, 2, 3, 4 and 5, which puts row 2 at
  // index 2.
  ASSERT_EQ(V.Files.size(), 6u);
  EXPECT_EQ(V.Files[2].Name, guids::LogoRow2File);
  EXPECT_EQ(Bytes(V.Files[2].Data.begin(), V.Files[2].Data.end()), Bigger);
  // The files after it moved and kept their contents.
  EXPECT_EQ(V.Files[3].Offset, (V.Files[2].Offset + 24 + Bigger.size() + 7) & ~size_t{7});
  EXPECT_EQ(rawSectionOf(Image, AltVolume, guids::LogoRow3File), rowLogoBmp(3));
  EXPECT_EQ(rawSectionOf(Image, AltVolume, guids::LogoRow5File), rowLogoBmp(5));
  // Row 5 is the last file, so the driver's walk gets there only if the sizes and alignment of the
  // files before it agree with the new layout.
  EXPECT_EQ(driverWalk(Image, AltVolume, guids::LogoRow5File), AltVolume + V.Files[5].Offset);

  // Too large: refused, and the image is left as it was.
  const Bytes Before = Image;
  // The data alone is as large as the whole volume, leaving no room for any header.
  EXPECT_THROW(replaceFileData(Image, AltVolume, guids::LogoRow2File, Bytes(0x80000)), LayoutError);
  EXPECT_EQ(Image, Before);
  EXPECT_THROW(replaceFileData(Image, AltVolume, guids::DefaultLogoFile, Bytes(8)), LayoutError);
  // A damaged volume is not laid out again.
  Image[windowOffset(AltVolume) + 0x48 + 0x10] ^= 1;  // header checksum of the first file
  EXPECT_THROW(replaceFileData(Image, AltVolume, guids::LogoRow2File, Bytes(8)), LayoutError);
}

}  // namespace
}  // namespace image
