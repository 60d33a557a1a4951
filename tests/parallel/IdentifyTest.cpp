// Identification on every parallel row: the identifier that answers, the record it selects,
// the name it copies and the record changes it makes, the exact cycles of each identifier, and
// the SPI board, which no parallel identifier takes for its part and whose contents their
// cycles do not change.
#include "ParallelScenario.h"
#include "flash/FlashPart.h"

namespace {

using namespace partest;

// Calls the driver's own identifiers by symbol name from a callback inside a simulated boot, and
// carries what they left behind out in locals. The expectations after the boot use those locals,
// the access trace in M.Calls and, where contents matter, a copy of the flash taken beforehand.
// Identification leaves its results in the driver image, in CurrentFlashPart, ParallelWordMode and
// the part records, so the order of identifier calls within a boot matters. Name gives an empty
// string when no part or no name is set.
std::string Name(sim::DriverImage &Image) {
  const FlashPart *Part = Variable<FlashPart *>(Image, "CurrentFlashPart");
  if (Part == nullptr || Part->PartName == nullptr) return {};
  return std::string(Part->PartName);
}

TEST(ParallelIdentify, EachRowIsTakenByItsOwnIdentifierWithItsNameAndRecordChanges) {
  struct Case {
    const char *Chip;
    bool ByteMode;
    const char *Record;
    const char *Name;
    // SST, ST and MXIC parts share AmdStyleFlashPart, so this value shows what identification left
    // in the record: 8192 for ST, 65536 for the other two.
    uint32_t SectorSize;
    uint8_t WordMode;
  } Cases[] = {
      {S29GlWord, false, "S29GlFlashPart", "Spansion S29GL/WS128/256/512/01GP", 0, 1},
      {S29GlWord, true, "S29GlFlashPart", "Spansion S29GL/WS128/256/512/01GP", 0, 0},
      {P30Chip, false, "IntelStyleFlashPart", "Numonyx 28F640/128/256P30B/T", 0, 1},
      {Sst39Vf, false, "AmdStyleFlashPart", "SST 39VF1681/1682/3201/3202", 65536, 1},
      {M29W160T, false, "AmdStyleFlashPart", "ST M29W160B/T", 8192, 1},
      {M29W160B, false, "AmdStyleFlashPart", "ST M29W160B/T", 8192, 1},
      {Mx29Lv640T, false, "AmdStyleFlashPart", "MXIC 29LV640B/T", 65536, 1},
      {Mx29Lv640B, false, "AmdStyleFlashPart", "MXIC 29LV640B/T", 65536, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Chip) + (C.ByteMode ? " strapped for bytes" : ""));
    // A record that matches the logo: the boot's own logo code writes nothing.
    sim::BoardConfig Config = ParallelBoard(C.Chip, C.ByteMode);
    QuietRecord(Config);
    sim::Board Board(Config);
    std::vector<uint8_t> Before = Board.Flash();
    bool Same = false, ReadsArray = false;
    std::string Found;
    uint32_t Sector = 0;
    uint8_t WordMode = 0;
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Function<void(UINT64)>(Image, "IdentifyFlashPart")(WindowBase);
      FlashPart *Part = Variable<FlashPart *>(Image, "CurrentFlashPart");
      // Comparing addresses shows that the driver selected this very record, not a copy with equal
      // fields.
      Same = Part != nullptr && Part == Image.Get<FlashPart>(C.Record);
      Found = Name(Image);
      Sector = Part != nullptr ? Part->SectorSize : 0;
      WordMode = Variable<UINT8>(Image, "ParallelWordMode");
      // The identifier leaves the part reading its array.
      auto *Read8 = Function<UINT8(UINT64)>(Image, "MmioRead8");
      // Set here and not at the declaration, so the expectation fails if the callback never gets
      // this far.
      ReadsArray = true;
      // Identifiers read their codes at offsets 0 and 2, among others, so a part still in
      // identification mode would answer there with a code in place of its data. 0x5FFFFF is the
      // last byte of the 6 MiB window.
      for (uint32_t Offset : {0x0u, 0x2u, 0x50000u, 0x5FFFFFu})
        ReadsArray = ReadsArray && Read8(WindowBase + Offset) == Before[Offset];
    });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_TRUE(Same) << "selected by its own identifier into " << C.Record;
    EXPECT_EQ(Found, C.Name);
    EXPECT_EQ(Sector, C.SectorSize);
    EXPECT_EQ(WordMode, C.WordMode);
    EXPECT_TRUE(ReadsArray);
    std::vector<size_t> Changed = Differences(Before, Board.Flash());
    EXPECT_EQ(Board.Flash().size(), Before.size());
    // gtest evaluates the streamed message only on failure, so front() is not reached on an empty
    // vector.
    EXPECT_TRUE(Changed.empty()) << Changed.size() << " bytes changed, the first at " << std::hex
                                 << Changed.front();
  }
}

