// The walk over the files of a mapped volume, read straight from the flash window: where it
// finds files, where it stops, and that no flash content makes it read outside the window.
#include "Scenario.h"

namespace {

using namespace scenario;

using FindMappedFileFn = EFI_STATUS (*)(const EFI_GUID *, UINT32 *, UINT32 *);
using FindAltLogoFileFn = EFI_STATUS (*)(UINT32 *);

struct Found {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Address = 0xAAAAAAAA;
  UINT32 Size = 0xAAAAAAAA;
  sim::BootReport Report;
};

EFI_GUID ToEfi(const image::Guid &G) {
  EFI_GUID E;
  std::memcpy(&E, G.Bytes.data(), sizeof(E));
  return E;
}

// Boots the board and, after the entry point, searches the ROM-hole volume (or the switch
// volume) once, directly.
Found Search(const std::vector<uint8_t> &Window, const image::Guid &Name, bool AltVolume = false) {
  sim::Board Board(Config(Window));
  Found Result;
  Result.Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    EFI_GUID Wanted = ToEfi(Name);
    if (AltVolume) {
      auto Find = reinterpret_cast<FindAltLogoFileFn>(Image.Symbol("FindAltLogoFile"));
      Result.Status = Find(&Result.Address);
    } else {
      auto Find = reinterpret_cast<FindMappedFileFn>(Image.Symbol("FindMappedFile"));
      Result.Status = Find(&Wanted, &Result.Address, &Result.Size);
    }
  });
  return Result;
}

// The memory reads of the search: those made after the entry point and before the logo
// code's first GetImage call.
std::vector<sim::TraceEntry> SearchReads(const sim::BootReport &Report) {
  size_t End = Report.Trace.size();
  if (!Report.Instances.empty() && !Report.Instances[0].Calls.empty())
    End = Report.Instances[0].Calls[0].FirstTrace;
  std::vector<sim::TraceEntry> Reads;
  for (size_t I = 0; I < End; ++I) {
    if (Report.Trace[I].kind == sim::AccessKind::MemRead) Reads.push_back(Report.Trace[I]);
  }
  return Reads;
}

TEST(FileSearch, FindsAFileAndGivesItsHeaderAddressAndSize) {
  Found F = Search(Flash::Default().Build(), image::guids::DefaultLogoFile);
  ASSERT_TRUE(Clean(F.Report));
  ASSERT_EQ(F.Status, EFI_SUCCESS);
  // The ROM hole file (0x10000 bytes) starts right after the 0x48-byte volume header.
  EXPECT_EQ(F.Address, RomHoleVolume + 0x48 + 0x10000);
  EXPECT_EQ(F.Size, 24u + 4u + 64u) << "header-inclusive size of a FREEFORM file with one RAW section";

  // Every read of the walk is a flash-window read of the width the header field has.
  for (const sim::TraceEntry &E : SearchReads(F.Report)) {
    EXPECT_GE(E.address, RomHoleVolume);
    EXPECT_TRUE(E.width == 4 || E.width == 2) << sim::formatTraceEntry(E);
  }
}

TEST(FileSearch, NextHeaderFollowsAtTheNextMultipleOfEight) {
  Flash Fl = Flash::Default();
  Fl.RomHole.Files.insert(Fl.RomHole.Files.begin(), image::rawFile(image::guids::LogoRow0File, image::Bytes(5, 0)));
  Found F = Search(Fl.Build(), image::guids::RomHoleFile);
  ASSERT_EQ(F.Status, EFI_SUCCESS);
  EXPECT_EQ(F.Address, RomHoleVolume + 0x48 + 32) << "a 29-byte file is followed at offset 32";
}

// All 16 bytes of the name count: a file ahead of the ROM hole whose name shares part of the
// ROM hole's is passed over.
TEST(FileSearch, ANameSharingPartOfTheWantedOneIsPassedOver) {
  struct Case {
    const char *What;
    image::Guid Decoy;
  } Cases[] = {
      {"the first 8 bytes shared", image::Guid::Literal("05CA0201-0FC1-11DC-0000-000000000000")},
      {"all but the last byte shared", image::Guid::Literal("05CA0201-0FC1-11DC-9011-00173153EBA9")},
      {"the last 8 bytes shared (the switch file's name)", image::guids::AltLogoFile},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    Flash Fl = Flash::Default();
    Fl.RomHole.Files.insert(Fl.RomHole.Files.begin(), image::rawFile(K.Decoy, image::Bytes(8, 0)));
    Found F = Search(Fl.Build(), image::guids::RomHoleFile);
    ASSERT_TRUE(Clean(F.Report));
    ASSERT_EQ(F.Status, EFI_SUCCESS);
    EXPECT_EQ(F.Address, RomHoleVolume + 0x48 + 32) << "the ROM hole after the 32-byte decoy";
    EXPECT_EQ(F.Size, 0x10000u);
  }
}

