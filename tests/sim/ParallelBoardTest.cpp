// The parallel board option: a parallel NOR part in the flash window in place of the SPI part,
// booted with the driver; the scenario's own cycles go through the loaded image's hardware door.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardChecks.h"
#include "board/Board.h"
#include "chipset/PciConfig.h"
#include "door/SimDoorAbi.h"
#include "image/FlashImage.h"
#include "uefi/PlatformValues.h"

namespace {

// The window ends exactly at 4 GiB (0xFFA00000 + 0x600000 = 0x100000000), so subtracting
// WindowBase turns an address into an index of Board.Flash(): 0xFFE60000 is 0x460000. Parts are
// lined up by their top, so on an 8 MiB part the window starts at part address 0x200000.
constexpr uint64_t WindowBase = 0xFFA00000;
constexpr size_t WindowSize = 0x600000;

// BootFlow 2 sends every GetImage straight to the default logos, so what the part holds after a
// boot is what the scenario's own cycles left.
sim::BoardConfig ParallelBoard(sim::ParallelBoardConfig Parallel = {}) {
  sim::BoardConfig Config;
  Config.Flash = image::buildDefaultFlashImage();
  Config.Parallel = std::move(Parallel);
  // The four data bytes are the number 2, low byte first.
  Config.Firmware.variables.push_back({u"BootFlow",
                                       sim::platform::BootFlowVariable,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                       {0x02, 0x00, 0x00, 0x00}});
  return Config;
}

sim::ParallelBoardConfig Chip(const char *Name) {
  sim::ParallelBoardConfig P;
  P.Chip = Name;
  return P;
}

// Issues memory and port cycles through the operations table that the loaded driver image exports.
// It is built inside a Boot callback from the image passed there and keeps only the table's
// pointer, so it must not outlive that image.
struct Door {
  SimDoorOps *Ops;
  explicit Door(sim::DriverImage &Image) : Ops(Image.Get<SimDoorOps>(SIM_DOOR_SYMBOL)) {}
  uint64_t Read(uint64_t A, unsigned W) { return Ops->MemRead(Ops->Board, A, W); }
  void Write(uint64_t A, unsigned W, uint64_t V) { Ops->MemWrite(Ops->Board, A, W, V); }
  void BiosWrites() {
    // Bus 0, device 31, function 5, register 0xDC goes to the address port, then bit 0 (write
    // enable) to the data port. The byte is stored whole, not merged with its old value, and the
    // address port is left pointing here.
    Ops->IoWrite(Ops->Board, 0xCF8, 4, 0x8000FDDC);
    Ops->IoWrite(Ops->Board, 0xCFC, 1, 0x01);
  }
  // AMD command cycles relative to a 4 KiB block B, 16-bit or byte.
  void Amd(uint64_t B, bool Word, uint8_t Command) {
    // The second unlock address depends on the width: byte cycles use 0x555, 16-bit cycles 0x554,
    // which is word address 0x2AA doubled. 0xAAA serves both, being word address 0x555 doubled.
    // With command 0x80 this is only the first half of an erase; the caller adds 0xAA, 0x55 and
    // 0x30 at the sector.
    unsigned W = Word ? 2 : 1;
    Write(B + 0xAAA, W, 0xAA);
    Write(B + (Word ? 0x554 : 0x555), W, 0x55);
    Write(B + 0xAAA, W, Command);
  }
  // About 10 us: ten reads of the PM timer port, 1 us each.
  void Delay10us() {
    for (int I = 0; I < 10; ++I) Ops->IoRead(Ops->Board, 0x1808, 4);
  }
  // Polls with two reads until DQ6 stops toggling.
  void ToggleWait(uint64_t A) {
    // DQ6 flips on successive status reads while an operation runs, so the XOR of two reads has
    // 0x40 set until it ends. Array data reads the same twice, so a refused command ends the loop
    // on its first pass. Running out of passes is not reported; callers have to check the array.
    for (int I = 0; I < 10000000 && ((Read(A, 1) ^ Read(A, 1)) & 0x40) != 0; ++I) {
    }
  }
};

TEST(ParallelBoard, ArrayIsTheWindowImageAtThePartsTopAndTheBootServesTheSameLogos) {
  sim::Board Board(ParallelBoard());
  // The default part holds 32 MiB, so the 6 MiB image starts at part address 0x1A00000. The space
  // below it is erased, sampled here at byte 0.
  ASSERT_EQ(Board.Device().size(), 32u << 20);
  const std::vector<uint8_t> Image = image::buildDefaultFlashImage();
  EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Board.Device().end() - WindowSize));
  EXPECT_EQ(Board.Device()[0], 0xFF);
  EXPECT_EQ(Board.Flash(), Image);
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(checks::Clean(Report));
  ASSERT_FALSE(Report.Instances.empty());
  EXPECT_FALSE(Report.Instances[0].Calls.empty());
  // Compared again after the boot, so that a write by the driver would show up.
  EXPECT_EQ(Board.Flash(), Image);
}

