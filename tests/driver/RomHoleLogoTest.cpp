// The ROM-hole logo: copied once out of the mapped flash, unpacked by the driver's own
// decoder into a pool buffer the consumer owns; every path without an image frees what it
// allocated.
#include "Scenario.h"
#include "codec/Compress.h"
#include "image/Bmp.h"
#include "image/Picture.h"

namespace {

using namespace scenario;

using LoadRomHoleLogoFn = EFI_STATUS (*)(EFI_OEM_BADGING_PROTOCOL *, UINT32 *, UINT32 *, UINT8 **, UINTN *,
                                         UINT32 *, UINTN *, UINTN *);

constexpr uint32_t Untouched32 = 0xA5A5A5A5;
constexpr UINTN UntouchedN = 0xA5A5A5A5A5A5A5A5ULL;

struct Outputs {
  EFI_STATUS Status = EFI_ABORTED;
  UINT32 Instance = 0;
  UINT32 Format = Untouched32;
  UINT8 *Data = reinterpret_cast<UINT8 *>(UntouchedN);
  UINTN Size = UntouchedN;
  UINT32 Attribute = Untouched32;
  UINTN X = UntouchedN;
  UINTN Y = UntouchedN;
  std::vector<uint8_t> Image;  // the unpacked bytes on success
};

struct LoadRun {
  Outputs Out;
  sim::BootReport Report;
};

LoadRun Load(sim::BoardConfig C, UINT32 Instance = 0) {
  sim::Board Board(std::move(C));
  LoadRun R;
  R.Out.Instance = Instance;
  R.Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &Fw) {
    auto Fn = reinterpret_cast<LoadRomHoleLogoFn>(Image.Symbol("LoadRomHoleLogo"));
    Outputs &O = R.Out;
    O.Status = Fn(nullptr, &O.Instance, &O.Format, &O.Data, &O.Size, &O.Attribute, &O.X, &O.Y);
    if (O.Status == EFI_SUCCESS) {
      O.Image.assign(O.Data, O.Data + O.Size);
      EXPECT_EQ(Fw.consumerFreePool(O.Data), EFI_SUCCESS) << "the image is a pool buffer the consumer frees";
    }
  });
  return R;
}

image::Bytes Logo() {
  return image::encodeBmp(image::makeGradient(96, 48, {0x20, 0x40, 0xC0}, {0xF0, 0xE0, 0x10}, false));
}

// The default board with the given ROM-hole data at the start of the ROM-hole file's data.
sim::BoardConfig WithRomHole(const image::Bytes &Data) {
  Flash F = Flash::Default();
  image::Bytes &Hole = Flash::File(F.RomHole, image::guids::RomHoleFile).Data;
  std::copy(Data.begin(), Data.end(), Hole.begin());
  return Config(F.Build());
}

TEST(RomHoleLogo, UnpacksTheLogoIntoAConsumerOwnedBuffer) {
  for (codec::Variant V : {codec::Variant::Tiano, codec::Variant::Uefi}) {
    image::Bytes Bmp = Logo();
    image::Bytes Packed = codec::compress(Bmp, V);
    LoadRun R = Load(WithRomHole(Packed));
    ASSERT_TRUE(Clean(R.Report));
    ASSERT_EQ(R.Out.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Out.Instance, 1u);
    EXPECT_EQ(R.Out.Size, Bmp.size());
    EXPECT_EQ(R.Out.Image, Bmp);
    EXPECT_EQ(R.Out.Format, 0u);
    EXPECT_EQ(R.Out.Attribute, 8u);
    EXPECT_EQ(R.Out.X, 0u);
    EXPECT_EQ(R.Out.Y, 0u);

    // The ROM-hole data is read once, in order, as dwords (the data is 8-byte aligned).
    uint64_t Data = RomHoleVolume + 0x48 + 24;
    uint64_t Next = Data;
    // Only the direct call's reads, before the logo code's first GetImage call.
    size_t End = R.Report.Instances.at(0).Calls.at(0).FirstTrace;
    for (size_t I = 0; I < End; ++I) {
      const sim::TraceEntry &E = R.Report.Trace[I];
      if (E.kind != sim::AccessKind::MemRead || E.address < Data || E.address >= Data + 0x10000) continue;
      ASSERT_EQ(E.address, Next);
      ASSERT_EQ(E.width, 4u);
      Next += 4;
    }
    EXPECT_EQ(Next, Data + 0x10000 - 24);
  }
}

TEST(RomHoleLogo, NotInstanceZeroWritesNothing) {
  LoadRun R = Load(WithRomHole(codec::compress(Logo(), codec::Variant::Tiano)), 1);
  ASSERT_TRUE(Clean(R.Report));
  EXPECT_EQ(R.Out.Status, EFI_NOT_FOUND);
  EXPECT_EQ(R.Out.Instance, 1u);
  EXPECT_EQ(R.Out.Format, Untouched32);
  EXPECT_EQ(R.Out.Attribute, Untouched32);
  EXPECT_EQ(R.Out.X, UntouchedN);
  EXPECT_EQ(R.Out.Y, UntouchedN);
}