TEST(FileSearch, WalkEndsWithNotFoundWithoutWritingTheOutputs) {
  struct Case {
    const char *What;
    std::function<void(Flash &)> Change;
    size_t MaxReads;
  } Cases[] = {
      // Erased flash after the last file: a Size of 0xFFFFFF carries the walk past the end.
      {"erased after the last file", [](Flash &) {}, 40},
      // A zero Size would keep the walk in place.
      {"zero Size",
       [](Flash &F) {
         F.RomHole.Patches.push_back({0x48 + 0x14, {0x00, 0x00, 0x00}});
       },
       40},
      // The first header lies at the end of the volume: no file header is read.
      {"first header at the end",
       [](Flash &F) {
         F.RomHole.Header.FvLength = 0x48;
         F.RomHole.Size = 0x40000;
         F.RomHole.Files.clear();
       },
       3},
  };
  for (const Case &K : Cases) {
    Flash Fl = Flash::Default();
    K.Change(Fl);
    Found F = Search(Fl.Build(), image::guids::LogoRow5File);
    EXPECT_TRUE(Clean(F.Report)) << K.What;
    EXPECT_EQ(F.Status, EFI_NOT_FOUND) << K.What;
    EXPECT_EQ(F.Address, 0xAAAAAAAAu) << K.What;
    EXPECT_EQ(F.Size, 0xAAAAAAAAu) << K.What;
    EXPECT_LE(SearchReads(F.Report).size(), K.MaxReads) << K.What;
  }
}

// 32-bit flash addresses must not wrap into low memory: a volume length or file size that
// runs past 4 GiB ends the walk at the top of the flash window.
TEST(FileSearch, ContentRunningPastFourGigabytesEndsTheWalkInsideTheWindow) {
  struct Case {
    const char *What;
    uint64_t FvLength;
    std::vector<std::pair<uint32_t, image::Bytes>> Headers;  // raw file headers put at flash addresses
  } Cases[] = {
      {"FvLength of all ones over erased flash", ~0ULL, {}},
      {"FvLength wrapping a 32-bit end", 0x100000000ULL - RomHoleVolume + 0x1000, {}},
      // A chain of headers whose sizes climb to the last bytes below 4 GiB.
      {"sizes hopping to the top",
       ~0ULL,
       {{RomHoleVolume + 0x48 + 0x10000 + 0x60,
         {0xEE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xF8}}}},
  };
  for (const Case &K : Cases) {
    Flash Fl = Flash::Default();
    Fl.RomHole.Header.FvLength = K.FvLength;
    Fl.RomHole.Size = 0x40000;
    std::vector<uint8_t> Window = Fl.Build();
    for (const auto &[Address, Bytes] : K.Headers) Put(Window, Address, Bytes);
    // A header 16 bytes below 4 GiB: its Size field would lie beyond the window.
    Put(Window, 0xFFFFFFF0, image::Bytes(16, 0x00));
    Found F = Search(Window, image::guids::LogoRow5File);
    EXPECT_EQ(F.Status, EFI_NOT_FOUND) << K.What;
    EXPECT_TRUE(OnlyFlashWindowReads(F.Report)) << K.What;
    EXPECT_TRUE(Clean(F.Report)) << K.What;
  }
}

TEST(FileSearch, SwitchVolumeNeedsItsSignature) {
  Flash Fl = Flash::Default();
  Found Good = Search(Fl.Build(), image::guids::AltLogoFile, true);
  ASSERT_EQ(Good.Status, EFI_SUCCESS);
  EXPECT_EQ(Good.Address, AltLogoVolume + 0x48);

  Fl.Alt.Header.Signature = 0;
  Found Bad = Search(Fl.Build(), image::guids::AltLogoFile, true);
  EXPECT_EQ(Bad.Status, EFI_NOT_FOUND);
  // Only the signature was read from the switch volume.
  size_t AltReads = 0;
  for (const sim::TraceEntry &E : SearchReads(Bad.Report)) AltReads += E.address >= AltLogoVolume;
  EXPECT_EQ(AltReads, 1u);
}

}  // namespace
