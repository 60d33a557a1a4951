// The firmware volume protocol over the flash window: ReadSection as the default logo path
// uses it, the simple members, and contents that must never lead a read out of the volume.
#include "FirmwareFixture.h"

namespace fwtest {
namespace {

using image::Bytes;
// The tests build firmware volumes in memory, place them in the simulated flash window, and read
// them back through the firmware volume protocol. SetUp lays out two volumes and boots; fv(0) and
// fv(1) then give their protocols. The protocol reads the flash at the time of the call, so
// several tests rewrite a volume without booting again, while a change to the published volumes
// needs a new boot. Buffers that the firmware allocates belong to the caller, and a clean audit at
// the end depends on handing them back.
constexpr EFI_GUID VolumeGuid = sim::platform::FirmwareVolume2Protocol;
// Base addresses of the two volumes, which are 0x10000 bytes long by default. The first is fv(0)
// and the second fv(1).
constexpr uint32_t RomHoleVolume = 0xFFA50000;
constexpr uint32_t AltVolume = 0xFFE60000;

// Each name stands for one situation: a file with several sections, a file without any, a name
// that is present twice, a file found only in the second volume, and one found in neither.
const image::Guid Sections = image::Guid::Literal("11111111-2222-3333-4444-555555555555");
const image::Guid RawFile = image::guids::RomHoleFile;
const image::Guid Replaced = image::guids::DefaultLogoFile;
const image::Guid AltOnly = image::guids::LogoRow4File;
const image::Guid Missing = image::guids::LogoRow5File;

// Leaves out the terminating null, so section sizes equal the visible text: "first" gives 5 bytes.
Bytes Text(const char *S) { return Bytes(S, S + std::strlen(S)); }

// Builds a freeform file from a list of type and data pairs. Their order in the list is the order
// in the file, which is what instance numbers count along.
image::FileSpec WithSections(const image::Guid &Name, std::vector<image::SectionSpec> List) {
  image::FileSpec File;
  File.Name = Name;
  File.Type = image::ffs::FileTypeFreeform;
  File.Data = image::encodeSections(List);
  return File;
}

// The length covers the whole volume, not just its files. At 0x10000, both volumes stay clear of
// each other in the window.
Bytes Volume(std::vector<image::FileSpec> Files, uint64_t Length = 0x10000) {
  image::VolumeSpec Layout;
  Layout.Header.FvLength = Length;
  Layout.Files = std::move(Files);
  return image::buildVolume(Layout);
}

class VolumeTest : public FirmwareTest {
 protected:
  void SetUp() override {
    // The deleted copy has the same name as the valid one and goes in front of it, so a lookup
    // that ignored the state byte would return "old logo".
    image::FileSpec Deleted = image::rawSectionFile(Replaced, Text("old logo"));
    Deleted.State = 0xE8;  // deleted: bit 4 cleared under erase polarity 1
    Flash.place(RomHoleVolume,
                Volume({
                    WithSections(Sections, {{0x19, Text("first")}, {0x15, Text("name")}, {0x19, Text("second")}}),
                    image::rawFile(RawFile, Text("raw data, no sections")),
                    Deleted,
                    image::rawSectionFile(Replaced, Text("new logo")),
                }));
    Flash.place(AltVolume, Volume({image::rawSectionFile(AltOnly, Text("alt logo"))}));
    boot();
  }