TEST(ParallelBoard, SmallPartHoldsTheImagesTopAndRepeatsBelowItsTopCopy) {
  // A 2 MiB part fits the 6 MiB window three times, at 0xFFA00000, 0xFFC00000 and 0xFFE00000. It
  // can hold only the image's last 2 MiB, and Board.Flash() shows them in the lowest copy as well
  // as in the top one.
  sim::Board Board(ParallelBoard(Chip("M29W160EB")));
  ASSERT_EQ(Board.Device().size(), 2u << 20);
  const std::vector<uint8_t> Image = image::buildDefaultFlashImage();
  EXPECT_TRUE(std::equal(Board.Device().begin(), Board.Device().end(), Image.end() - (2 << 20)));
  EXPECT_TRUE(std::equal(Board.Flash().end() - (2 << 20), Board.Flash().end(), Board.Device().begin()));
  EXPECT_TRUE(std::equal(Board.Flash().begin(), Board.Flash().begin() + (2 << 20), Board.Device().begin()));
  uint64_t AtBase = 0, AtAlias = 0;
  Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.Amd(WindowBase, false, 0x90);  // autoselect at the window's base reaches the part's copy there
    // Manufacturer 0x20 at byte 0 and device 0x49 at byte 1 combine to 0x4920; the shift binds
    // tighter than the OR.
    AtBase = D.Read(WindowBase, 1) | D.Read(WindowBase + 1, 1) << 8;
    // The copies are one chip, so autoselect entered through the lowest copy must also show 4 MiB
    // higher.
    AtAlias = D.Read(0xFFE00000, 1) | D.Read(0xFFE00001, 1) << 8;
    D.Write(WindowBase, 1, 0xF0);
  });
  EXPECT_EQ(AtBase, 0x4920u);
  EXPECT_EQ(AtAlias, 0x4920u);
}

TEST(ParallelBoard, IdentificationReadsOfEachCommandSetAnswerThroughTheWindow) {
  // A probe enters identification mode, packs what it reads into one number and sends the command
  // for read mode itself; the array read that follows it in the loop relies on that.
  struct Case {
    const char *Chip;
    bool ByteMode;
    std::function<uint64_t(Door &)> Probe;
    uint64_t Expected;
  } Cases[] = {
      {"S29GL256P", false,
       [](Door &D) {
         D.Amd(WindowBase, true, 0x90);
         // Word 0 is the manufacturer 0x0001 and the word at byte offset 2 is 0x227E, which gives
         // 0x227E0001.
         uint64_t V = D.Read(WindowBase, 2) | D.Read(WindowBase + 2, 2) << 16;
         D.Write(WindowBase, 1, 0xF0);
         return V;
       },
       0x227E0001},
      {"S29GL256P", true,
       [](Door &D) {
         D.Amd(WindowBase, true, 0x90);  // 16-bit cycles are not commands to a byte-strapped part
         uint64_t Word = D.Read(WindowBase, 2);
         D.Amd(WindowBase, false, 0x90);
         uint64_t V = D.Read(WindowBase, 1) | D.Read(WindowBase + 2, 1) << 8;
         D.Write(WindowBase, 1, 0xF0);
         // A manufacturer code after the 16-bit cycles would mean the strap had no effect;
         // returning 0 then makes the comparison with 0x7E01 fail.
         return Word == 0x0001 ? 0 : V;
       },
       0x7E01},
      {"P30-128T", false,
       [](Door &D) {
         // The Intel command needs no unlock cycles. 0x89 at byte 0 and 0x18, the low byte of
         // device 0x8818, at byte 2 give 0x1889.
         D.Write(WindowBase, 1, 0x90);
         uint64_t V = D.Read(WindowBase, 1) | D.Read(WindowBase + 2, 1) << 8;
         D.Write(WindowBase, 1, 0xFF);
         return V;
       },
       0x1889},
  };
  for (Case &K : Cases) {
    sim::ParallelBoardConfig P = Chip(K.Chip);
    P.ByteMode = K.ByteMode;
    sim::Board Board(ParallelBoard(P));
    uint64_t Seen = 0, After = 0;
    sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image);
      Seen = K.Probe(D);
      // 0xFFFFFFF0, where an x86 processor fetches its first instruction, is window offset
      // 0x5FFFF0, or WindowSize - 16. The four array bytes there are expected again once the probe
      // has left identification mode.
      After = D.Read(0xFFFFFFF0, 4);
    });
    EXPECT_EQ(Seen, K.Expected) << K.Chip;
    EXPECT_EQ(After, uint64_t{Board.Flash()[WindowSize - 16]} | uint64_t{Board.Flash()[WindowSize - 15]} << 8 |
                         uint64_t{Board.Flash()[WindowSize - 14]} << 16 |
                         uint64_t{Board.Flash()[WindowSize - 13]} << 24)
        << K.Chip << ": back in read mode";
    EXPECT_TRUE(checks::Clean(Report)) << K.Chip;
  }
}

