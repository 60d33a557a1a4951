#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "image/FirmwareVolume.h"

namespace image {
namespace {

// Independent little-endian reads, so that the tests do not lean on the parser's own.
uint32_t le(const Bytes &B, size_t Offset, size_t Width) {
  uint32_t V = 0;
  for (size_t I = 0; I < Width; ++I) V |= static_cast<uint32_t>(B.at(Offset + I)) << (8 * I);
  return V;
}

const Guid NameA = Guid::Literal("11111111-2222-3333-4444-555555555555");
const Guid NameB = Guid::Literal("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
const Guid NameC = Guid::Literal("01234567-89AB-CDEF-0123-456789ABCDEF");

Bytes pattern(size_t Size, uint8_t Seed) {
  Bytes B(Size);
  for (size_t I = 0; I < Size; ++I) B[I] = static_cast<uint8_t>(Seed + I * 7);
  return B;
}

// A RAW file of odd size, a FREEFORM file with two sections, a data-checksummed file.
VolumeSpec sampleVolume() {
  VolumeSpec Spec;
  Spec.Header.FvLength = 0x2000;
  Spec.Files.push_back(rawFile(NameA, pattern(13, 1)));
  FileSpec Freeform;
  Freeform.Name = NameB;
  Freeform.Type = ffs::FileTypeFreeform;
  Freeform.Data = encodeSections({{ffs::SectionTypeRaw, pattern(5, 2)}, {0x15, pattern(9, 3)}});
  Spec.Files.push_back(Freeform);
  FileSpec Checked = rawFile(NameC, pattern(100, 4));
  Checked.DataChecksum = true;
  Spec.Files.push_back(Checked);
  return Spec;
}

TEST(FirmwareVolume, BuiltVolumeHasTheHeaderFirmwareExpects) {
  Bytes V = buildVolume(sampleVolume());
  ASSERT_EQ(V.size(), 0x2000u);
  for (size_t I = 0; I < 16; ++I) EXPECT_EQ(V[I], 0) << "zero vector byte " << I;
  EXPECT_TRUE(std::equal(guids::Ffs2FileSystem.Bytes.begin(), guids::Ffs2FileSystem.Bytes.end(), V.begin() + 0x10));
  EXPECT_EQ(le(V, 0x20, 4), 0x2000u);
  EXPECT_EQ(le(V, 0x24, 4), 0u);
  EXPECT_EQ(le(V, 0x28, 4), 0x4856465Fu);
  EXPECT_EQ(le(V, 0x2C, 4), 0x0004FEFFu);
  EXPECT_EQ(le(V, 0x30, 2), 0x48u);
  EXPECT_EQ(le(V, 0x34, 2), 0u);
  EXPECT_EQ(V[0x37], 2);
  EXPECT_EQ(le(V, 0x38, 4), 2u);  // 0x2000 / 0x1000 blocks
  EXPECT_EQ(le(V, 0x3C, 4), 0x1000u);
  EXPECT_EQ(le(V, 0x40, 4), 0u);
  EXPECT_EQ(le(V, 0x44, 4), 0u);
  uint16_t Sum = 0;
  for (size_t I = 0; I < 0x48; I += 2) Sum = static_cast<uint16_t>(Sum + le(V, I, 2));
  EXPECT_EQ(Sum, 0) << "16-bit header sum";
}

TEST(FirmwareVolume, BuiltFilesAreAlignedChecksummedAndPaddedWithErasedBytes) {
  VolumeSpec Spec = sampleVolume();
  Bytes V = buildVolume(Spec);
  // Expected offsets: header 0x48; file A 24 + 13 = 37 bytes -> next at 0x70; file B 24 + 25 = 49 -> 0xA8.
  const size_t Offsets[] = {0x48, 0x70, 0xA8};
  for (size_t F = 0; F < 3; ++F) {
    const FileSpec &File = Spec.Files[F];
    size_t At = Offsets[F];
    SCOPED_TRACE(File.Name.Format());
    EXPECT_TRUE(std::equal(File.Name.Bytes.begin(), File.Name.Bytes.end(), V.begin() + At));
    EXPECT_EQ(V[At + 0x12], File.Type);
    EXPECT_EQ(le(V, At + 0x14, 3), 24 + File.Data.size());
    EXPECT_EQ(V[At + 0x17], 0xF8);
    uint8_t HeaderSum = 0;
    for (size_t I = 0; I < 24; ++I) {
      if (I != 0x11 && I != 0x17) HeaderSum = static_cast<uint8_t>(HeaderSum + V[At + I]);
    }
    EXPECT_EQ(HeaderSum, 0) << "header sum with State and file checksum as 0";
    if (File.DataChecksum) {
      EXPECT_EQ(V[At + 0x13], 0x40);
      uint8_t DataSum = V[At + 0x11];
      for (uint8_t B : File.Data) DataSum = static_cast<uint8_t>(DataSum + B);
      EXPECT_EQ(DataSum, 0);
    } else {
      EXPECT_EQ(V[At + 0x13], 0);
      EXPECT_EQ(V[At + 0x11], 0xAA);
    }
    EXPECT_TRUE(std::equal(File.Data.begin(), File.Data.end(), V.begin() + At + 24));
  }
  // Padding between A and B, and everything after C, is erased.
  for (size_t I = 0x48 + 37; I < 0x70; ++I) EXPECT_EQ(V[I], 0xFF) << I;
  for (size_t I = 0xA8 + 124; I < V.size(); ++I) ASSERT_EQ(V[I], 0xFF) << I;

  ParsedVolume P = parseVolume(V);
  EXPECT_TRUE(P.ok()) << describe(P.Findings.at(0).What);
  ASSERT_EQ(P.Files.size(), 3u);
  for (size_t F = 0; F < 3; ++F) {
    EXPECT_EQ(P.Files[F].Name, Spec.Files[F].Name);
    EXPECT_EQ(P.Files[F].Offset, Offsets[F]);
    EXPECT_EQ(P.Files[F].Type, Spec.Files[F].Type);
    EXPECT_TRUE(P.Files[F].valid());
    EXPECT_TRUE(std::equal(P.Files[F].Data.begin(), P.Files[F].Data.end(), Spec.Files[F].Data.begin(),
                           Spec.Files[F].Data.end()));
  }
  EXPECT_EQ(P.FvLength, 0x2000u);
  EXPECT_EQ(P.BlockMap, (std::vector<BlockMapEntry>{{2, 0x1000}}));

  SectionList S = sections(P.Files[1].Data);
  EXPECT_TRUE(S.ok());
  ASSERT_EQ(S.Sections.size(), 2u);
  EXPECT_EQ(S.Sections[0].Type, ffs::SectionTypeRaw);
  EXPECT_EQ(S.Sections[0].Offset, 0u);
  EXPECT_EQ(S.Sections[0].Size, 9u);
  EXPECT_EQ(Bytes(S.Sections[0].Data.begin(), S.Sections[0].Data.end()), pattern(5, 2));
  EXPECT_EQ(S.Sections[1].Offset, 12u) << "sections start 4-byte aligned";
  EXPECT_EQ(S.Sections[1].Type, 0x15);
  EXPECT_EQ(Bytes(S.Sections[1].Data.begin(), S.Sections[1].Data.end()), pattern(9, 3));
}

TEST(FirmwareVolume, RawSectionFileIsFreeformWithOneRawSection) {
  FileSpec File = rawSectionFile(NameA, pattern(30, 9));
  EXPECT_EQ(File.Type, ffs::FileTypeFreeform);
  SectionList S = sections(File.Data);
  ASSERT_EQ(S.Sections.size(), 1u);
  EXPECT_EQ(S.Sections[0].Type, ffs::SectionTypeRaw);
  EXPECT_EQ(Bytes(S.Sections[0].Data.begin(), S.Sections[0].Data.end()), pattern(30, 9));
  EXPECT_TRUE(hasSections(ffs::FileTypeFreeform));
  EXPECT_FALSE(hasSections(ffs::FileTypeRaw));
}

TEST(FirmwareVolume, BuilderRefusesFilesThatDoNotFit) {
  VolumeSpec Spec;
  Spec.Header.FvLength = 0x100;
  Spec.Files.push_back(rawFile(NameA, Bytes(0x100 - 0x48 - 24 + 1, 0)));
  EXPECT_THROW(buildVolume(Spec), LayoutError);
  Spec.Files[0].Data.pop_back();  // now exactly full
  ParsedVolume P = parseVolume(buildVolume(Spec));
  EXPECT_TRUE(P.ok());
  EXPECT_EQ(P.Files.size(), 1u);
}

// Broken volumes: what the parser reports and how many files it still reads.
struct BrokenCase {
  const char *What;
  std::function<void(VolumeSpec &)> Break;
  Issue Expected;
  size_t Files;  // files still listed
  size_t ValidFiles;
};

Bytes header(uint32_t Size, uint8_t State = ffs::FileStateValid) {
  FileHeader H;
  H.Name = NameC;
  H.Size = Size;
  H.State = State;
  return encodeFileHeader(H);
}

TEST(FirmwareVolume, BrokenVolumesAreReportedAndReadOnlyWithinBounds) {
  // Files of the sample: A at 0x48, B at 0x70, C at 0xA8, free space from 0x124.
  const BrokenCase Cases[] = {
      {"missing signature", [](VolumeSpec &S) { S.Header.Signature = 0; }, Issue::BadSignature, 3, 3},
      {"other file system", [](VolumeSpec &S) { S.Header.FileSystem = NameA; }, Issue::UnknownFileSystem, 3, 3},
      {"bad header checksum", [](VolumeSpec &S) { S.Header.Checksum = 0x1234; }, Issue::BadHeaderChecksum, 3, 3},
      {"header length zero",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x30, {0, 0}});
       },
       Issue::BadHeaderLength, 0, 0},
      {"header length past the end",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x30, {0xFF, 0xFF}});
       },
       Issue::BadHeaderLength, 0, 0},
      {"FvLength below header",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x20, {0x40, 0, 0, 0}});
       },
       Issue::BadFvLength, 0, 0},
      {"FvLength beyond the bytes",
       [](VolumeSpec &S) {
         S.Header.FvLength = 0x100000;
         S.Size = 0x2000;
       },
       Issue::FvLengthBeyondInput, 3, 3},
      {"volume cut inside file C",
       [](VolumeSpec &S) {
         S.Header.FvLength = 0x100;
         S.Size = 0x100;
         S.Files.pop_back();
         S.Patches.push_back({0xA8, header(124)});
       },
       Issue::FileBeyondVolume, 2, 2},
      {"file size zero",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x70, header(0)});
       },
       Issue::FileSizeTooSmall, 1, 1},
      {"file size 0xFFFFFF",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x70, header(0xFFFFFF)});
       },
       Issue::FileBeyondVolume, 1, 1},
      {"file header checksum wrong",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x70 + 0x10, {0x00}});
       },
       Issue::BadFileHeaderChecksum, 3, 2},
      {"file data changed under its checksum",
       [](VolumeSpec &S) {
         S.Patches.push_back({0xA8 + 24, {0x00}});
       },
       Issue::BadFileChecksum, 3, 2},
      {"file checksum not 0xAA",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x48 + 0x11, {0x55}});
       },
       Issue::BadFileChecksum, 3, 2},
      {"file only under construction", [](VolumeSpec &S) { S.Files[1].State = 0xFE; }, Issue::FileNotValid, 3, 2},
      {"file deleted", [](VolumeSpec &S) { S.Files[1].State = 0xE8; }, Issue::FileNotValid, 3, 2},
      {"bytes after the last file",
       [](VolumeSpec &S) {
         S.Patches.push_back({0x1FFF, {0x00}});
       },
       Issue::NonErasedFreeSpace, 3, 3},
      {"extended header outside", [](VolumeSpec &S) { S.Header.ExtHeaderOffset = 0xFFF0; }, Issue::BadExtHeader, 0,
       0},
  };
  for (const BrokenCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    VolumeSpec Spec = sampleVolume();
    Case.Break(Spec);
    Bytes V = buildVolume(Spec);
    ParsedVolume P = parseVolume(V);
    EXPECT_TRUE(P.has(Case.Expected)) << describe(Case.Expected);
    EXPECT_FALSE(P.ok());
    EXPECT_EQ(P.Files.size(), Case.Files);
    EXPECT_EQ(std::count_if(P.Files.begin(), P.Files.end(), [](const ParsedFile &F) { return F.valid(); }),
              static_cast<ptrdiff_t>(Case.ValidFiles));
  }
}