  // Asks Fw again on every call, so it stays right after a test boots again or replaces Fw. An
  // index without a volume throws from at() and fails the test.
  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv(size_t Index) {
    return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Fw->locateAll(VolumeGuid).at(Index));
  }
};

TEST_F(VolumeTest, EachPublishedVolumeIsAProtocolOnItsOwnHandle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&VolumeGuid), nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_NE(Handles[0], Handles[1]);
  // The handle array was allocated for the caller, so it is given back once both handles have been
  // compared.
  bs()->FreePool(Handles);
  EXPECT_NE(fv(0), fv(1));
  EFI_FV_ATTRIBUTES Attributes = 0;
  EXPECT_EQ(fv(0)->GetVolumeAttributes(fv(0), &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Attributes, image::ffs::VolumeAttributes);
  EXPECT_EQ(fv(0)->KeySize, 8u);
}

TEST_F(VolumeTest, ReadSectionFindsTheNthSectionOfItsType) {
  // data is the expected section text; null marks a case that must fail and leave the caller's
  // buffer pointer null.
  struct Case {
    const char *what;
    size_t volume;
    image::Guid file;
    EFI_SECTION_TYPE type;
    UINTN instance;
    EFI_STATUS expected;
    const char *data;
  };
  // Instances count only sections of the requested type: instance 1 of type 0x19 is "second",
  // although "name" lies between the two. Type 0x00 matches any section, so there instance 1 is
  // "name".
  const Case Cases[] = {
      {"first raw section", 0, Sections, 0x19, 0, EFI_SUCCESS, "first"},
      {"second raw section, past another type", 0, Sections, 0x19, 1, EFI_SUCCESS, "second"},
      {"no third raw section", 0, Sections, 0x19, 2, EFI_NOT_FOUND, nullptr},
      {"any type, second section", 0, Sections, 0x00, 1, EFI_SUCCESS, "name"},
      {"a type the file lacks", 0, Sections, 0x10, 0, EFI_NOT_FOUND, nullptr},
      {"a RAW file has no sections", 0, RawFile, 0x19, 0, EFI_NOT_FOUND, nullptr},
      {"the deleted copy is passed over", 0, Replaced, 0x19, 0, EFI_SUCCESS, "new logo"},
      {"a file of the other volume", 0, AltOnly, 0x19, 0, EFI_NOT_FOUND, nullptr},
      {"the other volume", 1, AltOnly, 0x19, 0, EFI_SUCCESS, "alt logo"},
      {"a missing file", 1, Missing, 0x19, 0, EFI_NOT_FOUND, nullptr},
  };
  for (const Case &C : Cases) {
    EFI_GUID Name = ToEfi(C.file);
    VOID *Buffer = nullptr;
    // With Buffer null the firmware allocates, and the size passed in must not limit the result.
    // An odd starting value would show up if it did.
    UINTN Size = 12345;
    // Starts with all bits set, so the zero expected below has to have been written by the call.
    UINT32 Authentication = 0xFFFFFFFF;
    EXPECT_EQ(fv(C.volume)->ReadSection(fv(C.volume), &Name, C.type, C.instance, &Buffer, &Size, &Authentication),
              C.expected)
        << C.what;
    if (C.data == nullptr) {
      EXPECT_EQ(Buffer, nullptr) << C.what;
      continue;
    }
    ASSERT_NE(Buffer, nullptr) << C.what;
    EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), C.data) << C.what;
    EXPECT_EQ(Authentication, 0u) << C.what;
    // The buffer is a pool buffer the caller owns, tagged with its origin.
    EXPECT_TRUE(auditHas(std::to_string(Size) + "-byte buffer")) << auditText();
    EXPECT_TRUE(auditHas("from ReadSection on the driver's behalf")) << auditText();
    // Until this call the audit lists the buffer as outstanding, as the two checks above show.
    // Without it the final audit would not be clean.
    EXPECT_EQ(Fw->consumerFreePool(Buffer), EFI_SUCCESS) << C.what;
  }
  EXPECT_TRUE(Fw->audit().clean()) << auditText();
}

TEST_F(VolumeTest, ReadSectionIntoTheCallersBufferTruncatesWithAWarning) {
  EFI_GUID Name = ToEfi(Replaced);
  // size is the capacity the caller states, and contents what must arrive in the buffer. The
  // section is 8 bytes long, so 64 and 8 succeed, 3 delivers "new" with a warning, and 0 delivers
  // nothing with the same warning.
  struct Case {
    UINTN size;
    EFI_STATUS expected;
    const char *contents;
  };
  const Case Cases[] = {
      {64, EFI_SUCCESS, "new logo"},
      {8, EFI_SUCCESS, "new logo"},
      {3, EFI_WARN_BUFFER_TOO_SMALL, "new"},
      {0, EFI_WARN_BUFFER_TOO_SMALL, ""},
  };
  for (const Case &C : Cases) {
    char Caller[64];
    std::memset(Caller, '#', sizeof(Caller));
    // A non-null pointer selects the caller's own memory; the check after the call shows that it
    // was not swapped for an allocated buffer.
    VOID *Buffer = Caller;
    UINTN Size = C.size;
    UINT32 Authentication = 7;
    EXPECT_EQ(fv(0)->ReadSection(fv(0), &Name, 0x19, 0, &Buffer, &Size, &Authentication), C.expected) << C.size;
    EXPECT_EQ(Buffer, Caller);
    EXPECT_EQ(Size, 8u) << "the section's size, whatever the buffer held";
    size_t Written = std::strlen(C.contents);
    EXPECT_EQ(std::string(Caller, Written), C.contents);
    // The first byte past the expected text must still be the filler: Caller[3] for a stated size
    // of 3, Caller[0] for a size of 0.
    EXPECT_EQ(Caller[Written], '#') << "nothing beyond the caller's buffer size";
  }
  // No pool buffer was handed out in this mode, so there is nothing to free first.
  EXPECT_TRUE(Fw->audit().clean());
}