// The identification cycles of the three parallel probes, in the order a firmware tries them, at
// the window's base; the name of the first that recognises the part, or "none".
std::string FirstRecognised(Door &D, uint64_t B) {
  auto Byte = [&](uint64_t A) { return uint8_t(D.Read(A, 1)); };
  // S29GL: 16-bit autoselect, then byte autoselect; the reset a byte 0xF0 at B.
  D.Write(B, 1, 0xF0);
  D.Amd(B, true, 0x90);
  uint16_t W0 = uint16_t(D.Read(B, 2)), W2 = uint16_t(D.Read(B + 2, 2));
  // Here and in the later probes the return to read mode is sent before the comparison, so a match
  // returns with the reset already out and a miss does not leave it to the next probe.
  D.Write(B, 1, 0xF0);
  // Only the low byte of the second word is compared: 0x227E & 0xFF is 0x7E.
  if (W0 == 0x0001 && (W2 & 0xFF) == 0x7E) return "S29GL word";
  D.Amd(B, false, 0x90);
  uint8_t B0 = Byte(B), B2 = Byte(B + 2);
  D.Write(B, 1, 0xF0);
  if (B0 == 0x01 && B2 == 0x7E) return "S29GL byte";
  // P30: read identifier, no delay, read array.
  D.Write(B, 1, 0x90);
  B0 = Byte(B);
  B2 = Byte(B + 2);
  D.Write(B, 1, 0xFF);
  // The range 0x17 to 0x1C covers the low device bytes of the six P30 rows, from 0x8817 for the
  // P30-64T to 0x891C for the P30-256B.
  if ((B0 == 0x89 || B0 == 0x88) && B2 >= 0x17 && B2 <= 0x1C) return "P30";
  // AMD-style: reset, autoselect, three bytes, reset.
  D.Amd(B, false, 0xF0);
  D.Amd(B, false, 0x90);
  B0 = Byte(B);
  uint8_t B1 = Byte(B + 1);
  B2 = Byte(B + 2);
  D.Amd(B, false, 0xF0);
  // Two candidate IDs come from the three bytes, since the device code is looked for at byte 1 for
  // ST and SST and at byte 2 for MXIC. An M29W160EB gives B0 = 0x20 and B1 = 0x49, so Low is
  // 0x4920.
  uint16_t Low = uint16_t(B1 << 8 | B0), High = uint16_t(B2 << 8 | B0);
  if (Low == 0x4920 || Low == 0xC420) return "ST";
  for (uint16_t V : {0x4ABF, 0x4BBF, 0x5ABF, 0x5BBF, 0xC8BF, 0xC9BF}) {
    if (Low == V) return "SST";
  }
  if (High == 0xC9C2 || High == 0xCBC2) return "MXIC";
  return "none";
}

