// AMD command-set parts from the parallel catalogue, driven cycle by cycle at exact widths as the
// flash window hands them on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chipset/BiosWriteProtect.h"
#include "chipset/PciConfig.h"
#include "flash/AmdPart.h"
#include "flash/ParallelCatalogue.h"

namespace {

using sim::AmdPart;

struct Cycle {
  uint32_t Address;
  unsigned Width;
  uint16_t Value;
};

// A part with a patterned array (never 0xFF) and a clock the test moves 150 ns per access.
struct Chip {
  AmdPart Part;
  uint64_t Now = 0;

  explicit Chip(const char *Name, bool ByteMode = false) : Part(Row(Name), Row(Name).WordBus && !ByteMode) {
    std::vector<uint8_t> P(Part.size());
    for (size_t I = 0; I < P.size(); ++I) P[I] = uint8_t(I * 7 + 3) & 0x7F;
    Part.load(P);
  }
  static const sim::ParallelPartRow &Row(const char *Name) {
    const sim::ParallelPartRow *R = sim::findParallelPart(Name);
    EXPECT_NE(R, nullptr) << Name;
    return *R;
  }
  uint64_t Read(uint32_t A, unsigned W = 1) {
    Now += 150;
    return Part.read(A, W, Now);
  }
  void Write(uint32_t A, unsigned W, uint64_t V) {
    Now += 150;
    Part.write(A, W, V, Now);
  }
  void Send(const std::vector<Cycle> &Cycles) {
    for (const Cycle &C : Cycles) Write(C.Address, C.Width, C.Value);
  }
  // The unlock and a command at the first unlock address, relative to block B, in the part's mode.
  void Command(uint8_t Cmd, uint32_t B = 0) {
    bool Word = Part.wordMode();
    unsigned W = Word ? 2 : 1;
    Send({{B + 0xAAA, W, 0xAA}, {B + (Word ? 0x554u : 0x555u), W, 0x55}, {B + 0xAAA, W, Cmd}});
  }
  void Program(uint32_t A, uint16_t Data) {
    Command(0xA0);
    Write(A, Part.wordMode() ? 2 : 1, Data);
  }
  void Erase(uint32_t A, uint8_t Cmd = 0x30) {
    Command(0x80);
    unsigned W = Part.wordMode() ? 2 : 1;
    Send({{0xAAA, W, 0xAA}, {Part.wordMode() ? 0x554u : 0x555u, W, 0x55}, {A, W, Cmd}});
  }
  void WaitDone() {
    for (int I = 0; I < 100000000 && Part.busy(Now); ++I) Now += 1000;
  }
  uint8_t Pattern(uint32_t A) const { return uint8_t(A * 7 + 3) & 0x7F; }
};

TEST(AmdPart, UnlockCyclesAreCommandsOnlyAtTheirModesWidthAndAddresses) {
  struct Case {
    const char *What;
    const char *Chip;
    bool ByteMode;
    std::vector<Cycle> Cycles;
    bool Autoselect;
  } Cases[] = {
      {"word mode, 16-bit at 0xAAA/0x554",
       "S29GL256P",
       false,
       {{0xAAA, 2, 0xAA}, {0x554, 2, 0x55}, {0xAAA, 2, 0x90}},
       true},
      {"word mode, relative to another 4 KiB block",
       "S29GL256P",
       false,
       {{0x7AAA, 2, 0xAA}, {0x7554, 2, 0x55}, {0x7AAA, 2, 0x90}},
       true},
      {"word mode, bytes at even addresses (DQ15-8 high, don't care)",
       "S29GL256P",
       false,
       {{0xAAA, 1, 0xAA}, {0x554, 1, 0x55}, {0xAAA, 1, 0x90}},
       true},
      {"word mode, the byte-mode second address 0x555",
       "S29GL256P",
       false,
       {{0xAAA, 2, 0xAA}, {0x555, 1, 0x55}, {0xAAA, 2, 0x90}},
       false},
      {"word mode, 16 bits at the odd 0x555",
       "S29GL256P",
       false,
       {{0xAAA, 2, 0xAA}, {0x555, 2, 0x55}, {0xAAA, 2, 0x90}},
       false},
      {"word mode, 32-bit cycle",
       "S29GL256P",
       false,
       {{0xAAA, 2, 0xAA}, {0x554, 4, 0x55}, {0xAAA, 2, 0x90}},
       false},
      {"byte strap, bytes at 0xAAA/0x555",
       "S29GL256P",
       true,
       {{0xAAA, 1, 0xAA}, {0x555, 1, 0x55}, {0xAAA, 1, 0x90}},
       true},
      {"byte strap, 16-bit cycles",
       "S29GL256P",
       true,
       {{0xAAA, 2, 0xAA}, {0x554, 2, 0x55}, {0xAAA, 2, 0x90}},
       false},
      {"byte strap, the word-mode second address 0x554",
       "S29GL256P",
       true,
       {{0xAAA, 1, 0xAA}, {0x554, 1, 0x55}, {0xAAA, 1, 0x90}},
       false},
      {"byte part, one 16-bit cycle among bytes",
       "MX29LV640B",
       false,
       {{0xAAA, 1, 0xAA}, {0x555, 2, 0x55}, {0xAAA, 1, 0x90}},
       false},
      {"byte part, first unlock one byte off",
       "M29W160ET",
       false,
       {{0xAAB, 1, 0xAA}, {0x555, 1, 0x55}, {0xAAA, 1, 0x90}},
       false},
      {"byte part, command at the second address",
       "SST39VF3201",
       false,
       {{0xAAA, 1, 0xAA}, {0x555, 1, 0x55}, {0x555, 1, 0x90}},
       false},
      {"byte part, bytes at 0xAAA/0x555",
       "SST39VF3201",
       false,
       {{0xAAA, 1, 0xAA}, {0x555, 1, 0x55}, {0xAAA, 1, 0x90}},
       true},
  };
  for (const Case &K : Cases) {
    Chip C(K.Chip, K.ByteMode);
    C.Send(K.Cycles);
    EXPECT_EQ(C.Part.mode() == AmdPart::Mode::Autoselect, K.Autoselect) << K.What;
    uint8_t Expected = K.Autoselect ? uint8_t(Chip::Row(K.Chip).Manufacturer) : C.Pattern(0);
    EXPECT_EQ(C.Read(0), Expected) << K.What;
    EXPECT_EQ(C.Part.contents()[0], C.Pattern(0)) << K.What << ": nothing written";
  }
}

TEST(AmdPart, AutoselectShowsEachRowsIdsWhereTheIdentificationReadsThemUntilReset) {
  struct Case {
    const char *Chip;
    bool ByteMode;
    // What the identification reads: word mode, the words at 0 and 2; byte mode, the bytes at
    // 0, 1 and 2.
    std::vector<uint16_t> Ids;
  } Cases[] = {
      {"S29GL256P", false, {0x0001, 0x227E}},     {"S29GL256P", true, {0x01, 0x01, 0x7E}},
      {"SST39VF3201", false, {0xBF, 0x5B, 0x00}}, {"M29W160ET", false, {0x20, 0xC4, 0x00}},
      {"M29W160EB", false, {0x20, 0x49, 0x00}},   {"MX29LV640T", false, {0xC2, 0xC2, 0xC9}},
      {"MX29LV640B", false, {0xC2, 0xC2, 0xCB}},
  };
  for (const Case &K : Cases) {
    for (uint32_t Block : {0x0u, 0x1F000u}) {
      Chip C(K.Chip, K.ByteMode);
      C.Command(0x90, Block);
      std::vector<uint16_t> Seen;
      if (C.Part.wordMode()) {
        Seen = {uint16_t(C.Read(Block, 2)), uint16_t(C.Read(Block + 2, 2))};
      } else {
        Seen = {uint16_t(C.Read(Block)), uint16_t(C.Read(Block + 1)), uint16_t(C.Read(Block + 2))};
      }
      EXPECT_EQ(Seen, K.Ids) << K.Chip << (K.ByteMode ? " byte mode" : "") << " at 0x" << std::hex << Block;
      C.Write(Block, 1, 0xF0);  // the reset as a byte, in either mode
      EXPECT_EQ(C.Read(Block + 1), C.Pattern(Block + 1)) << K.Chip;
    }
  }
  // The AMD-style reset (unlock, 0xF0) leaves autoselect as well.
  Chip C("MX29LV640T");
  C.Command(0x90);
  C.Command(0xF0);
  EXPECT_EQ(C.Read(2), C.Pattern(2));
}

TEST(AmdPart, ProgramOnlyClearsBitsOfOneByteOrOneWord) {
  Chip Byte("M29W160EB");
  Byte.Program(0x100, 0x0F);
  Byte.WaitDone();
  EXPECT_EQ(Byte.Part.contents()[0x100], Byte.Pattern(0x100) & 0x0F);
  EXPECT_EQ(Byte.Part.contents()[0x101], Byte.Pattern(0x101));
  Byte.Program(0x100, 0xFF);  // a 1 cannot come back by programming
  Byte.WaitDone();
  EXPECT_EQ(Byte.Part.contents()[0x100], Byte.Pattern(0x100) & 0x0F);

  Chip Word("S29GL256P");
  Word.Program(0x200, 0x0F0F);
  Word.WaitDone();
  EXPECT_EQ(Word.Part.contents()[0x200], Word.Pattern(0x200) & 0x0F);
  EXPECT_EQ(Word.Part.contents()[0x201], Word.Pattern(0x201) & 0x0F);
  // A byte write at an odd address drives only DQ15-8: the even byte keeps its value.
  Word.Command(0xA0);
  Word.Write(0x301, 1, 0x00);
  Word.WaitDone();
  EXPECT_EQ(Word.Part.contents()[0x300], Word.Pattern(0x300));
  EXPECT_EQ(Word.Part.contents()[0x301], 0x00);
}

TEST(AmdPart, SectorEraseClearsThePartsWholeSectorAndNothingElse) {
  struct Case {
    const char *Chip;
    uint8_t Command;
    uint32_t Address;
    uint32_t Base, Size;
  } Cases[] = {
      {"M29W160EB", 0x30, 0x1000, 0x0000, 0x4000},       // 16 KiB boot block
      {"M29W160EB", 0x30, 0x5000, 0x4000, 0x2000},       // first 8 KiB parameter block
      {"M29W160EB", 0x30, 0x9000, 0x8000, 0x8000},       // 32 KiB block
      {"M29W160EB", 0x30, 0x12345, 0x10000, 0x10000},    // main 64 KiB
      {"M29W160ET", 0x30, 0x1FD000, 0x1FC000, 0x4000},   // top boot block
      {"M29W160ET", 0x30, 0x1FB000, 0x1FA000, 0x2000},   // parameter block
      {"MX29LV640B", 0x30, 0x3000, 0x2000, 0x2000},      // 8 KiB boot sector
      {"MX29LV640B", 0x30, 0x12000, 0x10000, 0x10000},   // 64 KiB above them
      {"MX29LV640T", 0x30, 0x7FF000, 0x7FE000, 0x2000},  // 8 KiB boot sector at the top
      {"MX29LV640T", 0x30, 0x7A2000, 0x7A0000, 0x10000},
      {"S29GL256P", 0x30, 0x21000, 0x20000, 0x20000},    // 128 KiB uniform
      {"SST39VF3201", 0x30, 0x5123, 0x5000, 0x1000},     // 4 KiB sector
      {"SST39VF3201", 0x50, 0x15123, 0x10000, 0x10000},  // 64 KiB block
  };
  for (const Case &K : Cases) {
    Chip C(K.Chip);
    const std::vector<uint8_t> Before = C.Part.contents();
    C.Erase(K.Address, K.Command);
    ASSERT_TRUE(C.Part.busy(C.Now)) << K.Chip << " 0x" << std::hex << K.Address;
    EXPECT_EQ(C.Part.contents(), Before) << "an erase shows only when it ends";
    C.WaitDone();
    const std::vector<uint8_t> &A = C.Part.contents();
    for (uint32_t I = 0; I < A.size(); ++I) {
      bool Inside = I >= K.Base && I < K.Base + K.Size;
      ASSERT_EQ(A[I], Inside ? 0xFF : Before[I])
          << K.Chip << " erase at 0x" << std::hex << K.Address << ", byte 0x" << I;
    }
  }
}

TEST(AmdPart, StatusWhileBusyShowsDq7Dq6Dq2AndDq5OnlyWhenTheTimeLimitPassed) {
  // Program: DQ7 the complement of the data's bit 7, DQ6 toggling, DQ2 steady.
  Chip P("MX29LV640B");
  P.Program(0x4000, 0x00);
  uint8_t A = uint8_t(P.Read(0x4000)), B = uint8_t(P.Read(0x4000)), D = uint8_t(P.Read(0x9000));
  EXPECT_EQ(A & 0x80, 0x80);
  EXPECT_NE(A & 0x40, B & 0x40);
  EXPECT_NE(B & 0x40, D & 0x40) << "DQ6 toggles on reads at any address";
  EXPECT_EQ(A & 0x04, B & 0x04);
  EXPECT_EQ(A & 0x20, 0);
  P.WaitDone();
  EXPECT_EQ(P.Read(0x4000), 0x00u) << "done: the array again";

  // Erase: DQ7 0, DQ2 toggling inside the erasing sector only.
  Chip E("MX29LV640B");
  E.Erase(0x4000);
  uint8_t In1 = uint8_t(E.Read(0x4100)), In2 = uint8_t(E.Read(0x5FFF));
  uint8_t Out1 = uint8_t(E.Read(0x8000)), Out2 = uint8_t(E.Read(0x8000));
  EXPECT_EQ(In1 & 0x80, 0);
  EXPECT_NE(In1 & 0x04, In2 & 0x04);
  EXPECT_EQ(Out1 & 0x04, Out2 & 0x04);
  EXPECT_NE(Out1 & 0x40, Out2 & 0x40);
  E.Write(0x4000, 1, 0xF0);  // a reset during the embedded erase is ignored
  EXPECT_TRUE(E.Part.busy(E.Now));

  // A failing erase: DQ5 appears once its time has passed, with DQ6 still toggling; only then
  // does a reset end it, and the sector is as it was.
  Chip F("S29GL256P");
  F.Part.setFault(sim::ParallelFault::Fails);
  F.Erase(0x40000);
  EXPECT_EQ(F.Read(0x40000) & 0x20, 0u);
  F.Now += 1000000000;
  uint8_t F1 = uint8_t(F.Read(0x40000)), F2 = uint8_t(F.Read(0x40000));
  EXPECT_EQ(F1 & 0x20, 0x20);
  EXPECT_NE(F1 & 0x40, F2 & 0x40);
  F.Write(0x40000, 1, 0xF0);
  EXPECT_FALSE(F.Part.busy(F.Now));
  EXPECT_EQ(F.Read(0x40000), F.Pattern(0x40000));

  // A part that stays busy: DQ6 toggles for ever, DQ5 never comes, even after the boot.
  Chip S("SST39VF3201");
  S.Part.setFault(sim::ParallelFault::StaysBusy);
  S.Program(0x10, 0x00);
  S.Now += 10000000000;
  uint8_t S1 = uint8_t(S.Read(0x10)), S2 = uint8_t(S.Read(0x10));
  EXPECT_NE(S1 & 0x40, S2 & 0x40);
  EXPECT_EQ((S1 | S2) & 0x20, 0);
  S.Part.finishOperation();
  EXPECT_EQ(S.Part.contents()[0x10], S.Pattern(0x10));
}

TEST(AmdPart, CommandsWhileBusyAndBrokenSequencesChangeNothing) {
  Chip C("M29W160EB");
  C.Program(0x100, 0x00);
  C.Program(0x200, 0x00);  // while the first is still running
  C.WaitDone();
  EXPECT_EQ(C.Part.contents()[0x100], 0x00);
  EXPECT_EQ(C.Part.contents()[0x200], C.Pattern(0x200));
  // An erase sequence broken by a wrong cycle before its 0x30 returns to read mode.
  C.Command(0x80);
  C.Send({{0xAAA, 1, 0xAA}, {0x555, 1, 0x54}, {0x8000, 1, 0x30}});
  EXPECT_FALSE(C.Part.busy(C.Now));
  EXPECT_EQ(C.Read(0x8000), C.Pattern(0x8000));
}

TEST(AmdPart, BiosWriteProtectionRefusesTheChangeAndThePartStaysInReadMode) {
  sim::PciConfig Pci;
  sim::BiosWriteProtect Protect(Pci);
  Chip C("S29GL256P");
  C.Part.setWriteProtect(&Protect);
  const std::vector<uint8_t> Before = C.Part.contents();
  C.Erase(0x20000);
  C.Program(0x40, 0x0000);
  EXPECT_FALSE(C.Part.busy(C.Now));
  EXPECT_EQ(C.Part.contents(), Before);
  ASSERT_EQ(Protect.refusals().size(), 2u);
  EXPECT_EQ(Protect.refusals()[0],
            (sim::BiosWriteProtect::Refusal{sim::BiosWriteProtect::Access::Erase, 0x20000, 0x20000}));
  EXPECT_EQ(Protect.refusals()[1], (sim::BiosWriteProtect::Refusal{sim::BiosWriteProtect::Access::Write, 0x40, 2}));
  EXPECT_EQ(C.Read(0x41), C.Pattern(0x41));
}

TEST(AmdPart, SnapshotRestoresArrayAndOperationInFlightAndLoadTakesOnlyThePartsSize) {
  Chip C("SST39VF3201");
  AmdPart::State Saved = C.Part.snapshot();
  C.Erase(0x3000);
  AmdPart::State Busy = C.Part.snapshot();
  const uint64_t Started = C.Now;
  C.WaitDone();
  EXPECT_EQ(C.Part.contents()[0x3000], 0xFF);
  C.Part.restore(Saved);
  EXPECT_EQ(C.Part.contents()[0x3000], C.Pattern(0x3000));
  C.Part.restore(Busy);
  EXPECT_TRUE(C.Part.busy(Started)) << "the restored erase is still running";
  C.WaitDone();
  EXPECT_EQ(C.Part.contents()[0x3FFF], 0xFF);
  EXPECT_THROW(C.Part.load(std::vector<uint8_t>(0x1000, 0xFF)), std::invalid_argument);
}

}  // namespace