TEST_F(VolumeTest, ReadSectionSeesFlashRewrittenDuringTheBoot) {
  EFI_GUID Name = ToEfi(AltOnly);
  // Copies the data into a string before freeing the buffer, so the result can be compared safely
  // after the pool memory is gone.
  auto Read = [&]() {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    EFI_STATUS Status = fv(1)->ReadSection(fv(1), &Name, 0x19, 0, &Buffer, &Size, &Authentication);
    std::string Data = Buffer != nullptr ? std::string(static_cast<char *>(Buffer), Size) : "";
    if (Buffer != nullptr) Fw->consumerFreePool(Buffer);
    return std::make_pair(Status, Data);
  };
  EXPECT_EQ(Read(), std::make_pair(EFI_SUCCESS, std::string("alt logo")));
  // Same address and no boot() in between, so the new text can only come from a fresh read of the
  // flash.
  Flash.place(AltVolume, Volume({image::rawSectionFile(AltOnly, Text("ALT LOGO"))}));
  EXPECT_EQ(Read(), std::make_pair(EFI_SUCCESS, std::string("ALT LOGO")));
  Flash.place(AltVolume, Bytes(0x10000, 0xFF));  // the volume erased
  // The protocol is still published although its volume no longer has a valid header; the read
  // then reports that the file is missing.
  EXPECT_EQ(Read().first, EFI_NOT_FOUND);
}

