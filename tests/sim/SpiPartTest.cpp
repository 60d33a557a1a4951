// SPI NOR parts from the catalogue, driven command by command as the controller drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "flash/SpiCatalogue.h"
#include "flash/SpiPart.h"

namespace {

using sim::SpiPart;
using Bytes = std::vector<uint8_t>;

// Simulated time is counted in nanoseconds, so 45 * Ms is a 45 ms erase and a step of 1000 is 1
// us.
constexpr uint64_t Ms = 1000000;

// Name has to be in the catalogue: the check reports a null row, but the row is dereferenced
// straight after it.
const sim::SpiPartRow &Row(const char *Name) {
  const sim::SpiPartRow *R = sim::findSpiPart(Name);
  EXPECT_NE(R, nullptr) << Name;
  return *R;
}

// A part and a clock that the test moves; each command is sent at the current time.
struct Chip {
  SpiPart Part;
  uint64_t Now = 0;

  explicit Chip(const char *Name) : Part(Row(Name)) {}

  // The clock reaches the part only as the Now passed here, so moving Now has no visible effect
  // until the next command. In the reply, Ignored is empty when the command was accepted and
  // otherwise gives the reason.
  SpiPart::Reply Send(Bytes Sent, size_t Received = 0) { return Part.command(Sent, Received, Now); }
  // The address goes out as 24 bits, high byte first: opcode 0x02 at 0x10F0 becomes 02 00 10 F0,
  // followed by Rest. Bits above 23 are dropped.
  static Bytes Addressed(uint8_t Op, uint32_t A, Bytes Rest = {}) {
    Bytes B{Op, uint8_t(A >> 16), uint8_t(A >> 8), uint8_t(A)};
    B.insert(B.end(), Rest.begin(), Rest.end());
    return B;
  }
  uint8_t Status() { return Send({0x05}, 1).Data[0]; }
  // Waits the way a driver polls: status until not busy, the clock moving 1 us a poll.
  void WaitReady() {
    // The bound of ten million polls is 10 s of simulated time, so a part that never gets ready
    // ends the loop instead of hanging the test. Nothing is reported then; callers check the
    // status or contents themselves.
    for (int I = 0; I < 10000000 && (Status() & SpiPart::StatusBusy) != 0; ++I) Now += 1000;
  }
  // The reason is taken from the program command itself, before the polling sends further
  // commands. A refused program starts nothing, so the wait ends at its first poll, and WEL is
  // still set for the next command.
  std::string Program(uint32_t A, Bytes Data) {
    Send({0x06});
    std::string Why = Send(Addressed(0x02, A, Data)).Ignored;
    WaitReady();
    return Why;
  }
  std::string Erase(uint8_t Op, uint32_t A) {
    Send({0x06});
    std::string Why = Send(Addressed(Op, A)).Ignored;
    WaitReady();
    return Why;
  }
  Bytes Read(uint32_t A, size_t N) { return Send(Addressed(0x03, A), N).Data; }
  // A chip whose array holds a pattern, so erases and programs show.
  void Fill() {
    Bytes P(Part.size());
    // The mask keeps bit 7 clear, so an erase to 0xFF changes every byte it covers. The pattern
    // starts 0x03, 0x0A, 0x11 and repeats every 128 bytes.
    for (size_t I = 0; I < P.size(); ++I) P[I] = uint8_t(I * 7 + 3) & 0x7F;  // never 0xFF
    Part.load(P);
  }
};

TEST(SpiPart, ProgramOnlyClearsBitsNeedsWriteEnableAndWrapsInsideItsPage) {
  Chip C("W25Q64");
  EXPECT_EQ(C.Send(Chip::Addressed(0x02, 0x1000, {0x00})).Ignored, "write enable not set");
  EXPECT_EQ(C.Part.contents()[0x1000], 0xFF);

  // The image has to be exactly as large as the part. The byte at 0x10F0 starts at 0xF0 because
  // over an erased 0xFF the AND would give the data itself and prove nothing.
  C.Part.load([] {
    Bytes B(0x800000, 0xFF);
    B[0x10F0] = 0xF0;
    return B;
  }());
  Bytes Data(32);
  // The values 0x0F to 0x2E all differ, so each target shows which data byte landed there. From
  // 0x10F0, bytes 0 to 15 fill the page up to 0x10FF and bytes 16 to 31 go to 0x1000 to 0x100F.
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = uint8_t(0x0F + I);
  C.Send({0x06});
  // Sent directly and not through Program(), which would wait and hide the busy state checked
  // next.
  EXPECT_TRUE(C.Send(Chip::Addressed(0x02, 0x10F0, Data)).Ignored.empty());
  // Busy for the byte time plus its share of the page time; WEL held until the end.
  EXPECT_EQ(C.Status(), SpiPart::StatusBusy | SpiPart::StatusWel);
  EXPECT_EQ(C.Part.contents()[0x10F1], 0xFF) << "a program shows only when it ends";
  C.WaitReady();
  EXPECT_EQ(C.Status(), 0x00);
  const std::vector<uint8_t> &A = C.Part.contents();
  EXPECT_EQ(A[0x10F0], 0xF0 & 0x0F) << "new = old AND data";
  EXPECT_EQ(A[0x10FF], uint8_t(0x0F + 15));
  EXPECT_EQ(A[0x1000], uint8_t(0x0F + 16)) << "byte 16 wraps to the start of the page";
  EXPECT_EQ(A[0x100F], uint8_t(0x0F + 31));
  EXPECT_EQ(A[0x1100], 0xFF) << "nothing reaches the next page";
  // The first byte takes 10 us and the other 31 their share of the remaining 690 us spread over
  // 255 bytes: 10000 + 83882 = 93882 ns. The clock started at 0, so Now is the whole elapsed time;
  // it is a lower bound because polling moves in 1 us steps.
  EXPECT_GE(C.Now, 10000 + 31 * (700000 - 10000) / 255);
}

TEST(SpiPart, ByteProgrammingPartsTakeOneBytePerCommand) {
  for (const char *Name : {"SST25VF080B", "SST25LF080A", "F25L008A"}) {
    Chip C(Name);
    // These parts power up protected, and their status write is armed by 0x50. Without this pair
    // the program below would be refused as protected.
    C.Send({0x50});
    C.Send({0x01, 0x00});
    C.WaitReady();
    ASSERT_EQ(C.Status() & 0x3C, 0) << Name;
    EXPECT_EQ(C.Program(0x200, {0x11, 0x22, 0x33}), "") << Name;
    // Bytes two and three are dropped without a complaint: the command still counts as accepted
    // and their cells stay erased.
    EXPECT_EQ(C.Read(0x200, 3), (Bytes{0x11, 0xFF, 0xFF})) << Name;
  }
}

TEST(SpiPart, BlockProtectBitsProtectTheWholeArray) {
  Chip C("W25Q64");
  C.Send({0x06});
  C.Send({0x01, 0x04});  // BP0
  C.WaitReady();
  EXPECT_EQ(C.Status(), 0x04);
  // One protect bit is enough to refuse both an address near the top and, in the next line, the
  // very first sector.
  EXPECT_EQ(C.Program(0x7FF000, {0x00}), "protected");
  EXPECT_EQ(C.Erase(0x20, 0x000000), "protected");
  EXPECT_EQ(C.Status() & SpiPart::StatusWel, SpiPart::StatusWel) << "a refused command leaves WEL";
  EXPECT_EQ(C.Part.contents()[0x7FF000], 0xFF);
  C.Send({0x06});
  C.Send({0x01, 0x00});
  C.WaitReady();
  EXPECT_EQ(C.Program(0x7FF000, {0x00}), "");
  EXPECT_EQ(C.Part.contents()[0x7FF000], 0x00);
}

// Parts protected at power-up, and what lifts the protection.
struct PowerUpCase {
  const char *Chip;
  uint8_t StatusAtPowerUp;
  uint8_t Enable;  // the enable command that arms the status write
  uint8_t WrongEnable;
  // Not zero for the AT parts: bit 4 reports the pin and stays up when zero is written.
  uint8_t StatusAfter;
};

class PowerUpProtection : public ::testing::TestWithParam<PowerUpCase> {};

TEST_P(PowerUpProtection, StatusWriteOfZeroUnprotectsOnlyWithTheRightEnable) {
  const PowerUpCase &P = GetParam();
  Chip C(P.Chip);
  EXPECT_EQ(C.Status(), P.StatusAtPowerUp);
  EXPECT_EQ(C.Program(0x1000, {0x00}), "protected");
  // For rows armed by 0x06, a WEL left over here would let the status write below succeed in spite
  // of the wrong enable.
  C.Send({0x04});  // the refused program left WEL set
  C.Send({P.WrongEnable});
  EXPECT_FALSE(C.Send({0x01, 0x00}).Ignored.empty());
  C.WaitReady();
  // WEL is masked out because 0x06, the wrong enable of some rows, sets it and the refused write
  // does not clear it. The later check is unmasked, so it also proves that a completed write drops
  // WEL.
  EXPECT_EQ(C.Status() & ~SpiPart::StatusWel, P.StatusAtPowerUp);
  C.Send({P.Enable});
  EXPECT_EQ(C.Send({0x01, 0x00}).Ignored, "");
  C.WaitReady();
  EXPECT_EQ(C.Status(), P.StatusAfter);
  EXPECT_EQ(C.Program(0x1000, {0x00}), "");
  EXPECT_EQ(C.Part.contents()[0x1000], 0x00);
  // The protection is volatile: it returns at the next power-up.
  C.Part.powerUp(C.Part.nonvolatileStatus());
  EXPECT_EQ(C.Status(), P.StatusAtPowerUp);
}

// The last argument names each case after its chip; test names allow only letters and digits here,
// which these chip names satisfy.
INSTANTIATE_TEST_SUITE_P(Catalogue, PowerUpProtection,
                         ::testing::Values(PowerUpCase{"SST25VF080B", 0x3C, 0x50, 0x06, 0x00},
                                           PowerUpCase{"SST25VF064C", 0x3C, 0x50, 0x06, 0x00},
                                           PowerUpCase{"SST25LF080A", 0x0C, 0x50, 0x06, 0x00},
                                           PowerUpCase{"F25L008A", 0x1C, 0x50, 0x06, 0x00},
                                           // Atmel: SWP (bits 2-3) 11 with WPP (bit 4) high; WRSR needs WREN, and
                                           // 0x50 means nothing to it.
                                           PowerUpCase{"AT26DF081A", 0x1C, 0x06, 0x50, 0x10},
                                           PowerUpCase{"AT25DF641", 0x1C, 0x06, 0x50, 0x10}),
                         [](const auto &Info) { return std::string(Info.param.Chip); });

TEST(SpiPart, AtmelSectorsUnprotectOneByOneAndReportSomeProtected) {
  Chip C("AT26DF081A");
  C.Send({0x06});
  EXPECT_EQ(C.Send(Chip::Addressed(0x39, 0x30000)).Ignored, "");
  EXPECT_EQ(C.Status(), 0x10 | 0x04) << "SWP 01: some sectors protected";
  EXPECT_EQ(C.Program(0x30010, {0x5A}), "");
  EXPECT_EQ(C.Program(0x40010, {0x5A}), "protected");
  C.Send({0x06});
  // Bits 2 to 5 are written, but the status then reads 0x1C: the two SWP bits are back at 11, bit
  // 4 is the pin, and bit 5 does not stick.
  C.Send({0x01, 0x3C});  // global protect
  C.WaitReady();
  EXPECT_EQ(C.Status(), 0x1C);
}

TEST(SpiPart, EveryEraseOpcodeOfEveryRowErasesExactlyItsAlignedUnit) {
  for (const sim::SpiPartRow &R : sim::spiCatalogue()) {
    for (uint8_t U = 0; U < R.EraseCount; ++U) {
      const sim::SpiEraseUnit &Unit = R.Erases[U];
      Chip C(R.Name);
      C.Fill();
      C.Part.powerUp();
      if (C.Status() & 0x3C) {  // lift power-up protection the way the part wants it
        C.Send({uint8_t(R.StatusEnables & sim::StatusEnableWren ? 0x06 : 0x50)});
        C.Send({0x01, 0x00});
        C.WaitReady();
      }
      // Has to be a copy, since it must still hold the pattern after the erase has run.
      const Bytes Before = C.Part.contents();
      // The target is deliberately unaligned, so the part must round it down. For a 4 KiB unit in
      // an 8 MiB part it is 0x400000 + 0x1000 + 0x123 = 0x401123, and First is 0x401000; for a
      // 256-byte unit the offset is 0x23. The mask in the next line relies on unit sizes being
      // powers of two, which the catalogue test checks.
      const uint32_t Target = R.Size / 2 + Unit.Size + 0x123 % Unit.Size;
      const uint32_t First = Target & ~(Unit.Size - 1);
      uint64_t Start = C.Now;
      ASSERT_EQ(C.Erase(Unit.Opcode, Target), "") << R.Name << " " << int(Unit.Opcode);
      EXPECT_GE(C.Now - Start, Unit.TimeNs) << R.Name;
      const Bytes &After = C.Part.contents();
      size_t Changed = 0;
      bool OnlyInside = true;
      for (size_t I = 0; I < After.size(); ++I) {
        bool Inside = I >= First && I < First + Unit.Size;
        if (Inside && After[I] != 0xFF) OnlyInside = false;
        if (!Inside && After[I] != Before[I]) OnlyInside = false;
        Changed += After[I] != Before[I];
      }
      EXPECT_TRUE(OnlyInside) << R.Name << " opcode " << int(Unit.Opcode);
      // Equality holds only because Fill() never writes 0xFF; a byte already erased would not
      // count as changed.
      EXPECT_EQ(Changed, Unit.Size) << R.Name << " opcode " << int(Unit.Opcode);
    }
  }
}

TEST(SpiPart, OpcodesAPartDoesNotHaveAreIgnored) {
  struct Case {
    const char *Chip;
    uint8_t Opcode;
  } Cases[] = {{"M25P64", 0x20}, {"S25FL064P", 0x20},  {"25F160S33", 0x20}, {"Pm25LV032", 0x20},
               {"W25Q64", 0xD7}, {"W25Q64", 0xDB},     {"MX25L6406", 0x50}, {"M25P64", 0x5A},
               {"W25Q64", 0x77}, {"SST25LF080A", 0x9F}};
  for (const Case &K : Cases) {
    Chip C(K.Chip);
    C.Fill();
    // With write enable set, a refusal can come only from the opcode.
    C.Send({0x06});
    Bytes Before = C.Part.contents();
    EXPECT_EQ(C.Send(Chip::Addressed(K.Opcode, 0x10000), 4).Ignored, "unknown opcode") << K.Chip;
    EXPECT_EQ(C.Part.contents(), Before) << K.Chip;
    EXPECT_EQ(C.Status() & SpiPart::StatusBusy, 0) << K.Chip;
  }
}

TEST(SpiPart, IdentificationAnswersAsEachRowSays) {
  for (const sim::SpiPartRow &R : sim::spiCatalogue()) {
    Chip C(R.Name);
    if (R.JedecIdCommand) {
      EXPECT_EQ(C.Send({0x9F}, 3).Data, (Bytes{R.Manufacturer, R.MemoryType, R.Capacity})) << R.Name;
    } else {
      // An unknown command leaves the reply at 0xFF. Such rows keep their single device byte in
      // MemoryType: 0x90 alternates it with the manufacturer, and 0xAB from address 1 returns it
      // alone.
      EXPECT_EQ(C.Send({0x9F}, 3).Data, (Bytes{0xFF, 0xFF, 0xFF})) << R.Name;
      EXPECT_EQ(C.Send(Chip::Addressed(0x90, 0), 4).Data,
                (Bytes{R.Manufacturer, R.MemoryType, R.Manufacturer, R.MemoryType}))
          << R.Name;
      EXPECT_EQ(C.Send(Chip::Addressed(0xAB, 1), 1).Data, Bytes{R.MemoryType}) << R.Name;
    }
  }
}

TEST(SpiPart, SfdpHeaderAndBasicTableFirstDwordsAndTheLateSetting) {
  Chip C("W25Q64");
  // The command takes three address bytes and one dummy byte before data comes back.
  Bytes Sfdp = C.Send({0x5A, 0, 0, 0, 0x00}, 64).Data;
  EXPECT_EQ(Bytes(Sfdp.begin(), Sfdp.begin() + 4), (Bytes{'S', 'F', 'D', 'P'}));
  EXPECT_EQ(Sfdp[5], 1) << "major revision";
  EXPECT_EQ(Sfdp[10], 1) << "table major revision";
  // Multi-byte fields are little-endian. The assertion stops the test if the table is not at 0x30,
  // where the fixed indexes below expect it.
  uint32_t Pointer = Sfdp[12] | Sfdp[13] << 8 | Sfdp[14] << 16;
  ASSERT_EQ(Pointer, 0x30u);
  uint32_t Dword1 = Sfdp[0x30] | Sfdp[0x31] << 8 | Sfdp[0x32] << 16 | uint32_t(Sfdp[0x33]) << 24;
  EXPECT_EQ(Dword1 & 0x600000, 0x600000u) << "1-4-4 and 1-1-4 reads";
  EXPECT_EQ((Dword1 >> 8) & 0xFF, 0x20u);
  uint32_t Density = Sfdp[0x34] | Sfdp[0x35] << 8 | Sfdp[0x36] << 16 | uint32_t(Sfdp[0x37]) << 24;
  // The field holds the size in bits minus one: 0x3FFFFFF for 8 MiB.
  EXPECT_EQ(Density, 0x800000u * 8 - 1);
  // Read from an address: the same bytes.
  EXPECT_EQ(C.Send({0x5A, 0, 0, 0x30, 0x00}, 4).Data, Bytes(Sfdp.begin() + 0x30, Sfdp.begin() + 0x34));

  C.Part.setSfdpLate(true);
  Bytes Late = C.Send({0x5A, 0, 0, 0, 0x00}, 64).Data;
  EXPECT_EQ(Late[0], 0xFF);
  // Late data is the same stream behind one 0xFF byte, so a 64-byte read loses the last byte.
  EXPECT_EQ(Bytes(Late.begin() + 1, Late.end()), Bytes(Sfdp.begin(), Sfdp.end() - 1));

  // A part that keeps its table further up says so in the parameter header.
  C.Part.setSfdpLate(false);
  C.Part.setSfdpTableAddress(0xF8);
  Bytes Far = C.Send({0x5A, 0, 0, 0, 0x00}, 0x100).Data;
  EXPECT_EQ(Far[12] | Far[13] << 8 | Far[14] << 16, 0xF8);
  EXPECT_EQ(Bytes(Far.begin() + 0xF8, Far.begin() + 0xFC), Bytes(Sfdp.begin() + 0x30, Sfdp.begin() + 0x34));

  Chip Dual("MX25L6406");
  Bytes D = Dual.Send({0x5A, 0, 0, 0x30, 0x00}, 4).Data;
  // The read starts at 0x30, so D[2] holds bits 16 to 23 and 0x60 selects the same two bits as
  // 0x600000 above.
  EXPECT_EQ(D[2] & 0x60, 0) << "dual reads only: neither quad bit";
}

TEST(SpiPart, WriteProtectPinWithTheLockSetRefusesStatusWrites) {
  Chip C("W25Q64");
  // The pin is set ahead of powerUp(), which then gives 0x9C; with the pin left alone this part
  // starts at 0x00.
  C.Part.setWriteProtectPin(true);
  C.Part.powerUp();
  EXPECT_EQ(C.Status(), 0x80 | 0x1C);
  C.Send({0x06});
  EXPECT_EQ(C.Send({0x01, 0x00}).Ignored, "status register locked (WP# asserted)");
  EXPECT_EQ(C.Program(0x1000, {0x00}), "protected");
  // With WP# high the same lock bit only records the choice: the status write goes through.
  C.Part.setWriteProtectPin(false);
  C.Send({0x06});
  EXPECT_EQ(C.Send({0x01, 0x00}).Ignored, "");
  C.WaitReady();
  EXPECT_EQ(C.Status(), 0x00);

  Chip Atmel("AT26DF081A");
  Atmel.Part.setWriteProtectPin(true);
  Atmel.Part.powerUp();
  EXPECT_EQ(Atmel.Status(), 0x80 | 0x0C) << "SPRL, all sectors protected, WPP low";
  Atmel.Send({0x06});
  EXPECT_EQ(Atmel.Send({0x01, 0x00}).Ignored, "status register locked (WP# asserted)");
  Atmel.Send({0x06});
  EXPECT_EQ(Atmel.Send(Chip::Addressed(0x39, 0)).Ignored, "sector protection locked");
}

TEST(SpiPart, NonvolatileStatusSurvivesPowerUpWhereThePartKeepsIt) {
  Chip C("W25Q64");
  C.Send({0x06});
  C.Send({0x01, 0x08});
  C.WaitReady();
  EXPECT_EQ(C.Part.nonvolatileStatus(), 0x08);
  C.Part.powerUp(C.Part.nonvolatileStatus());
  EXPECT_EQ(C.Status(), 0x08);
  // Without an argument powerUp() gives the shipped status, not the one last written.
  C.Part.powerUp();
  EXPECT_EQ(C.Status(), 0x00) << "as shipped";
}

TEST(SpiPart, BusyPartAnswersOnlyReadStatusAndOneThatStaysBusyNeverChangesItsArray) {
  Chip C("W25Q64");
  C.Fill();
  C.Send({0x06});
  C.Send(Chip::Addressed(0x20, 0x3000));
  // The pattern at 0x3000 is 0x03, 0x0A, so 0xFF here means the busy part did not answer with its
  // array.
  EXPECT_EQ(C.Send(Chip::Addressed(0x03, 0x3000), 2).Data, (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(C.Send({0x9F}, 3).Ignored, "busy");
  EXPECT_EQ(C.Send({0x06}).Ignored, "busy");
  // Now has not moved since the erase was sent, so this lands 1 ns before its 45 ms end and tests
  // the exact boundary.
  C.Now += 45 * Ms - 1;
  EXPECT_EQ(C.Status() & SpiPart::StatusBusy, SpiPart::StatusBusy);
  C.Now += 1;
  EXPECT_EQ(C.Status(), 0x00);
  EXPECT_EQ(C.Read(0x3000, 2), (Bytes{0xFF, 0xFF}));

  Chip Stuck("W25Q64");
  Stuck.Fill();
  Stuck.Part.setStaysBusy(true);
  Bytes Before = Stuck.Part.contents();
  Stuck.Send({0x06});
  Stuck.Send(Chip::Addressed(0x20, 0x3000));
  // One hour of simulated time, after which even finishOperation() must not apply the erase.
  Stuck.Now += 3600 * 1000 * Ms;
  EXPECT_EQ(Stuck.Status() & SpiPart::StatusBusy, SpiPart::StatusBusy);
  Stuck.Part.finishOperation();
  EXPECT_EQ(Stuck.Part.contents(), Before);
  Stuck.Part.powerUp();
  EXPECT_EQ(Stuck.Status(), 0x00) << "the unfinished erase is lost at power-off";
  EXPECT_EQ(Stuck.Part.contents(), Before);
}

TEST(SpiPart, ContentsLoadSaveAndSnapshot) {
  Chip C("M25PE80");
  EXPECT_THROW(C.Part.load(Bytes(0x800000, 0xFF)), std::invalid_argument);
  C.Fill();
  Bytes Loaded = C.Part.contents();
  SpiPart::State Saved = C.Part.snapshot();
  uint64_t Generation = C.Part.generation();
  C.Erase(0xDB, 0x100);
  EXPECT_NE(C.Part.generation(), Generation);
  EXPECT_NE(C.Part.contents(), Loaded);
  // A snapshot taken mid-program restores the program in flight too.
  C.Send({0x06});
  C.Send(Chip::Addressed(0x02, 0x400, {0x00}));
  SpiPart::State MidProgram = C.Part.snapshot();
  C.Part.restore(Saved);
  EXPECT_EQ(C.Part.contents(), Loaded);
  // The clock belongs to Chip and is not part of the snapshot. Now has not moved since the program
  // was sent, so the restored part is still busy and finishes during the wait.
  C.Part.restore(MidProgram);
  EXPECT_EQ(C.Status() & SpiPart::StatusBusy, SpiPart::StatusBusy);
  C.WaitReady();
  EXPECT_EQ(C.Part.contents()[0x400], 0x00);
}

}  // namespace

namespace {

TEST(SpiCatalogue, RowsAreWellFormedAndFoundByNameWithoutCase) {
  std::set<std::string> Names;
  for (const sim::SpiPartRow &R : sim::spiCatalogue()) {
    EXPECT_TRUE(Names.insert(R.Name).second) << R.Name << " twice";
    // Compares addresses: the lookup must return the catalogue's own row, so the loop variable has
    // to be a reference.
    EXPECT_EQ(sim::findSpiPart(R.Name), &R);
    EXPECT_TRUE(R.Size >= 0x10000 && (R.Size & (R.Size - 1)) == 0) << R.Name;
    EXPECT_TRUE(R.PageSize == 1 || R.PageSize == 256) << R.Name;
    EXPECT_GE(R.EraseCount, 1) << R.Name;
    std::set<uint8_t> Opcodes;
    for (uint8_t I = 0; I < R.EraseCount; ++I) {
      const sim::SpiEraseUnit &U = R.Erases[I];
      EXPECT_TRUE(Opcodes.insert(U.Opcode).second) << R.Name;
      EXPECT_TRUE(U.Size >= 256 && (U.Size & (U.Size - 1)) == 0 && U.Size <= R.Size) << R.Name;
      EXPECT_GT(U.TimeNs, 0u) << R.Name;
    }
    EXPECT_EQ(R.WritableStatus & 0x03, 0) << R.Name << ": busy and WEL are not written";
  }
  EXPECT_EQ(sim::findSpiPart("w25q64"), sim::findSpiPart("W25Q64"));
  // A prefix of a name does not match.
  EXPECT_EQ(sim::findSpiPart("W25Q6"), nullptr);
  EXPECT_EQ(sim::describeSpiPart(*sim::findSpiPart("W25Q64")),
            "W25Q64  EF 40 17  8 MiB  erase 0x20 4 KiB, 0x52 32 KiB, 0xD8 64 KiB  page program 256, SFDP");
  EXPECT_EQ(sim::describeSpiPart(*sim::findSpiPart("SST25LF080A")),
            "SST25LF080A  BF 80 (0x90 only)  1 MiB  erase 0x20 4 KiB, 0x52 32 KiB  byte program, protected at "
            "power-up");
}

}  // namespace