// Paths that hand no image over: the fixed outputs are written, the instance number, image
// pointer and size stay, and the pool is clean.
TEST(RomHoleLogo, FailuresFreeEverythingAndLeaveTheImageOutputs) {
  image::Bytes Packed = codec::compress(Logo(), codec::Variant::Tiano);
  image::Bytes Corrupt = Packed;
  for (size_t I = 8; I < Corrupt.size(); ++I) Corrupt[I] = static_cast<uint8_t>(I * 37);
  struct Case {
    const char *What;
    std::function<sim::BoardConfig()> Board;
    EFI_STATUS Expected;
  } Cases[] = {
      {"no ROM-hole file",
       [] {
         Flash F = Flash::Default();
         F.RomHole.Files.erase(F.RomHole.Files.begin());
         return Config(F.Build());
       },
       EFI_NOT_FOUND},
      {"no decompress protocol",
       [&] {
         sim::BoardConfig C = WithRomHole(Packed);
         C.Firmware.decompressProtocol = false;
         return C;
       },
       EFI_NOT_FOUND},
      {"stream the decoder refuses", [&] { return WithRomHole(Corrupt); }, EFI_INVALID_PARAMETER},
      // Erased ROM hole: an unpacked size of 4 GiB - 1 is more than the pool gives.
      {"erased ROM hole", [] { return Config(Flash::Default().Build()); }, EFI_OUT_OF_RESOURCES},
      {"ROM-hole data shorter than the compression header",
       [] {
         Flash F = Flash::Default();
         Flash::File(F.RomHole, image::guids::RomHoleFile).Data.resize(7);
         return Config(F.Build());
       },
       EFI_NOT_FOUND},
      {"no memory for the source copy",
       [&] {
         sim::BoardConfig C = WithRomHole(Packed);
         C.Firmware.failAllocationSizes = {0x10000 - 24};
         return C;
       },
       EFI_OUT_OF_RESOURCES},
      {"no memory for the destination",
       [&] {
         sim::BoardConfig C = WithRomHole(Packed);
         C.Firmware.failAllocationSizes = {Logo().size()};
         return C;
       },
       EFI_OUT_OF_RESOURCES},
      {"no memory for the scratch",
       [&] {
         sim::BoardConfig C = WithRomHole(Packed);
         C.Firmware.failAllocationSizes = {13376};
         return C;
       },
       EFI_OUT_OF_RESOURCES},
  };
  for (const Case &K : Cases) {
    LoadRun R = Load(K.Board());
    EXPECT_TRUE(Clean(R.Report)) << K.What;
    EXPECT_EQ(R.Out.Status, K.Expected) << K.What;
    EXPECT_EQ(R.Out.Instance, 0u) << K.What;
    EXPECT_EQ(R.Out.Data, reinterpret_cast<UINT8 *>(UntouchedN)) << K.What;
    EXPECT_EQ(R.Out.Size, UntouchedN) << K.What;
    EXPECT_EQ(R.Out.Format, 0u) << K.What;
    EXPECT_EQ(R.Out.Attribute, 8u) << K.What;
    EXPECT_EQ(R.Out.X, 0u) << K.What;
    EXPECT_EQ(R.Out.Y, 0u) << K.What;
  }
}

// A ROM-hole file whose Size runs past 4 GiB is not copied beyond the flash window.
TEST(RomHoleLogo, FileRunningPastTheWindowIsNotRead) {
  Flash F = Flash::Default();
  F.RomHole.Header.FvLength = 0x100000000ULL - RomHoleVolume;
  F.RomHole.Size = 0x40000;
  F.RomHole.Files.clear();
  std::vector<uint8_t> Window = F.Build();
  // A ROM-hole file header 64 KiB below 4 GiB with a Size of 16 MiB - 1.
  image::FileHeader H;
  H.Name = image::guids::RomHoleFile;
  H.Size = 0xFFFFFF;
  Put(Window, 0xFFFF0000, image::encodeFileHeader(H));
  // Lead the walk there: one file spanning the volume up to it.
  image::FileHeader Filler;
  Filler.Name = image::guids::LogoRow0File;
  Filler.Size = 0xFFFF0000 - (RomHoleVolume + 0x48);
  Put(Window, RomHoleVolume + 0x48, image::encodeFileHeader(Filler));
  LoadRun R = Load(Config(Window));
  EXPECT_TRUE(Clean(R.Report));
  EXPECT_EQ(R.Out.Status, EFI_NOT_FOUND);
  EXPECT_TRUE(OnlyFlashWindowReads(R.Report));
}

}  // namespace