// The volume driver's checks: a file whose header checksum fails is no file, and a valid file
// whose file checksum fails makes its volume corrupt, so that nothing in it is found.
TEST_F(VolumeTest, OnlyFilesWhoseChecksumsHoldAreServed) {
  const image::Guid Other = image::guids::LogoRow2File;
  // HeaderChecksum hits the file header's own checksum, DataByte a byte of the contents, and
  // ChecksumByte the stored checksum of the contents. The first costs one file, while the last two
  // can make the whole volume unusable.
  enum Damage { None, HeaderChecksum, DataByte, ChecksumByte };
  // first and other are the results for the damaged file's name and for its intact neighbour. The
  // neighbour tells a single rejected file (still found) from a corrupt volume (not found).
  struct Case {
    const char *what;
    bool checksummed;  // the first file carries data checksumming
    uint8_t state;     // of the first file
    Damage damage;     // done to the first file
    bool copyAfter;    // a second, intact file of the first one's name follows
    EFI_STATUS first, other;
    const char *data;  // what ReadSection of the first name delivers
    size_t listed;     // files GetNextFile walks
  };
  const Case Cases[] = {
      {"intact", false, 0xF8, None, false, EFI_SUCCESS, EFI_SUCCESS, "logo", 2},
      {"intact, data checksummed", true, 0xF8, None, false, EFI_SUCCESS, EFI_SUCCESS, "logo", 2},
      {"bad header checksum: not a file", false, 0xF8, HeaderChecksum, false, EFI_NOT_FOUND, EFI_SUCCESS, nullptr,
       1},
      {"bad header checksum: the next copy is found", false, 0xF8, HeaderChecksum, true, EFI_SUCCESS, EFI_SUCCESS,
       "copy", 2},
      {"checksummed data changed: the volume is corrupt", true, 0xF8, DataByte, true, EFI_NOT_FOUND, EFI_NOT_FOUND,
       nullptr, 0},
      {"unchecksummed data changed: nothing to check", false, 0xF8, DataByte, false, EFI_SUCCESS, EFI_SUCCESS,
       "Logo", 2},
      {"checksum byte not 0xAA without checksumming: corrupt", false, 0xF8, ChecksumByte, false, EFI_NOT_FOUND,
       EFI_NOT_FOUND, nullptr, 0},
      {"a deleted file is not checked", true, 0xE8, DataByte, true, EFI_SUCCESS, EFI_SUCCESS, "copy", 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.what);
    image::FileSpec First = image::rawSectionFile(AltOnly, Text("logo"));
    First.DataChecksum = C.checksummed;
    First.State = C.state;
    std::vector<image::FileSpec> Files = {First, image::rawSectionFile(Other, Text("other"))};
    if (C.copyAfter) Files.push_back(image::rawSectionFile(AltOnly, Text("copy")));
    Bytes V = Volume(Files);
    // The offset is looked up while the volume is still intact, since the damage below may stop
    // the parser from listing the file.
    const size_t At = image::parseVolume(V).Files.at(0).Offset;
    // Flipping one bit changes the header's byte sum, which has to be zero for the header to count
    // as valid.
    if (C.damage == HeaderChecksum) V[At + image::ffs::FileHeaderChecksumOffset] ^= 0x01;
    // The 4 skips the section header, so this is the first byte of the text: 0x6C, "l", becomes
    // 0x4C, "L".
    if (C.damage == DataByte) V[At + image::ffs::FileHeaderSize + 4] ^= 0x20;  // "logo" becomes "Logo"
    if (C.damage == ChecksumByte) V[At + image::ffs::FileChecksumOffset] = 0x00;
    // The protocol picks up the new contents without another boot(), so a single firmware and its
    // audit cover all the cases.
    Flash.place(AltVolume, V);

    // Frees the buffer on the way out, so the one audit after the loop is not upset by earlier
    // cases.
    auto Read = [&](const image::Guid &File) {
      EFI_GUID Name = ToEfi(File);
      VOID *Buffer = nullptr;
      UINTN Size = 0;
      UINT32 Authentication = 0;
      EFI_STATUS Status = fv(1)->ReadSection(fv(1), &Name, 0x19, 0, &Buffer, &Size, &Authentication);
      std::string Data = Buffer != nullptr ? std::string(static_cast<char *>(Buffer), Size) : "";
      if (Buffer != nullptr) Fw->consumerFreePool(Buffer);
      return std::make_pair(Status, Data);
    };
    auto [Status, Data] = Read(AltOnly);
    EXPECT_EQ(Status, C.first);
    EXPECT_EQ(Data, C.data != nullptr ? C.data : "");
    EXPECT_EQ(Read(Other).first, C.other);

    size_t Listed = 0;
    // A key of 0 starts the walk at the first file; the call then updates it to remember the
    // position, so it must not be reset inside the loop.
    uint64_t Key = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_GUID Name{};
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINTN Size = 0;
    while (fv(1)->GetNextFile(fv(1), &Key, &Type, &Name, &Attributes, &Size) == EFI_SUCCESS) {
      ++Listed;
      // Type is both the filter and the result. Left alone, it would hold the type just found and
      // restrict the next call to files of that type.
      Type = 0;
    }
    // The walk must agree with ReadSection: a corrupt volume lists 0 files, and a rejected or
    // deleted first file with an intact copy after it leaves 2.
    EXPECT_EQ(Listed, C.listed);
  }
  EXPECT_TRUE(Fw->audit().clean()) << auditText();
}