TEST(ParallelBoard, EachRowIsRecognisedByItsOwnProbeAfterTheOthersAndLeftInReadMode) {
  struct Case {
    const char *Chip;
    bool ByteMode;
    const char *Recognised;
  } Cases[] = {
      {"S29GL256P", false, "S29GL word"}, {"S29GL256P", true, "S29GL byte"}, {"SST39VF3201", false, "SST"},
      {"M29W160ET", false, "ST"},         {"M29W160EB", false, "ST"},        {"MX29LV640T", false, "MXIC"},
      {"MX29LV640B", false, "MXIC"},      {"P30-64T", false, "P30"},         {"P30-64B", false, "P30"},
      {"P30-128T", false, "P30"},         {"P30-128B", false, "P30"},        {"P30-256T", false, "P30"},
      {"P30-256B", false, "P30"},
  };
  for (const Case &K : Cases) {
    sim::ParallelBoardConfig P = Chip(K.Chip);
    P.ByteMode = K.ByteMode;
    sim::Board Board(ParallelBoard(P));
    // This has to be a copy: Device() exposes the board's live array, and the comparison after the
    // boot needs the old bytes.
    const std::vector<uint8_t> Before = Board.Device();
    std::string Seen;
    bool ReadMode = false;
    sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image);
      D.BiosWrites();  // the probes' cycles must not change the array even with writes enabled
      // The first match wins, so a part whose own probe comes late must sit through the foreign
      // cycles before it without being taken for another part.
      Seen = FirstRecognised(D, WindowBase);
      // 0xFFE60000 is window offset 0x460000, well away from the base the probes used, so array
      // bytes here show read mode beyond the probed block.
      ReadMode = D.Read(0xFFE60000, 4) ==
                 (uint64_t{Board.Flash()[0x460000]} | uint64_t{Board.Flash()[0x460001]} << 8 |
                  uint64_t{Board.Flash()[0x460002]} << 16 | uint64_t{Board.Flash()[0x460003]} << 24);
    });
    EXPECT_EQ(Seen, K.Recognised) << K.Chip << (K.ByteMode ? " byte mode" : "");
    EXPECT_TRUE(ReadMode) << K.Chip;
    EXPECT_EQ(Board.Device(), Before) << K.Chip;
    EXPECT_TRUE(checks::Clean(Report)) << K.Chip;
  }
}

TEST(ParallelBoard, ProgramAndEraseLandOnlyWithBiosWriteEnableAndSurviveTheBoot) {
  // Both passes send the same erase and program cycles; only the write enable bit differs, so the
  // refusals of the second pass come from that bit.
  for (bool Enabled : {true, false}) {
    sim::Board Board(ParallelBoard(Chip("MX29LV640B")));
    const std::vector<uint8_t> Before = Board.Device();
    sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image);
      if (Enabled) D.BiosWrites();
      // Window 0xFFE62000 (inside the alternate-logo volume) is part address 0x662000, in the
      // 64 KiB sector at 0x660000.
      D.Amd(0xFFE62000, false, 0x80);
      // Second half of the erase: another unlock pair, then 0x30 written to an address inside the
      // sector, which selects it.
      D.Write(0xFFE62000 + 0xAAA, 1, 0xAA);
      D.Write(0xFFE62000 + 0x555, 1, 0x55);
      D.Write(0xFFE62000, 1, 0x30);
      // The erase has to be over before the program setup, as an AMD-style part takes no program
      // command while it is erasing.
      D.ToggleWait(0xFFE62000);
      D.Amd(0xFFE62000, false, 0xA0);
      // Programming can only clear bits; the byte is 0xFF after the erase, so 0x42 is stored
      // exactly.
      D.Write(0xFFE62010, 1, 0x42);
      D.ToggleWait(0xFFE62010);
    });
    if (Enabled) {
      EXPECT_TRUE(Report.RefusedFlashWrites.empty());
      EXPECT_EQ(Board.Device()[0x662010], 0x42);
      EXPECT_EQ(Board.Flash()[0x462010], 0x42);
      // Fewer than half of the sector's 0x10000 bytes were 0xFF beforehand; without this the erase
      // check below would prove little.
      EXPECT_LT(std::count(Before.begin() + 0x660000, Before.begin() + 0x670000, 0xFF), 0x8000);
      EXPECT_EQ(std::count(Board.Device().begin() + 0x660000, Board.Device().begin() + 0x670000, 0xFF), 0xFFFF)
          << "the whole 64 KiB sector erased, one byte programmed";
      for (size_t I = 0; I < Before.size(); ++I) {
        if (I < 0x660000 || I >= 0x670000) {
          ASSERT_EQ(Board.Device()[I], Before[I]) << I;
        }
      }
    } else {
      // The count is asserted because the entries are indexed next. The erase is logged as its
      // full sector: the cycle at 0xFFE62000 appears as 0x660000 with length 0x10000.
      ASSERT_EQ(Report.RefusedFlashWrites.size(), 2u);
      EXPECT_EQ(Report.RefusedFlashWrites[0].kind, sim::BiosWriteProtect::Access::Erase);
      EXPECT_EQ(Report.RefusedFlashWrites[0].address, 0x660000u);
      EXPECT_EQ(Report.RefusedFlashWrites[0].length, 0x10000u);
      EXPECT_EQ(Report.RefusedFlashWrites[1].kind, sim::BiosWriteProtect::Access::Write);
      EXPECT_EQ(Board.Device(), Before);
    }
  }
}