TEST(ParallelIdentify, EachIdentifierIssuesItsCyclesAtTheirWidthAndAddress) {
  // Word addresses 0x555 and 0x2AA become byte offsets 0xAAA and 0x554 with 16-bit cycles; byte
  // cycles use 0xAAA and 0x555 instead. The leading 0xF0 puts the part in a known state, and the
  // last one returns it to its array.
  const std::vector<std::string> WordS29Gl = {
      "w8 0xFFA00000 0xF0",    "w16 0xFFA00AAA 0x00AA", "w16 0xFFA00554 0x0055", "w16 0xFFA00AAA 0x0090",
      "r16 0xFFA00000 0x0001", "r16 0xFFA00002 0x227E", "w8 0xFFA00000 0xF0",
  };
  struct Case {
    const char *Chip;
    bool ByteMode;
    const char *Identifier;
    std::vector<std::string> Window;  // every window access, reads with the value seen
  } Cases[] = {
      {S29GlWord, false, "IdentifyS29Gl", WordS29Gl},
      // A part strapped for bytes ignores the 16-bit cycles and reads its array; asked again
      // with byte cycles it answers.
      {S29GlWord,
       true,
       "IdentifyS29Gl",
       {"w8 0xFFA00000 0xF0", "w16 0xFFA00AAA 0x00AA", "w16 0xFFA00554 0x0055", "w16 0xFFA00AAA 0x0090",
        "r16 0xFFA00000 0xFFFF", "r16 0xFFA00002 0xFFFF", "w8 0xFFA00000 0xF0", "w8 0xFFA00AAA 0xAA",
        "w8 0xFFA00555 0x55", "w8 0xFFA00AAA 0x90", "r8 0xFFA00000 0x01", "r8 0xFFA00002 0x7E",
        "w8 0xFFA00000 0xF0"}},
      {P30Chip,
       false,
       "IdentifyP30",
       {"w8 0xFFA00000 0x90", "r8 0xFFA00000 0x89", "r8 0xFFA00002 0x18", "w8 0xFFA00000 0xFF"}},
      {M29W160T,
       false,
       "IdentifyAmdStyle",
       {"w8 0xFFA00AAA 0xAA", "w8 0xFFA00555 0x55", "w8 0xFFA00AAA 0xF0", "w8 0xFFA00AAA 0xAA",
        "w8 0xFFA00555 0x55", "w8 0xFFA00AAA 0x90", "r8 0xFFA00000 0x20", "r8 0xFFA00001 0xC4",
        "r8 0xFFA00002 0x00", "w8 0xFFA00AAA 0xAA", "w8 0xFFA00555 0x55", "w8 0xFFA00AAA 0xF0"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Identifier) + " on " + C.Chip + (C.ByteMode ? " strapped for bytes" : ""));
    sim::BoardConfig Config = ParallelBoard(C.Chip, C.ByteMode);
    // Erased at the base, so array reads show as all ones.
    std::fill(Config.Flash.begin(), Config.Flash.begin() + 0x1000, 0xFF);
    sim::Board Board(Config);
    BOOLEAN Found = FALSE;
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      FlashPart *Out = nullptr;
      // The identifier is called directly; going through IdentifyFlashPart could add other
      // identifiers' cycles to the exact list compared below.
      Found = Function<BOOLEAN(UINT64, FlashPart **)>(Image, C.Identifier)(WindowBase, &Out);
    });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_TRUE(Found);
    std::vector<std::string> Window;
    for (const auto &E : M.Calls) {
      bool InWindow = E.address >= WindowBase && E.address < WindowBase + WindowSize;
      // Reads are kept too, since the codes the part answered with belong to the expected lists.
      if (InWindow && (E.kind == sim::AccessKind::MemRead || E.kind == sim::AccessKind::MemWrite))
        Window.push_back(Line(E));
    }
    EXPECT_EQ(Window, C.Window);
  }
}

