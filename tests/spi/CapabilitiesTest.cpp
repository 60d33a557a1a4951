// Component-capability programming after identification, seen in the controller's registers
// and cycles: a descriptor table entry for the part is taken as it stands with no SFDP read; an
// erased or cleared map word leaves both registers alone; otherwise the value is composed from
// the family template, and the manufacturer bits are added only when the part's SFDP data (or,
// without readable data, the controller's own copy of its header) confirms it.
#include "SpiScenario.h"
#include "flash/FlashPart.h"
#include "image/SpiDevice.h"

namespace {

using namespace spitest;

using IdentifyFn = void(UINT64);

struct Outcome {
  std::vector<uint32_t> Writes0, Writes1;  // values written to VSCC0 and VSCC1
  std::vector<std::string> Sfdp;           // SFDP read cycles
  size_t TableIndexWrites = 0;             // PTINX writes
  bool Identified = false;
};

// One identification on the board, with Id answered in place of the part's own when non-zero
// and one SFDP byte patched when Patch is non-negative.
Outcome Identify(sim::Board &Board, uint32_t Id = 0, int PatchIndex = -1, uint8_t PatchValue = 0) {
  Outcome O;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    std::optional<AnsweredId> Answer;
    if (Id != 0 || PatchIndex >= 0) {
      Answer.emplace(Image, Id);
      if (PatchIndex >= 0) AnsweredId::PatchSfdp(static_cast<unsigned>(PatchIndex), PatchValue);
    }
    Function<IdentifyFn>(Image, "IdentifyFlashPart")(WindowBase);
    O.Identified = Variable<FlashPart *>(Image, "CurrentFlashPart") != nullptr;
  });
  EXPECT_TRUE(Clean(M.Report));
  for (const auto &E : M.Trace()) {
    if (E.kind != sim::AccessKind::MemWrite) continue;
    if (E.address == Registers + 0xC4) O.Writes0.push_back(static_cast<uint32_t>(E.value));
    if (E.address == Registers + 0xC8) O.Writes1.push_back(static_cast<uint32_t>(E.value));
    if (E.address == Registers + 0xCC) ++O.TableIndexWrites;
  }
  for (const auto &C : M.Cycles()) {
    if (C.Type == 5) O.Sfdp.push_back(What(C));
  }
  return O;
}

// The answered id only works when the part's own id is not needed: these boards' part answers
// for the id-less cases. A zero Id below means the part's own.
TEST(SpiCapabilities, ComposedFromTheFamilyTemplateWithManufacturerBitsWhenSfdpConfirms) {
  struct Case {
    const char *What;
    const char *Chip;
    uint32_t Id;  // 0: the part's own
    uint32_t Value;
    size_t SfdpReads;
  } Cases[] = {
      // Parts of the catalogue, each through its own JEDEC id.
      {"Winbond, SFDP with quad reads", "W25Q64", 0, 0x2025, 4},
      {"GigaDevice, SFDP with quad reads", "GD25Q64", 0, 0x2025, 4},
      {"Macronix whose SFDP names no quad read", "MX25L6406", 0, 0x2005, 4},
      {"EON: confirmed, no manufacturer bits", "EN25Q64", 0, 0x2005, 4},
      {"M25P: 64 KiB sectors, no SFDP", "M25P64", 0, 0xD807, 1},
      {"M25PE: page erase 0xDB, 256-byte sectors", "M25PE80", 0, 0xDB04, 1},
      {"SST 25VF below 8 MiB: byte programming, 0x50", "SST25VF080B", 0, 0x2009, 1},
      {"SST 25VF at 8 MiB: page programming", "SST25VF064C", 0, 0x200D, 1},
      {"Atmel: 0x39 write-status enable", "AT26DF081A", 0, 0x2015, 1},
      {"Spansion 25FL: 64 KiB sectors", "S25FL064P", 0, 0xD807, 1},
      {"PMC: erase 0xD7", "Pm25LV032", 0, 0xD705, 1},
      {"ESMT 25L T", "F25L008A", 0, 0x2009, 1},
      {"Intel 25F", "25F160S33", 0, 0xD807, 1},
      // Ids answered on a part whose SFDP data passes every test.
      {"Macronix with quad reads", "W25Q64", 0x1720C2, 0x2045, 4},
      {"SST 25VF with SFDP", "W25Q64", 0x8E25BF, 0x2089, 4},
      {"Atmel type 0x4x", "W25Q64", 0x01471F, 0x2015, 4},
      {"Atmel type 0x8x", "W25Q64", 0x00861F, 0x2075, 4},
      {"AMIC type 0x40", "W25Q64", 0x174037, 0x2025, 4},
      {"AMIC type 0x30", "W25Q64", 0x163037, 0x2005, 4},
      {"STM 25P with SFDP: manufacturer 0x20 adds nothing", "W25Q64", 0x172020, 0xD807, 4},
      {"STM 25PE", "W25Q64", 0x148020, 0xDB04, 4},
      {"ESMT 25L B: no write-status enable", "W25Q64", 0x16218C, 0x2001, 4},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(SpiBoard(C.Chip));
    Outcome O = Identify(Board, C.Id);
    ASSERT_TRUE(O.Identified);
    EXPECT_EQ(O.Writes0, std::vector<uint32_t>{C.Value});
    EXPECT_EQ(O.Writes1, std::vector<uint32_t>{C.Value});
    // Four 64-byte reads when the first holds the signature, else one and the controller's copy.
    EXPECT_EQ(O.Sfdp.size(), C.SfdpReads);
    EXPECT_EQ(O.TableIndexWrites, C.SfdpReads == 4 ? 0u : 1u);
  }
}