TEST(FirmwareVolume, FindFileSkipsInvalidFilesOfTheSameName) {
  VolumeSpec Spec;
  Spec.Header.FvLength = 0x1000;
  FileSpec Old = rawFile(NameA, pattern(8, 1));
  Old.State = 0xE8;  // deleted: an older copy left in flash
  Spec.Files = {Old, rawFile(NameA, pattern(8, 2))};
  Bytes V = buildVolume(Spec);
  ParsedVolume P = parseVolume(V);
  ASSERT_EQ(P.Files.size(), 2u);
  const ParsedFile *Found = P.findFile(NameA);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->Offset, P.Files[1].Offset);
  EXPECT_EQ(P.findFile(NameB), nullptr);
  EXPECT_EQ(fileState(0xF8), FileState::DataValid);
  EXPECT_EQ(fileState(0xE8), FileState::Deleted);
  EXPECT_EQ(fileState(0xFF), FileState::Erased);
}

TEST(FirmwareVolume, ExtendedHeaderMovesTheFirstFile) {
  // The extended header (a name GUID and its size) sits after the standard header; files follow it.
  VolumeSpec Spec;
  Spec.Header.FvLength = 0x1000;
  Spec.Header.ExtHeaderOffset = 0x48;
  Bytes Ext(20, 0);
  Ext[16] = 20;
  Spec.Patches.push_back({0x48, Ext});
  Spec.Patches.push_back({0x60, encodeFile(rawFile(NameB, pattern(4, 1)))});
  ParsedVolume P = parseVolume(buildVolume(Spec));
  EXPECT_TRUE(P.ok());
  ASSERT_EQ(P.Files.size(), 1u);
  EXPECT_EQ(P.Files[0].Offset, 0x60u);  // 0x48 + 20, aligned to 8
}

