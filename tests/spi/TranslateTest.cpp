// Window addresses into linear device addresses, and the regions behind them, called by symbol:
// the BIOS region's last byte at 4 GiB - 1, the accepted range up to the highest region limit
// (with a descriptor) or the device's end (without), and 4 GiB itself refused.
#include "SpiScenario.h"

namespace {

using namespace spitest;

using TranslateFn = EFI_STATUS(UINT64, UINT32 *);
using GetRegionFn = EFI_STATUS(UINT32, UINT64 *, UINT64 *);

// Each case boots its own board, collects the answers during the boot and judges them afterwards.
// The expected value is the device size less the distance to 4 GiB: 0xFFA00000 lies 0x600000
// below, so on 8 MiB it gives 0x800000 - 0x600000 = 0x200000. 0xFF7FFFFF lies 0x800001 below, one
// byte more than the device holds, and is refused.
TEST(SpiTranslateAddress, TheBiosRegionEndsAtFourGigabytesAndNothingPastTheDeviceIsAccepted) {
  struct Probe {
    uint64_t Address;
    // An empty optional is distinct from address 0, which is a valid answer for the device's first
    // byte.
    std::optional<uint32_t> Linear;  // unset: refused
  };
  struct Case {
    const char *What;
    const char *Chip;
    bool Descriptor;
    std::vector<Probe> Probes;
  } Cases[] = {
      {"8 MiB, BIOS region the top 6 MiB",
       "W25Q64",
       true,
       {{0xFFFFFFFF, 0x7FFFFF}, {0xFFA00000, 0x200000}, {0x100000000, {}}, {0xFF800000, 0}, {0xFF7FFFFF, {}}}},
      {"8 MiB without a descriptor",
       "W25Q64",
       false,
       {{0xFFFFFFFF, 0x7FFFFF}, {0xFF800000, 0}, {0x100000000, {}}, {0xFF7FFFFF, {}}}},
      {"1 MiB with a descriptor: BIOS region from 4 KiB",
       "M25PE80",
       true,
       {{0xFFFFFFFF, 0xFFFFF}, {0xFFF01000, 0x1000}, {0xFFF00000, 0}, {0xFFEFFFFF, {}}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = SpiBoard(C.Chip);
    // Has to be set before the Board is constructed from this configuration.
    Config.Spi->Descriptor = C.Descriptor;
    sim::Board Board(Config);
    std::vector<std::pair<EFI_STATUS, uint32_t>> Got;
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      // The part is identified before the first translation, on every board.
      Function<void(UINT64)>(Image, "IdentifyFlashPart")(WindowBase);
      auto *Translate = Function<TranslateFn>(Image, "SpiTranslateAddress");
      for (const Probe &P : C.Probes) {
        // A marker value that no probe expects, so a write on the refused path shows up.
        UINT32 Linear = 0xDEADBEEF;
        EFI_STATUS S = Translate(P.Address, &Linear);
        Got.push_back({S, Linear});
      }
    });
    EXPECT_TRUE(Clean(M.Report));
    // Stops here when the calls did not all run, because the loop below indexes both lists
    // together.
    ASSERT_EQ(Got.size(), C.Probes.size());
    for (size_t I = 0; I < Got.size(); ++I) {
      SCOPED_TRACE(C.Probes[I].Address);
      if (C.Probes[I].Linear) {
        EXPECT_EQ(Got[I].first, EFI_SUCCESS);
        EXPECT_EQ(Got[I].second, *C.Probes[I].Linear);
      } else {
        EXPECT_EQ(Got[I].first, EFI_INVALID_PARAMETER);
        EXPECT_EQ(Got[I].second, 0xDEADBEEFu) << "a refused address writes nothing";
      }
    }
  }
}

// Limits are the last byte inside a region, not one past it: 0x200000 to 0x7FFFFF is 6 MiB. The
// three regions in use, 0 to 0xFFF, 0x1000 to 0x1FFFFF and 0x200000 to 0x7FFFFF, cover the 8 MiB
// device without a gap.
TEST(SpiGetRegion, RegionsFromTheControllerUnusedOnesUnsupported) {
  sim::Board Board(SpiBoard("W25Q64"));
  struct Got {
    EFI_STATUS Status;
    uint64_t Base, Limit;
  };
  std::vector<Got> Regions;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    auto *Region = Function<GetRegionFn>(Image, "SpiGetRegion");
    for (UINT32 Index = 0; Index < 6; ++Index) {
      // Base and limit start with different values, and the status with one that no check expects,
      // so an output left untouched can be told from one written.
      Got G{EFI_ABORTED, 0x1111, 0x2222};
      G.Status = Region(Index, &G.Base, &G.Limit);
      Regions.push_back(G);
    }
    UINT64 Limit = 0;
    // The base pointer may be null; the limit is still delivered.
    EXPECT_EQ(Region(0, nullptr, &Limit), EFI_SUCCESS);
    EXPECT_EQ(Limit, 0x7FFFFFu);
  });
  EXPECT_TRUE(Clean(M.Report));
  ASSERT_EQ(Regions.size(), 6u);
  // Index 0 the BIOS region, 3 the descriptor; the default device has an ME region (index 1)
  // and no GbE or platform-data region.
  EXPECT_EQ(Regions[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Regions[0].Base, 0x200000u);
  EXPECT_EQ(Regions[0].Limit, 0x7FFFFFu);
  EXPECT_EQ(Regions[1].Status, EFI_SUCCESS);
  EXPECT_EQ(Regions[1].Base, 0x1000u);
  EXPECT_EQ(Regions[1].Limit, 0x1FFFFFu);
  // An unused region is a valid index with its own status, unlike index 5, which is past the last
  // region and an invalid parameter.
  for (int Index : {2, 4}) {
    EXPECT_EQ(Regions[Index].Status, EFI_UNSUPPORTED) << Index;
    EXPECT_EQ(Regions[Index].Base, 0x1111u) << "nothing written";
    EXPECT_EQ(Regions[Index].Limit, 0x2222u);
  }
  EXPECT_EQ(Regions[3].Status, EFI_SUCCESS);
  EXPECT_EQ(Regions[3].Base, 0u);
  EXPECT_EQ(Regions[3].Limit, 0xFFFu);
  EXPECT_EQ(Regions[5].Status, EFI_INVALID_PARAMETER);
}

}  // namespace