TEST(SpiCapabilities, SfdpDataIsReadInFourChunksAndOneByteLateDataIsReadShifted) {
  sim::Board Board(SpiBoard("W25Q64"));
  Outcome OnTime = Identify(Board);
  EXPECT_EQ(OnTime.Sfdp, (std::vector<std::string>{"read SFDP 64 @0x000000", "read SFDP 64 @0x000040",
                                                   "read SFDP 64 @0x000080", "read SFDP 64 @0x0000C0"}));

  sim::BoardConfig Late = SpiBoard("W25Q64");
  Late.Spi->SfdpLate = true;
  sim::Board LateBoard(Late);
  Outcome O = Identify(LateBoard);
  EXPECT_EQ(O.Sfdp.size(), 4u);
  EXPECT_EQ(O.TableIndexWrites, 0u);
  EXPECT_EQ(O.Writes0, std::vector<uint32_t>{0x2025});
}

TEST(SpiCapabilities, UnusableSfdpHeadersLeaveTheManufacturerBitsOut) {
  struct Case {
    const char *What;
    int Index;
    uint8_t Value;
    uint32_t Want;
    size_t SfdpReads;
  } Cases[] = {
      {"table at 240: its first word still lies inside the data read", 12, 0xF0, 0x2025, 4},
      {"table at 241: above 240", 12, 0xF1, 0x2005, 4},
      {"header revision 2", 5, 0x02, 0x2005, 4},
      {"first table revision 0", 10, 0x00, 0x2005, 4},
      // No signature: the controller's own copy of the header is asked, and it has "SFDP".
      {"signature missing from the data", 0, 0x00, 0x2025, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(SpiBoard("W25Q64"));
    Outcome O = Identify(Board, 0x1740EF, C.Index, C.Value);
    EXPECT_EQ(O.Writes0, std::vector<uint32_t>{C.Want});
    EXPECT_EQ(O.Sfdp.size(), C.SfdpReads);
    EXPECT_EQ(O.TableIndexWrites, C.SfdpReads == 4 ? 0u : 1u);
  }
}

// A device built with a capability table, and then its map word set as given (unset: as built).
sim::BoardConfig WithTable(std::vector<std::pair<uint32_t, uint32_t>> Table, std::optional<uint32_t> Map = {}) {
  sim::BoardConfig C = SpiBoard("W25Q64");
  C.Spi->CapabilityTable = std::move(Table);
  if (Map) {
    sim::Board Build(C);
    std::vector<uint8_t> Device = Build.Device();
    for (int I = 0; I < 4; ++I) Device[0xEFC + I] = static_cast<uint8_t>(*Map >> (8 * I));
    C.Spi->Device = Device;
  }
  return C;
}

TEST(SpiCapabilities, TheDescriptorTableDecidesWhenItListsThePart) {
  struct Case {
    const char *What;
    sim::BoardConfig Config;
    std::vector<uint32_t> Writes;
    size_t SfdpReads;
  } Cases[] = {
      {"listed first", WithTable({{0x1740EF, 0x0000D80F}}), {0x0000D80F}, 0},
      {"listed after other parts",
       WithTable({{0x1720C2, 0x11}, {0x1740C8, 0x22}, {0x1740EF, 0xABCD1234}}),
       {0xABCD1234},
       0},
      {"an entry without the capacity code is another part", WithTable({{0x0040EF, 0x33}}), {0x2025}, 4},
      {"an empty table", WithTable({}), {0x2025}, 4},
      {"map word erased: nothing written, no SFDP", WithTable({{0x1740EF, 0x44}}, 0xFFFFFFFF), {}, 0},
      {"map word cleared: likewise", WithTable({{0x1740EF, 0x44}}, 0), {}, 0},
      {"table of length 0 named by the map", WithTable({{0x1740EF, 0x44}}, 0x000000F0), {0x2025}, 4},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(C.Config);
    Outcome O = Identify(Board);
    ASSERT_TRUE(O.Identified);
    EXPECT_EQ(O.Writes0, C.Writes);
    EXPECT_EQ(O.Writes1, C.Writes);
    EXPECT_EQ(O.Sfdp.size(), C.SfdpReads);
  }

  // A table longer than one 64-byte read: the part's entry in the second chunk.
  std::vector<std::pair<uint32_t, uint32_t>> Long;
  for (uint32_t I = 0; I < 12; ++I) Long.push_back({0x100000 + I, I});
  Long.push_back({0x1740EF, 0x5555});
  sim::Board Board(WithTable(Long));
  EXPECT_EQ(Identify(Board).Writes0, std::vector<uint32_t>{0x5555});

  // Without a descriptor the value is composed.
  sim::BoardConfig Bare = SpiBoard("W25Q64");
  Bare.Spi->Descriptor = false;
  sim::Board BareBoard(Bare);
  EXPECT_EQ(Identify(BareBoard).Writes0, std::vector<uint32_t>{0x2025});
}

}  // namespace