TEST(FirmwareVolume, ParsingNeverLeavesTheInput) {
  // Every prefix of a valid volume, and random corruptions of its header area: the parsers must stay inside
  // the bytes they were given (bounds-checked containers abort otherwise) and every span must lie within them.
  VolumeSpec Spec = sampleVolume();
  Spec.Header.FvLength = 0x180;
  const Bytes Good = buildVolume(Spec);
  std::mt19937 Random(12345);
  auto Check = [](const Bytes &Input) {
    ParsedVolume P = parseVolume(Input);
    const uint8_t *Begin = Input.data(), *End = Input.data() + Input.size();
    for (const ParsedFile &F : P.Files) {
      ASSERT_GE(F.Data.data(), Begin);
      ASSERT_LE(F.Data.data() + F.Data.size(), End);
      SectionList S = sections(F.Data);
      for (const ParsedSection &Section : S.Sections) {
        ASSERT_GE(Section.Data.data(), F.Data.data());
        ASSERT_LE(Section.Data.data() + Section.Data.size(), F.Data.data() + F.Data.size());
      }
    }
    findVolumes(Input);
  };
  for (size_t Length = 0; Length <= Good.size(); ++Length) Check(Bytes(Good.begin(), Good.begin() + Length));
  for (int Round = 0; Round < 5000; ++Round) {
    Bytes Input = Good;
    for (int Flip = 0; Flip < 4; ++Flip) {
      size_t At = Random() % Input.size();
      Input[At] = static_cast<uint8_t>(Random());
    }
    Check(Input);
  }
  // Sections alone, on arbitrary bytes.
  for (int Round = 0; Round < 2000; ++Round) {
    Bytes Data(Random() % 40);
    for (uint8_t &B : Data) B = static_cast<uint8_t>(Random() % 3 == 0 ? 0xFF : Random() % 32);
    SectionList S = sections(Data);
    for (const ParsedSection &Section : S.Sections) {
      ASSERT_LE(Section.Data.data() + Section.Data.size(), Data.data() + Data.size());
    }
  }
}