TEST_F(VolumeTest, ReadSectionChecksItsArguments) {
  EFI_GUID Name = ToEfi(Replaced);
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // A copy with the same function pointers at a different address. Passing it as the protocol
  // pointer must fail, so the firmware has to recognise its own instances and not trust the
  // contents.
  EFI_FIRMWARE_VOLUME2_PROTOCOL Stranger = *fv(0);
  EXPECT_EQ(fv(0)->ReadSection(fv(0), nullptr, 0x19, 0, &Buffer, &Size, &Authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fv(0)->ReadSection(fv(0), &Name, 0x19, 0, nullptr, &Size, &Authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fv(0)->ReadSection(fv(0), &Name, 0x19, 0, &Buffer, nullptr, &Authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fv(0)->ReadSection(fv(0), &Name, 0x19, 0, &Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fv(0)->ReadSection(&Stranger, &Name, 0x19, 0, &Buffer, &Size, &Authentication), EFI_INVALID_PARAMETER);
  // One check covers all the refused calls, since they share this pointer and none may have stored
  // a buffer in it.
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_TRUE(Fw->audit().clean());
}

TEST_F(VolumeTest, ReadFileAndGetNextFileWalkTheValidFiles) {
  // Files in order, deleted ones left out, and a type filter.
  std::vector<std::pair<std::string, UINTN>> Seen;
  uint64_t Key = 0;
  for (;;) {
    // Declared inside the loop, so every call starts with 0, which asks for any type. Key lives
    // outside because it carries the position.
    EFI_FV_FILETYPE Type = 0;
    EFI_GUID Name;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINTN Size = 0;
    if (fv(0)->GetNextFile(fv(0), &Key, &Type, &Name, &Attributes, &Size) != EFI_SUCCESS) break;
    // Records "type:Data1" and the size, a short form that is enough to tell the files and their
    // order apart.
    Seen.emplace_back(std::to_string(Type) + ":" + std::to_string(Name.Data1), Size);
  }
  // Four files were placed in the volume, and the deleted one is left out.
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].first, "2:" + std::to_string(ToEfi(Sections).Data1));
  EXPECT_EQ(Seen[1].first, "1:" + std::to_string(ToEfi(RawFile).Data1));
  // The size is that of the contents without the file header: "raw data, no sections" has 21
  // characters.
  EXPECT_EQ(Seen[1].second, 21u);
  EXPECT_EQ(Seen[2].first, "2:" + std::to_string(ToEfi(Replaced).Data1));

  // A new walk, this time with a type filter, has to start from 0 again.
  Key = 0;
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_RAW;
  EFI_GUID Name;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINTN Size = 0;
  ASSERT_EQ(fv(0)->GetNextFile(fv(0), &Key, &Type, &Name, &Attributes, &Size), EFI_SUCCESS);
  EXPECT_TRUE(SameGuid(Name, ToEfi(RawFile)));
  // Sets the filter again, since the previous call used Type for its result. Key is kept, so the
  // search goes on behind the one RAW file and finds no other.
  Type = EFI_FV_FILETYPE_RAW;
  EXPECT_EQ(fv(0)->GetNextFile(fv(0), &Key, &Type, &Name, &Attributes, &Size), EFI_NOT_FOUND);

  // ReadFile: the file's data without its header; size only, a firmware buffer, or a short caller buffer.
  EFI_GUID Raw = ToEfi(RawFile);
  EFI_FV_FILETYPE Found = 0;
  UINT32 Authentication = 1;
  Size = 0;
  // A null buffer argument asks for the size and type only. This differs from the next call, where
  // the argument is valid but points to a null pointer and the firmware allocates.
  EXPECT_EQ(fv(0)->ReadFile(fv(0), &Raw, nullptr, &Size, &Found, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Size, 21u);
  EXPECT_EQ(Found, EFI_FV_FILETYPE_RAW);
  VOID *Buffer = nullptr;
  EXPECT_EQ(fv(0)->ReadFile(fv(0), &Raw, &Buffer, &Size, &Found, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), "raw data, no sections");
  EXPECT_TRUE(auditHas("from ReadFile on the driver's behalf"));
  EXPECT_EQ(Fw->consumerFreePool(Buffer), EFI_SUCCESS);
  char Short[4];
  Buffer = Short;
  // Size still holds 21 from the previous call and has to be set to the real capacity; otherwise
  // the firmware would be told that Short has room for all of it.
  Size = sizeof(Short);
  EXPECT_EQ(fv(0)->ReadFile(fv(0), &Raw, &Buffer, &Size, &Found, &Attributes, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  // Only the first four bytes arrive, and the warning tells the caller that the contents were cut.
  EXPECT_EQ(std::string(Short, 4), "raw ");
  EFI_GUID Absent = ToEfi(Missing);
  EXPECT_EQ(fv(0)->ReadFile(fv(0), &Absent, nullptr, &Size, &Found, &Attributes, &Authentication), EFI_NOT_FOUND);
  EXPECT_TRUE(Fw->audit().clean());
}

// These members are present in the protocol but not simulated. A call gets EFI_UNSUPPORTED and is
// recorded by name, and GetInfo is treated in the same way.
TEST_F(VolumeTest, WritingMembersAreFaults) {
  EFI_FV_ATTRIBUTES Attributes = 0;
  EXPECT_EQ(fv(0)->SetVolumeAttributes(fv(0), &Attributes), EFI_UNSUPPORTED);
  EXPECT_EQ(fv(0)->WriteFile(fv(0), 0, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(fv(0)->GetInfo(fv(0), &VolumeGuid, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(fv(0)->SetInfo(fv(0), &VolumeGuid, 0, nullptr), EFI_UNSUPPORTED);
  // Comparing the full list fixes the order and the number of faults as well, so boot() and fv()
  // must not have added any.
  EXPECT_EQ(Fw->faults(), (std::vector<std::string>{
                              "driver called unimplemented firmware volume service SetVolumeAttributes",
                              "driver called unimplemented firmware volume service WriteFile",
                              "driver called unimplemented firmware volume service GetInfo",
                              "driver called unimplemented firmware volume service SetInfo",
                          }));
}

TEST_F(VolumeTest, AFailingFlashReadStaysOnTheFirmwareSide) {
  // Replaces the firmware that SetUp booted with one whose flash reader throws. The volume
  // protocols still have to be published, because fv(0) is used right after.
  Fw = std::make_unique<sim::Firmware>(
      Config, []() -> std::span<const uint8_t> { throw std::runtime_error("flash window unreadable"); });
  EFI_GUID Name = ToEfi(Replaced);
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // The exception must not pass through the protocol call into the driver. It becomes a device
  // error for the caller, and its text is kept in the fault list.
  EXPECT_EQ(fv(0)->ReadSection(fv(0), &Name, 0x19, 0, &Buffer, &Size, &Authentication), EFI_DEVICE_ERROR);
  EXPECT_TRUE(hasFault("flash window unreadable"));
  EXPECT_EQ(Fw->calls().back().status, EFI_DEVICE_ERROR);
}

// Volumes at the very top of the window, whose headers point past it: the window ends at a
// page no one may read, so a single byte read beyond 4 GiB would crash this test.
TEST_F(VolumeTest, CorruptContentsNeverLeadOutOfTheWindow) {
  // Top plus Length is exactly 0x100000000, so the last byte of this volume is the last byte of
  // the window.
  constexpr uint32_t Top = 0xFFFF0000;
  constexpr uint64_t Length = 0x10000;
  const image::Guid Name = image::guids::LogoRow0File;
  // The length in the header can be any claim, while Layout.Size keeps the built image at 0x10000
  // bytes. That is how a header can claim 1 TiB without such an image being built.
  auto Header = [&](uint64_t FvLength, uint16_t HeaderLength, uint16_t ExtHeaderOffset = 0) {
    image::VolumeSpec Layout;
    Layout.Header.FvLength = FvLength;
    Layout.Header.HeaderLength = HeaderLength;
    Layout.Header.ExtHeaderOffset = ExtHeaderOffset;
    Layout.Size = Length;
    return Layout;
  };
  // The file's bytes end exactly at 4 GiB; a pad file leads the walk from the header to it.
  auto AtEnd = [&](Bytes FileBytes) {
    image::VolumeSpec Layout = Header(Length, 0x48);
    image::FileHeader Pad;
    Pad.Name = image::Guid::Literal("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE");
    Pad.Type = image::ffs::FileTypePad;
    // The pad file starts at 0x48, right behind the volume header, and its size covers the gap.
    // For a 40-byte file it is 0x10000 - 0x28 - 0x48 = 0xFF90, which ends at 0xFFD8, where the
    // file begins.
    Pad.Size = static_cast<uint32_t>(Length - FileBytes.size() - 0x48);
    Layout.Patches.push_back({0x48, image::encodeFileHeader(Pad)});
    Layout.Patches.push_back({Length - FileBytes.size(), FileBytes});
    return Layout;
  };
  // Size goes into the header as given, whether or not it fits the bytes that are there. After
  // holds what follows the header; when it is empty, the header itself ends at 4 GiB and reading
  // one byte more leaves the window.
  auto FileHeaderAtEnd = [&](uint32_t Size, uint8_t Attributes, Bytes After) {
    image::FileHeader H;
    H.Name = Name;
    H.Type = image::ffs::FileTypeFreeform;
    H.Attributes = Attributes;
    H.Size = Size;
    Bytes File = image::encodeFileHeader(H);
    File.insert(File.end(), After.begin(), After.end());
    return AtEnd(File);
  };
  // Section data of a multiple of 8 bytes, so that the file ends at 4 GiB; an empty
  // user-interface section goes first.
  auto SectionsAtEnd = [&](Bytes SectionBytes) {
    image::FileSpec File;
    File.Name = Name;
    File.Type = image::ffs::FileTypeFreeform;
    // These 4 bytes make the section walk take a step before it reaches the bytes under test. They
    // also bring a 4-byte or 12-byte argument to a multiple of 8.
    File.Data = {0x04, 0x00, 0x00, 0x15};
    File.Data.insert(File.Data.end(), SectionBytes.begin(), SectionBytes.end());
    return AtEnd(image::encodeFile(File));
  };
  // EFI_NOT_FOUND is the default, so a row states a status only where it differs, as the intact
  // one does.
  struct Case {
    const char *what;
    image::VolumeSpec layout;
    EFI_STATUS expected = EFI_NOT_FOUND;
  };
  // A section size of 0xFFFFFF means that a 32-bit size follows the header. In the last row those
  // bytes would lie beyond 4 GiB, so the reader must check for room before it reads them. The
  // large-file rows test the same thing with the longer file header: once with its size field
  // missing, once with a huge value in it.
  const Case Cases[] = {
      // The same placement intact, so that the cases below fail for their corruption alone.
      {"intact", SectionsAtEnd({0x0C, 0x00, 0x00, 0x19, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), EFI_SUCCESS},
      {"volume length beyond 4 GiB", Header(1ULL << 40, 0x48)},
      {"header length beyond the window", Header(Length, 0xFFFF)},
      {"extension header beyond the window", Header(Length, 0x48, 0xFFF8)},
      {"file size beyond the volume", FileHeaderAtEnd(0xFFFFFF, 0, {})},
      {"file size below its header", FileHeaderAtEnd(3, 0, {})},
      {"large-file header cut off", FileHeaderAtEnd(0, image::ffs::FileAttributeLargeFile, {})},
      {"large-file size beyond the volume", FileHeaderAtEnd(0, image::ffs::FileAttributeLargeFile, Bytes(8, 0x7F))},
      {"section size beyond the file", SectionsAtEnd({0xFF, 0x00, 0x10, 0x19})},
      {"extended section size beyond the file",
       SectionsAtEnd({0xFF, 0xFF, 0xFF, 0x19, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x15})},
      {"extended section header cut off", SectionsAtEnd({0xFF, 0xFF, 0xFF, 0x19})},
  };
  // Only this volume is published, so fv(0) is the one under test. The setting takes effect at the
  // boot() inside the loop.
  Config.publishedVolumes = {Top};
  for (const Case &C : Cases) {
    Flash.place(Top, image::buildVolume(C.layout));
    boot();
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = fv(0);
    // Set again for each case, because the walk below reuses the variable for the names it finds.
    EFI_GUID Wanted = ToEfi(Name);
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    EXPECT_EQ(Fv->ReadSection(Fv, &Wanted, 0x19, 0, &Buffer, &Size, &Authentication), C.expected) << C.what;
    // Only the intact row gets here with a buffer; its 12-byte section has a 4-byte header and 8
    // bytes of text.
    if (Buffer != nullptr) {
      EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), "abcdefgh");
      Fw->consumerFreePool(Buffer);
    }
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    uint64_t Key = 0;
    // Walks the same contents through the other reading path. No count is expected: what matters
    // is that the walk ends and does not touch the page behind the window.
    while (Fv->GetNextFile(Fv, &Key, &Type, &Wanted, &Attributes, &Size) == EFI_SUCCESS) {
      Type = 0;
    }
    // A rejected volume must not leave a buffer behind that was allocated before the corruption
    // was noticed.
    EXPECT_TRUE(Fw->audit().clean()) << C.what;
  }
}

}  // namespace
}  // namespace fwtest