TEST(ParallelBoard, ThePartsAccountListsErasesAndSumsUpPrograms) {
  sim::PciConfig Pci;
  sim::BiosWriteProtect Protect(Pci);
  std::unique_ptr<sim::ParallelPart> Part = sim::makeParallelPart(*sim::findParallelPart("P30-64T"), false, true);
  // Time stays at 0 for these cycles, so an operation cannot end by waiting; finishOperation()
  // completes it instead.
  auto Cycle = [&](uint32_t A, unsigned W, uint64_t V) { Part->write(A, W, V, 0); };
  Cycle(0x7F8000, 1, 0x20);
  Cycle(0x7F8000, 1, 0xD0);  // locked
  // 0x60 then 0xD0 unlocks the block, so the same erase now goes through and becomes the second
  // entry of the account.
  Cycle(0x7F8000, 1, 0x60);
  Cycle(0x7F8000, 1, 0xD0);
  Cycle(0x7F8000, 1, 0x20);
  Cycle(0x7F8000, 1, 0xD0);
  Part->finishOperation();
  // Two neighbouring 2-byte programs cover 0x7F8010 to 0x7F8013 and are expected as a single
  // entry.
  for (uint32_t A : {0x7F8010u, 0x7F8012u}) {
    Cycle(A, 2, 0x40);
    Cycle(A, 2, 0x1234);
    Part->finishOperation();
  }
  // Attached only now: write enable is clear in the fresh PciConfig, so with the protection in
  // place earlier the erase and programs above would have been refused too.
  Part->setWriteProtect(&Protect);
  Cycle(0x7F8000, 1, 0x20);
  Cycle(0x7F8000, 1, 0xD0);
  EXPECT_EQ(Part->takeActivity(),
            (std::vector<std::string>{"erase 0x7F8000 refused: block locked", "erase 0x7F8000 (32 KiB)",
                                      "program 0x7F8010-0x7F8013, 4 bytes in 2 programs",
                                      "erase 0x7F8000 refused: BIOS write enable clear"}));
  EXPECT_TRUE(Part->takeActivity().empty());
}

TEST(ParallelBoard, AccessAcrossTwoCopiesOfASmallPartIsAFault) {
  sim::Board Board(ParallelBoard(Chip("M29W160EB")));
  uint64_t Read = 0;
  sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    // Copies meet at 0xFFE00000, so two of the four bytes lie on each side. The access is answered
    // with all ones and logged as a fault, not split.
    Read = Door(Image).Read(0xFFDFFFFE, 4);  // the top of one copy and the bottom of the next
  });
  EXPECT_EQ(Read, 0xFFFFFFFFu);
  ASSERT_EQ(Report.Faults.size(), 1u);
  EXPECT_NE(Report.Faults[0].find("straddles two copies of the M29W160EB"), std::string::npos) << Report.Faults[0];
}

TEST(ParallelBoard, WindowAndArrayEditsBetweenBootsReachThePart) {
  sim::Board Board(ParallelBoard(Chip("P30-64B")));
  // An edit through the window view: offset 0x100 lands at part address 0x200100, because the 6
  // MiB window covers the top of the 8 MiB part. It is checked after the boot.
  Board.Flash()[0x100] = 0x12;
  Board.Boot();
  EXPECT_EQ(Board.Device()[0x200000 + 0x100], 0x12);
  // The opposite direction: the part's last byte is edited and has to appear at 0xFFFFFFFF and at
  // the end of the window view.
  Board.Device().back() = 0x34;
  uint64_t Seen = 0;
  Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { Seen = Door(Image).Read(0xFFFFFFFF, 1); });
  EXPECT_EQ(Seen, 0x34u);
  EXPECT_EQ(Board.Flash().back(), 0x34);
}