TEST(FirmwareVolume, BrokenSectionsAreReported) {
  struct Case {
    const char *What;
    Bytes Data;
    Issue Expected;
    size_t Sections;
  };
  const Case Cases[] = {
      {"three stray bytes after a section", {5, 0, 0, 0x19, 0xAB, 0, 0, 0, 1, 2, 3}, Issue::SectionTruncated, 1},
      {"size below header", {3, 0, 0, 0x19}, Issue::SectionSizeTooSmall, 0},
      {"size past the file", {9, 0, 0, 0x19, 1, 2}, Issue::SectionBeyondFile, 0},
      {"extended size truncated", {0xFF, 0xFF, 0xFF, 0x19, 8}, Issue::SectionTruncated, 0},
      {"extended size below its header", {0xFF, 0xFF, 0xFF, 0x19, 7, 0, 0, 0}, Issue::SectionSizeTooSmall, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    SectionList S = sections(C.Data);
    ASSERT_EQ(S.Findings.size(), 1u);
    EXPECT_EQ(S.Findings[0].What, C.Expected);
    EXPECT_EQ(S.Sections.size(), C.Sections);
  }
  // The extended form is read back.
  Bytes Big = encodeSection(ffs::SectionTypeRaw, Bytes(0xFFFFFC, 0x5A));
  EXPECT_EQ(le(Big, 0, 3), 0xFFFFFFu);
  SectionList S = sections(Big);
  ASSERT_TRUE(S.ok());
  ASSERT_EQ(S.Sections.size(), 1u);
  EXPECT_EQ(S.Sections[0].Data.size(), 0xFFFFFCu);
}

TEST(FirmwareVolume, FindVolumesLocatesValidVolumesOnly) {
  Bytes Flash(0x10000, 0xFF);
  VolumeSpec Spec = sampleVolume();
  Bytes V = buildVolume(Spec);
  std::copy(V.begin(), V.end(), Flash.begin() + 0x1000);
  std::copy(V.begin(), V.end(), Flash.begin() + 0x8000);
  // A signature with a broken header checksum is not a volume.
  Spec.Header.Checksum = 0;
  Bytes Broken = buildVolume(Spec);
  std::copy(Broken.begin(), Broken.begin() + 0x48, Flash.begin() + 0x5000);
  EXPECT_EQ(findVolumes(Flash), (std::vector<size_t>{0x1000, 0x8000}));
}

}  // namespace
}  // namespace image