// The SST and MXIC paths leave SectorSize as they find it in the shared record. After an ST part
// it stays at 8192, while on a fresh record the first test sees 65536, so the result depends on
// what was identified before.
TEST(ParallelIdentify, AnStIdentificationSetsTheSectorSizeThatLaterOnesKeep) {
  for (const char *Chip : {Sst39Vf, Mx29Lv640B}) {
    SCOPED_TRACE(Chip);
    sim::Board Board(ParallelBoard(Chip));
    uint32_t Sector = 0;
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      // As an ST identification earlier in the run left the shared record.
      Image.Get<FlashPart>("AmdStyleFlashPart")->SectorSize = 8192;
      FlashPart *Out = nullptr;
      EXPECT_TRUE(Function<BOOLEAN(UINT64, FlashPart **)>(Image, "IdentifyAmdStyle")(WindowBase, &Out));
      Sector = Out != nullptr ? Out->SectorSize : 0;
    });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_EQ(Sector, 8192u);
  }
}

TEST(ParallelIdentify, AByteStrappedS29GlStaysInByteModeForGood) {
  sim::Board Board(ParallelBoard(S29GlWord, true));
  std::vector<uint8_t> Modes;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    auto *Identify = Function<BOOLEAN(UINT64, FlashPart **)>(Image, "IdentifyS29Gl");
    // The first round finds that word cycles go unanswered and clears ParallelWordMode; the second
    // starts from 0 and must still identify the part without setting the flag back to 1.
    for (int Round = 0; Round < 2; ++Round) {
      FlashPart *Out = nullptr;
      EXPECT_TRUE(Identify(WindowBase + 0x50000, &Out));
      Modes.push_back(Variable<UINT8>(Image, "ParallelWordMode"));
    }
  });
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_EQ(Modes, (std::vector<uint8_t>{0, 0}));
}

TEST(ParallelIdentify, TheSpiBoardIsNotTakenForAParallelPartAndKeepsItsContents) {
  sim::BoardConfig Config;
  Config.Flash = ParallelBoard(S29GlWord).Flash;
  Config.Spi = sim::SpiBoardConfig{};
  sim::Board Board(Config);
  sim::BootReport First = Board.Boot();  // builds the device
  // Copied between the two boots, so a difference at the end comes from the second one.
  std::vector<uint8_t> Device = Board.Device();
  ASSERT_FALSE(Device.empty());
  std::vector<std::string> Answered;
  bool Spi = false;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    for (const char *Identifier : {"IdentifyS29Gl", "IdentifyP30", "IdentifyAmdStyle"}) {
      FlashPart *Out = nullptr;
      if (Function<BOOLEAN(UINT64, FlashPart **)>(Image, Identifier)(WindowBase, &Out))
        Answered.push_back(Identifier);
      // An identifier that refuses the part must also leave *Out untouched, so this is checked
      // apart from the return value.
      if (Out != nullptr) Answered.push_back(std::string(Identifier) + " wrote *Out");
    }
    // Runs after the three direct probes, so the SPI part must still be recognised once their
    // cycles have gone out.
    Function<void(UINT64)>(Image, "IdentifyFlashPart")(WindowBase);
    Spi = Variable<FlashPart *>(Image, "CurrentFlashPart") == Image.Get<FlashPart>("SpiFlashPart");
  });
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_TRUE(Answered.empty()) << Answered.front();
  EXPECT_TRUE(Spi);
  // Without these writes the unchanged device below would prove nothing.
  EXPECT_FALSE(WindowWrites(M.Calls).empty()) << "the parallel identifiers did issue their cycles";
  EXPECT_EQ(Board.Device(), Device);
}

}  // namespace