// The poll a driver makes: single status reads, at most 0x30000 of them, until DQ7 shows the data.
bool DataPolled(Door &D, uint64_t A, uint8_t Data) {
  for (int I = 0; I < 0x30000; ++I) {
    // While busy, DQ7 shows the inverse of the final data. For an erase Data is 0xFF, so a read of
    // 0x00 leaves 0x80 after the XOR and polling goes on; a read with bit 7 set ends it.
    if (((D.Read(A, 1) ^ Data) & 0x80) == 0) return true;
  }
  return false;
}

// The status poll of an Intel driver: 0x70, some 10 us, then the status, at most 0x30000 times.
uint8_t StatusPolled(Door &D, uint64_t A) {
  uint8_t S = 0;
  // Bit 7 ends the poll whether the operation succeeded or failed, so the caller must look at the
  // error bits. A part that stays busy gives its last status after 0x30000 = 196608 passes of
  // about 10 us, nearly 2 s of simulated time.
  for (int I = 0; I < 0x30000 && (S & 0x80) == 0; ++I) {
    D.Write(A, 1, 0x70);
    D.Delay10us();
    S = uint8_t(D.Read(A, 1));
  }
  return S;
}

TEST(ParallelBoard, EraseOfASectorEndsInsideOneFixedCountPollOfTheWindow) {
  struct Case {
    const char *Chip;
    uint64_t Sector;  // the largest sector or block the part has, in the window
  } Cases[] = {{"S29GL256P", 0xFFFA0000},
               {"MX29LV640T", 0xFFFA0000},
               {"M29W160EB", 0xFFF00000},
               {"SST39VF3201", 0xFFFA0000}};
  for (const Case &K : Cases) {
    sim::Board Board(ParallelBoard(Chip(K.Chip)));
    bool Done = false;
    Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image);
      D.BiosWrites();
      // The S29GL256P is driven with 16-bit cycles and the others with byte cycles, which decides
      // both the width and the second unlock address.
      bool Word = Board.Config().Parallel->Chip == "S29GL256P";
      D.Amd(K.Sector, Word, 0x80);
      D.Write(K.Sector + 0xAAA, Word ? 2 : 1, 0xAA);
      D.Write(K.Sector + (Word ? 0x554 : 0x555), Word ? 2 : 1, 0x55);
      D.Write(K.Sector, Word ? 2 : 1, 0x30);
      // DQ7 reads 0 during the erase and 1 once the byte is 0xFF. There is no delay between the
      // reads, so the simulated erase time must fit into what 0x30000 reads take.
      Done = DataPolled(D, K.Sector, 0xFF);
    });
    EXPECT_TRUE(Done) << K.Chip;
  }
  sim::Board Intel(ParallelBoard(Chip("P30-128T")));
  uint8_t Status = 0;
  Intel.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.BiosWrites();
    D.Write(0xFFF00000, 1, 0x20);
    D.Write(0xFFF00000, 1, 0xD0);
    Status = StatusPolled(D, 0xFFF00000);
    // Polling leaves the part showing status, so read array is sent before the boot goes on.
    D.Write(0xFFF00000, 1, 0xFF);
  });
  EXPECT_EQ(Status, 0x80);
}

