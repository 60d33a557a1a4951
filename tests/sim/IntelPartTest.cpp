// Intel command-set parts (P30) from the parallel catalogue, driven cycle by cycle at exact
// widths as the flash window hands them on.
#include <gtest/gtest.h>

#include <vector>

#include "chipset/BiosWriteProtect.h"
#include "chipset/PciConfig.h"
#include "flash/IntelPart.h"
#include "flash/ParallelCatalogue.h"

namespace {

using sim::IntelPart;

struct Chip {
  IntelPart Part;
  uint64_t Now = 0;

  explicit Chip(const char *Name, bool Locked = false) : Part(Row(Name), Locked) {
    std::vector<uint8_t> P(Part.size());
    for (size_t I = 0; I < P.size(); ++I) P[I] = uint8_t(I * 7 + 3) & 0x7F;
    Part.load(P);
  }
  static const sim::ParallelPartRow &Row(const char *Name) {
    const sim::ParallelPartRow *R = sim::findParallelPart(Name);
    EXPECT_NE(R, nullptr) << Name;
    return *R;
  }
  uint8_t Pattern(uint32_t A) const { return uint8_t(A * 7 + 3) & 0x7F; }
  uint64_t Read(uint32_t A, unsigned W = 1) {
    Now += 150;
    return Part.read(A, W, Now);
  }
  void Write(uint32_t A, unsigned W, uint64_t V) {
    Now += 150;
    Part.write(A, W, V, Now);
  }
  // Polls 0x70 / status as a driver does, 10 us apart; returns the ready status.
  uint8_t Wait(uint32_t A) {
    uint8_t S = 0;
    for (int I = 0; I < 1000000; ++I) {
      Write(A, 1, 0x70);
      Now += 10000;
      S = uint8_t(Read(A));
      if (S & 0x80) break;
    }
    return S;
  }
  uint8_t Erase(uint32_t A) {
    Write(A, 1, 0x20);
    Write(A, 1, 0xD0);
    return Wait(A);
  }
  uint8_t Program(uint32_t A, uint16_t V) {
    Write(A, 2, 0x0040);
    Write(A, 2, V);
    return Wait(A);
  }
};

TEST(IntelPart, ReadIdentifierShowsManufacturerAndDeviceOfEachRowUntilReadArray) {
  struct Case {
    const char *Chip;
    uint16_t Device;
  } Cases[] = {{"P30-64T", 0x8817},  {"P30-64B", 0x881A},  {"P30-128T", 0x8818},
               {"P30-128B", 0x881B}, {"P30-256T", 0x8919}, {"P30-256B", 0x891C}};
  for (const Case &K : Cases) {
    Chip C(K.Chip);
    const uint32_t B = 0x5A2000;
    C.Write(B, 1, 0x90);
    EXPECT_EQ(C.Read(B), 0x89u) << K.Chip;
    EXPECT_EQ(C.Read(B + 2), uint64_t(K.Device & 0xFF)) << K.Chip;
    EXPECT_EQ(C.Read(B + 2, 2), uint64_t(K.Device)) << K.Chip;
    EXPECT_EQ(C.Read(B + 4, 2), 0u) << K.Chip << ": block unlocked";
    C.Write(B, 1, 0xFF);
    EXPECT_EQ(C.Read(B), C.Pattern(B)) << K.Chip;
  }
}

TEST(IntelPart, BlockEraseClearsTheWholeBlockOfTheMapParameterBlocksAtTheirEnd) {
  struct Case {
    const char *Chip;
    uint32_t Address, Base, Size;
  } Cases[] = {
      {"P30-64T", 0x7F9000, 0x7F8000, 0x8000},     // top parameter block
      {"P30-64T", 0x7E1000, 0x7E0000, 0x8000},     // lowest of the four
      {"P30-64T", 0x7DF000, 0x7C0000, 0x20000},    // main block below them
      {"P30-64B", 0x9000, 0x8000, 0x8000},         // bottom parameter block
      {"P30-64B", 0x21000, 0x20000, 0x20000},      // first main block
      {"P30-256T", 0x1FFF000, 0x1FF8000, 0x8000},  // 256 Mbit top
  };
  for (const Case &K : Cases) {
    Chip C(K.Chip);
    const std::vector<uint8_t> Before = C.Part.contents();
    EXPECT_EQ(C.Erase(K.Address), 0x80) << K.Chip;
    const std::vector<uint8_t> &A = C.Part.contents();
    for (uint32_t I = 0; I < A.size(); ++I) {
      bool Inside = I >= K.Base && I < K.Base + K.Size;
      ASSERT_EQ(A[I], Inside ? 0xFF : Before[I])
          << K.Chip << " erase at 0x" << std::hex << K.Address << ", 0x" << I;
    }
    EXPECT_EQ(C.Read(K.Address), 0x80u) << "still reading status";
    C.Write(K.Address, 1, 0xFF);
    EXPECT_EQ(C.Read(K.Address), 0xFFu);
  }
}

TEST(IntelPart, WordProgramClearsBitsOfTheAlignedWordOnlyAtSixteenBits) {
  Chip C("P30-128B");
  EXPECT_EQ(C.Program(0x100, 0x0F0F), 0x80);
  EXPECT_EQ(C.Part.contents()[0x100], C.Pattern(0x100) & 0x0F);
  EXPECT_EQ(C.Part.contents()[0x101], C.Pattern(0x101) & 0x0F);
  // A byte data cycle at the odd address drives DQ15-8 only: the even byte keeps its value.
  C.Write(0x201, 1, 0x40);  // on DQ7-0 that is 0xFF: read array, not program setup
  C.Write(0x200, 1, 0x40);
  C.Write(0x201, 1, 0x00);
  C.Wait(0x200);
  EXPECT_EQ(C.Part.contents()[0x200], C.Pattern(0x200));
  EXPECT_EQ(C.Part.contents()[0x201], 0x00);
  // Sixteen bits at an odd address and 32 bits are no cycles at all.
  C.Write(0x301, 2, 0x0040);
  C.Write(0x300, 4, 0x00400040);
  C.Write(0x300, 2, 0x0000);
  EXPECT_EQ(C.Part.contents()[0x300], C.Pattern(0x300));
}

TEST(IntelPart, StatusRegisterReadyErrorsLockedAndClearStatus) {
  // While busy every read is status with bit 7 clear.
  Chip C("P30-64B");
  C.Write(0x40000, 1, 0x20);
  C.Write(0x40000, 1, 0xD0);
  EXPECT_EQ(C.Read(0x40000), 0x00u);
  C.Write(0x40000, 1, 0xFF);  // ignored while busy
  EXPECT_EQ(C.Read(0x10), 0x00u);
  EXPECT_EQ(C.Wait(0x40000), 0x80);

  // A setup followed by the wrong confirm is a command sequence error, until 0x50.
  C.Write(0x40000, 1, 0x20);
  C.Write(0x40000, 1, 0xFF);
  EXPECT_EQ(C.Read(0x40000), 0xB0u);
  C.Write(0x40000, 1, 0x50);
  C.Write(0x40000, 1, 0x70);
  EXPECT_EQ(C.Read(0x40000), 0x80u);

  // Blocks locked at power-up: erase and program set bit 1 with their error bit and change
  // nothing; 0x60 0xD0 unlocks the block.
  Chip L("P30-64T", true);
  const std::vector<uint8_t> Before = L.Part.contents();
  EXPECT_EQ(L.Erase(0x7F8000), 0xA2);
  L.Write(0x7F8000, 1, 0x50);
  EXPECT_EQ(L.Program(0x7F8000, 0), 0x92);
  EXPECT_EQ(L.Part.contents(), Before);
  L.Write(0x7F8000, 1, 0x50);
  L.Write(0x7F8000, 1, 0x60);
  L.Write(0x7F8000, 1, 0xD0);
  EXPECT_FALSE(L.Part.locked(0x7F8000));
  EXPECT_TRUE(L.Part.locked(0x7F0000)) << "other blocks stay locked";
  EXPECT_EQ(L.Erase(0x7F8000), 0x80);

  // Failing operations end with their error bit; a part that stays busy never shows bit 7.
  Chip F("P30-128T");
  F.Part.setFault(sim::ParallelFault::Fails);
  const std::vector<uint8_t> FBefore = F.Part.contents();
  EXPECT_EQ(F.Erase(0x20000), 0xA0);
  F.Write(0, 1, 0x50);
  EXPECT_EQ(F.Program(0x20000, 0), 0x90);
  EXPECT_EQ(F.Part.contents(), FBefore);
  Chip S("P30-128T");
  S.Part.setFault(sim::ParallelFault::StaysBusy);
  S.Write(0x20000, 1, 0x20);
  S.Write(0x20000, 1, 0xD0);
  S.Now += 100000000000;
  EXPECT_EQ(S.Read(0x20000) & 0x80, 0u);
  S.Part.finishOperation();
  EXPECT_EQ(S.Part.contents()[0x20000], S.Pattern(0x20000));
}

TEST(IntelPart, BiosWriteProtectionRefusalSnapshotAndLoad) {
  sim::PciConfig Pci;
  sim::BiosWriteProtect Protect(Pci);
  Chip C("P30-64B");
  C.Part.setWriteProtect(&Protect);
  const std::vector<uint8_t> Before = C.Part.contents();
  C.Write(0x20000, 1, 0x20);
  C.Write(0x20000, 1, 0xD0);
  EXPECT_EQ(C.Part.mode(), IntelPart::Mode::ReadArray);
  EXPECT_EQ(C.Part.contents(), Before);
  ASSERT_EQ(Protect.refusals().size(), 1u);
  EXPECT_EQ(Protect.refusals()[0],
            (sim::BiosWriteProtect::Refusal{sim::BiosWriteProtect::Access::Erase, 0x20000, 0x20000}));

  Chip S("P30-64B");
  IntelPart::State Saved = S.Part.snapshot();
  S.Erase(0);
  EXPECT_EQ(S.Part.contents()[0], 0xFF);
  S.Part.restore(Saved);
  EXPECT_EQ(S.Part.contents()[0], S.Pattern(0));
  EXPECT_THROW(S.Part.load(std::vector<uint8_t>(16, 0)), std::invalid_argument);
}

}  // namespace