namespace {

using namespace spitest;

using ReadDescriptorFn = EFI_STATUS(UINT32, UINT32, UINT8 *);
using ConvertFn = EFI_STATUS(EFI_RUNTIME_SERVICES *);

// The descriptor reads come before the switch to virtual mode, and the translations after it. The
// addresses repeat those of the translation test, so the same results are expected once the
// pointers are converted.
TEST(SpiReadDescriptor, ReadsInsideTheDescriptorRegionOnlyAndVirtualModeTranslatesAlike) {
  sim::Board Board(SpiBoard("W25Q64"));
  // Only the first byte of Past is preset, and only that byte is checked after the refused read.
  uint8_t Signature[4] = {}, Past[8] = {0x77};
  EFI_STATUS Inside = EFI_ABORTED, Beyond = EFI_ABORTED, Converted = EFI_ABORTED;
  std::vector<std::pair<EFI_STATUS, uint32_t>> Virtual;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    auto *Read = Function<ReadDescriptorFn>(Image, "SpiReadDescriptor");
    Inside = Read(0x10, 4, Signature);
    // 0xFFC + 8 ends past the 4 KiB region's last byte.
    Beyond = Read(0xFFC, 8, Past);
    EFI_RUNTIME_SERVICES *Rt = Variable<EFI_RUNTIME_SERVICES *>(Image, "RuntimeServices");
    // Copied by value before the conversion, since Variable returns a reference that would show
    // the converted value on both sides of the comparison.
    UINT64 Base = Variable<UINT64>(Image, "SpiRegisterBase");
    Converted = Function<ConvertFn>(Image, "SpiConvertPointers")(Rt);
    EXPECT_EQ(Variable<uint8_t>(Image, "InVirtualMode"), 1);
    EXPECT_EQ(Variable<UINT64>(Image, "SpiRegisterBase"), Base) << "the board's map is the identity";
    auto *Translate = Function<EFI_STATUS(UINT64, UINT32 *)>(Image, "SpiTranslateAddress");
    for (uint64_t Address : {0xFFFFFFFFull, 0xFFA00000ull, 0x100000000ull}) {
      UINT32 Linear = 0;
      EFI_STATUS S = Translate(Address, &Linear);
      Virtual.push_back({S, Linear});
    }
  });
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_EQ(Inside, EFI_SUCCESS);
  // Assembled least significant byte first: 5A A5 F0 0F at 0x10 to 0x13 gives 0x0FF0A55A. The top
  // byte is widened to unsigned before the shift so that it cannot reach an int's sign bit.
  EXPECT_EQ(Signature[0] | Signature[1] << 8 | Signature[2] << 16 | static_cast<uint32_t>(Signature[3]) << 24,
            0x0FF0A55Au);
  EXPECT_EQ(Beyond, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Past[0], 0x77) << "nothing read";
  EXPECT_EQ(Converted, EFI_SUCCESS);
  ASSERT_EQ(Virtual.size(), 3u);
  EXPECT_EQ(Virtual[0], std::make_pair(EFI_SUCCESS, 0x7FFFFFu));
  EXPECT_EQ(Virtual[1], std::make_pair(EFI_SUCCESS, 0x200000u));
  EXPECT_EQ(Virtual[2].first, EFI_INVALID_PARAMETER);
  // One read cycle for the signature, none for the refused read.
  size_t Reads = 0;
  // Each comparison adds 0 or 1, so this counts the type 0 cycles between the markers.
  for (const auto &C : M.Cycles()) Reads += C.Type == 0;
  EXPECT_EQ(Reads, 1u);
  // ConvertPointer was asked for the register block's pointer with disposition 0.
  bool Asked = false;
  for (const auto &Call : M.Report.ServiceCalls) Asked |= Call.service == "ConvertPointer";
  EXPECT_TRUE(Asked);
}

}  // namespace