TEST(ParallelBoard, LockFaultAndStatusSettingsReachThePart) {
  struct Case {
    const char *What;
    sim::ParallelBoardConfig Parallel;
    uint8_t Status;  // the Intel status after an erase, or the AMD poll's last status read
    bool Erased;
  };
  // Set changes one field of the part's default settings, so a row differs from the plain part in
  // that field alone.
  auto With = [](const char *Name, auto Set) {
    sim::ParallelBoardConfig P = Chip(Name);
    Set(P);
    return P;
  };
  // Status bits add up: 0x80 ready, 0x20 erase error, 0x02 block locked. A locked block therefore
  // ends at 0xA2, a failed erase at 0xA0, and low bits 0x05 on a ready part give 0x85.
  Case Cases[] = {
      {"P30 as shipped", Chip("P30-64T"), 0x80, true},
      {"P30 locked at power-up", With("P30-64T", [](auto &P) { P.PowerUpLocked = true; }), 0xA2, false},
      {"P30 whose erase fails", With("P30-64T", [](auto &P) { P.Fault = sim::ParallelFault::Fails; }), 0xA0, false},
      {"P30 that stays busy", With("P30-64T", [](auto &P) { P.Fault = sim::ParallelFault::StaysBusy; }), 0x00,
       false},
      {"P30 showing bits 0 and 2 when ready", With("P30-64T", [](auto &P) { P.ReadyLowBits = 0x05; }), 0x85, true},
  };
  for (Case &K : Cases) {
    sim::Board Board(ParallelBoard(K.Parallel));
    const std::vector<uint8_t> Before = Board.Device();
    uint8_t Status = 0;
    // Window 0xFFE60000 is the P30-64T's main block at 0x660000, which holds data.
    Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image);
      D.BiosWrites();
      // Clears the status first, so that the value polled later carries the errors of this erase
      // only.
      D.Write(0xFFE60000, 1, 0x50);
      D.Write(0xFFE60000, 1, 0x20);
      D.Write(0xFFE60000, 1, 0xD0);
      Status = StatusPolled(D, 0xFFE60000);
    });
    EXPECT_EQ(Status, K.Status) << K.What;
    std::vector<uint8_t> Block(Board.Device().begin() + 0x660000, Board.Device().begin() + 0x680000);
    if (K.Erased) {
      EXPECT_EQ(Block, std::vector<uint8_t>(0x20000, 0xFF)) << K.What;
    } else {
      EXPECT_EQ(Board.Device(), Before) << K.What;
    }
  }
  // The AMD part whose erase fails shows DQ5 with DQ6 still toggling once the time limit passed;
  // the reset then ends the erase, and the sector (alternate-logo volume) is as it was.
  sim::Board Amd(ParallelBoard(With("S29GL256P", [](auto &P) { P.Fault = sim::ParallelFault::Fails; })));
  bool TimedOut = false;
  uint64_t AfterReset = 0;
  Amd.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.BiosWrites();
    D.Amd(0xFFE60000, true, 0x80);
    D.Write(0xFFE60AAA, 2, 0xAA);
    D.Write(0xFFE60554, 2, 0x55);
    D.Write(0xFFE60000, 2, 0x30);
    for (int I = 0; I < 0x30000 && !TimedOut; ++I) {
      uint8_t S = uint8_t(D.Read(0xFFE60000, 1));
      // Bit 5 alone is no proof, as array data may have it set too. Two further reads must also
      // differ in bit 6, which unchanging array data cannot do.
      TimedOut = (S & 0x20) != 0 && ((D.Read(0xFFE60000, 1) ^ D.Read(0xFFE60000, 1)) & 0x40) != 0;
    }
    D.Write(0xFFE60000, 1, 0xF0);
    AfterReset = D.Read(0xFFE60000, 4);
  });
  EXPECT_TRUE(TimedOut);
  const std::vector<uint8_t> Image = image::buildDefaultFlashImage();
  EXPECT_EQ(AfterReset, uint64_t{Image[0x460000]} | uint64_t{Image[0x460001]} << 8 |
                            uint64_t{Image[0x460002]} << 16 | uint64_t{Image[0x460003]} << 24);
  EXPECT_EQ(Amd.Flash(), Image);
}

TEST(ParallelBoard, SettingsThatNoSuchBoardHasAreRefusedAtConstruction) {
  // The throw has to come from the constructor itself; no boot is started.
  auto Refused = [](sim::BoardConfig C) { EXPECT_THROW(sim::Board{std::move(C)}, std::invalid_argument); };
  Refused(ParallelBoard(Chip("NoSuchPart")));
  sim::ParallelBoardConfig Strapped = Chip("M29W160ET");
  Strapped.ByteMode = true;
  Refused(ParallelBoard(Strapped));
  sim::ParallelBoardConfig Locked = Chip("S29GL256P");
  Locked.PowerUpLocked = true;
  Refused(ParallelBoard(Locked));
  sim::ParallelBoardConfig LowBits = Chip("MX29LV640B");
  LowBits.ReadyLowBits = 0x01;
  Refused(ParallelBoard(LowBits));
  sim::ParallelBoardConfig Short = Chip("S29GL256P");
  // 0x400000 bytes are 4 MiB, while this part holds 32 MiB.
  Short.Array.assign(0x400000, 0xFF);
  Refused(ParallelBoard(Short));
  // ParallelBoard() has already filled Parallel, so adding Spi asks for two parts in one window.
  sim::BoardConfig Both = ParallelBoard();
  Both.Spi = sim::SpiBoardConfig{};
  Refused(Both);
}

}  // namespace
