// The write window and the verified erase and program, on a board with the ideal flash part:
// what the BIOS control register sees, which slots run in which order, what the flash holds
// afterwards, and what the two write entry points report.
#include "FlashScenario.h"

namespace {

using namespace flashtest;
using sim::AccessKind;
using sim::IdealFlashPart;

using VoidFn = void();
using RewriteBlocksFn = EFI_STATUS(const UINT8 *, UINT64, UINT64);
using WriteInPlaceFn = EFI_STATUS(const UINT8 *, UINT64, UINT32, UINT64, UINT64);
using Read8Fn = UINT8(UINT64);

constexpr uint32_t BiosControlWord = 0x8000FDDC;  // 0:31.5, dword 0xDC
constexpr uint64_t BlockA = 0xFFA51000;
constexpr uint64_t BlockB = 0xFFA52000;

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>(Seed + I * 7 + (I >> 8));
  return Bytes;
}

void Put(std::vector<uint8_t> &Flash, uint64_t Address, const std::vector<uint8_t> &Bytes) {
  std::copy(Bytes.begin(), Bytes.end(), Flash.begin() + static_cast<ptrdiff_t>(Address - WindowBase));
}

std::vector<uint8_t> At(const std::vector<uint8_t> &Flash, uint64_t Address, size_t Size) {
  auto First = Flash.begin() + static_cast<ptrdiff_t>(Address - WindowBase);
  return {First, First + static_cast<ptrdiff_t>(Size)};
}

std::vector<uint64_t> MsrReads(const std::vector<sim::TraceEntry> &Trace) {
  std::vector<uint64_t> Indices;
  for (const auto &E : Only(Trace, AccessKind::MsrRead)) Indices.push_back(E.address);
  return Indices;
}

size_t EraseSignals(const std::vector<sim::TraceEntry> &Trace) {
  size_t Count = 0;
  for (const auto &E : Only(Trace, AccessKind::IoWrite, 0x300)) {
    EXPECT_EQ(E.width, 4u);
    EXPECT_EQ(E.value, 0x1111u);
    ++Count;
  }
  return Count;
}

// The ideal part's lines for one block rewritten without faults, programmed a page at a time.
std::vector<std::string> RewriteLines(uint64_t Block) {
  std::vector<std::string> Lines = {IdealFlashPart::describe({IdealFlashPart::Kind::UnprotectBlock, Block}),
                                    IdealFlashPart::describe({IdealFlashPart::Kind::EraseBlock, Block}),
                                    IdealFlashPart::describe({IdealFlashPart::Kind::CheckBlank, Block, 4096})};
  for (uint64_t Page = 0; Page < 16; ++Page) {
    Lines.push_back(IdealFlashPart::describe(
        {IdealFlashPart::Kind::ProgramBytes, Block + Page * 256, static_cast<uint32_t>(4096 - Page * 256), 256}));
  }
  Lines.push_back(IdealFlashPart::describe({IdealFlashPart::Kind::CheckWritten, Block, 4096}));
  Lines.push_back(IdealFlashPart::describe({IdealFlashPart::Kind::ProtectBlock, Block}));
  return Lines;
}

TEST(WriteWindow, BiosControlIsSetUnlessLockedOnAProtectedUpdateProcessor) {
  constexpr uint64_t Bit35 = 1ULL << 35;
  struct Case {
    const char *What;
    uint8_t Control, High;  // 0xDC and 0xDD at reset
    uint64_t Msr0xCE, Msr0x110;
    std::vector<uint64_t> Msrs;  // read by Begin and End together
    std::vector<ConfigWrite> Writes;
    uint8_t ControlAfter, HighAfter;
  } Cases[] = {
      {"lock clear: no capability test",
       0x00,
       0x00,
       Bit35,
       0x2,
       {},
       {{BiosControlWord, 0xCFD, 0x01}, {BiosControlWord, 0xCFC, 0x01}, {BiosControlWord, 0xCFC, 0x00}},
       0x00,
       0x01},
      {"lock set, capability present: left alone",
       0x02,
       0x00,
       Bit35,
       0x2,
       {0xCE, 0x110, 0xCE, 0x110},
       {},
       0x02,
       0x00},
      {"lock set, protected-update MSR absent",
       0x02,
       0x00,
       0,
       0x2,
       {0xCE, 0xCE},
       {{BiosControlWord, 0xCFD, 0x01}, {BiosControlWord, 0xCFC, 0x03}, {BiosControlWord, 0xCFC, 0x02}},
       0x02,
       0x01},
      {"lock set, capability bit clear",
       0x02,
       0x00,
       Bit35,
       0x0,
       {0xCE, 0x110, 0xCE, 0x110},
       {{BiosControlWord, 0xCFD, 0x01}, {BiosControlWord, 0xCFC, 0x03}, {BiosControlWord, 0xCFC, 0x02}},
       0x02,
       0x01},
      // End takes back only the write enable: every other bit of 0xDC, and 0xDD, stay.
      {"other bits kept",
       0xA4,
       0x40,
       0,
       0,
       {},
       {{BiosControlWord, 0xCFD, 0x41}, {BiosControlWord, 0xCFC, 0xA5}, {BiosControlWord, 0xCFC, 0xA4}},
       0xA4,
       0x41},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Cfg = Config();
    Cfg.BiosControl = C.Control;
    Cfg.BiosControlHigh = C.High;
    Cfg.Msrs = {{0xCE, C.Msr0xCE}, {0x110, C.Msr0x110}};
    sim::Board Board(Cfg);
    IdealFlashPart Part(Board.Flash());
    uint8_t ControlAfter = 0, HighAfter = 0;
    sim::BootReport Report = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) {
          Function<VoidFn>(Image, "BeginFlashWrites")();
          Function<VoidFn>(Image, "EndFlashWrites")();
          ControlAfter = Function<Read8Fn>(Image, "PciConfigRead8")(0xFD0DC);
          HighAfter = Function<Read8Fn>(Image, "PciConfigRead8")(0xFD0DD);
        },
        [&](sim::DriverImage &Image, sim::Firmware &) { ASSERT_TRUE(Part.install(Image)); });
    ASSERT_TRUE(Clean(Report));
    std::vector<sim::TraceEntry> Trace = Calls(Report);
    EXPECT_EQ(MsrReads(Trace), C.Msrs) << Text(Trace);
    EXPECT_EQ(ConfigWrites(Trace), C.Writes) << Text(Trace);
    EXPECT_EQ(ControlAfter, C.ControlAfter);
    EXPECT_EQ(HighAfter, C.HighAfter);
    EXPECT_EQ(Lines(Part.operations()),
              (std::vector<std::string>{"enable device writes", "disable device writes"}));
  }
}

// A rewrite of Blocks blocks from BlockA with the ideal part and the given faults.
struct Rewrite {
  EFI_STATUS Status = EFI_SUCCESS;
  sim::BootReport Report;
  std::vector<sim::TraceEntry> Trace;
  std::vector<IdealFlashPart::Operation> Operations;
  std::vector<uint8_t> Flash;
};

Rewrite RunRewrite(const std::vector<uint8_t> &Image, uint64_t Length,
                   const std::function<void(IdealFlashPart::Faults &)> &Faults = {},
                   const std::vector<uint8_t> &Old = {}) {
  sim::Board Board(Config());
  if (!Old.empty()) Put(Board.Flash(), BlockA, Old);
  IdealFlashPart Part(Board.Flash());
  if (Faults) Faults(Part.faults());
  Rewrite R;
  R.Report = Boot(
      Board,
      [&](sim::DriverImage &Img, sim::Firmware &) {
        R.Status = Function<RewriteBlocksFn>(Img, "RewriteBlocks")(Image.data(), BlockA, Length);
      },
      [&](sim::DriverImage &Img, sim::Firmware &) { ASSERT_TRUE(Part.install(Img)); });
  EXPECT_TRUE(Clean(R.Report));
  R.Trace = Calls(R.Report);
  R.Operations = Part.operations();
  R.Flash = Board.Flash();
  return R;
}

TEST(RewriteBlocks, ErasesProgramsAndVerifiesEachWholeBlockInAddressOrder) {
  const std::vector<uint8_t> Old = Pattern(3 * 4096, 0x11);
  const std::vector<uint8_t> New = Pattern(3 * 4096, 0x5C);
  struct Case {
    uint64_t Length;
    size_t Blocks;
  } Cases[] = {{8192, 2}, {4096 + 100, 1}, {4096, 1}};
  for (const Case &C : Cases) {
    SCOPED_TRACE("length " + std::to_string(C.Length));
    Rewrite R = RunRewrite(New, C.Length, {}, Old);
    EXPECT_EQ(R.Status, EFI_SUCCESS);

    std::vector<std::string> Expected = {"enable device writes"};
    for (size_t B = 0; B < C.Blocks; ++B) {
      for (const std::string &Line : RewriteLines(BlockA + 4096 * B)) Expected.push_back(Line);
    }
    Expected.push_back("disable device writes");
    EXPECT_EQ(Lines(R.Operations), Expected);

    const size_t Written = 4096 * C.Blocks;
    EXPECT_EQ(At(R.Flash, BlockA, Written), std::vector<uint8_t>(New.begin(), New.begin() + Written));
    EXPECT_EQ(At(R.Flash, BlockA + Written, 4096),
              std::vector<uint8_t>(Old.begin() + Written, Old.begin() + Written + 4096))
        << "the block after the last whole one is untouched";
    EXPECT_EQ(EraseSignals(R.Trace), 0u);
  }
}

TEST(RewriteBlocks, ReportsABlockThatDidNotVerifyAfterWritingTheRest) {
  const std::vector<uint8_t> Old = Pattern(2 * 4096, 0x11);
  const std::vector<uint8_t> New = Pattern(2 * 4096, 0x5C);
  using Faults = IdealFlashPart::Faults;
  struct Case {
    const char *What;
    std::function<void(Faults &)> Inject;
    EFI_STATUS Status;
    size_t Signals;      // 0x1111 on port 0x300
    size_t BlankChecks;  // over both blocks
    size_t Comparisons;
    bool SecondBlockWritten;
  } Cases[] = {
      {"blank check passes on the third try", [](Faults &F) { F.blankChecksFailing = 2; }, EFI_SUCCESS, 0, 4, 2,
       true},
      {"blank check never passes", [](Faults &F) { F.blankChecksFailing = 3; }, EFI_DEVICE_ERROR, 1, 4, 2, true},
      {"erase of the first block does not take", [](Faults &F) { F.erasesThatDoNotTake = {BlockA}; },
       EFI_DEVICE_ERROR, 1, 4, 4, true},
      {"comparison passes on the third try", [](Faults &F) { F.comparisonsFailing = 2; }, EFI_SUCCESS, 0, 2, 4,
       true},
      {"a byte that will not program",
       [](Faults &F) {
         F.stuckBits = {{BlockA + 17, 0xFF}};
       },
       EFI_DEVICE_ERROR, 0, 2, 4, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Rewrite R = RunRewrite(New, 8192, C.Inject, Old);
    EXPECT_EQ(R.Status, C.Status) << sim::StatusText(R.Status);
    EXPECT_EQ(EraseSignals(R.Trace), C.Signals);

    size_t Erases = 0, Blank = 0, Compared = 0, Protects = 0;
    for (const auto &Op : R.Operations) {
      Erases += Op.kind == IdealFlashPart::Kind::EraseBlock;
      Blank += Op.kind == IdealFlashPart::Kind::CheckBlank;
      Compared += Op.kind == IdealFlashPart::Kind::CheckWritten;
      Protects += Op.kind == IdealFlashPart::Kind::ProtectBlock;
    }
    EXPECT_EQ(Erases, 2u) << "each block is erased once, whatever its checks say";
    EXPECT_EQ(Blank, C.BlankChecks);
    EXPECT_EQ(Compared, C.Comparisons);
    EXPECT_EQ(Protects, 2u);
    EXPECT_EQ(R.Operations.back().kind, IdealFlashPart::Kind::DisableDeviceWrites);
    EXPECT_EQ(At(R.Flash, BlockB, 4096) == std::vector<uint8_t>(New.begin() + 4096, New.end()),
              C.SecondBlockWritten);
  }
}

TEST(RewriteBlocks, WithoutAnyPartHandlesTheRegisterAndReportsFailure) {
  // The shipped image on a board where no identifier answers.
  sim::Board Board(Config());
  const std::vector<uint8_t> New = Pattern(4096, 0x5C);
  EFI_STATUS Status = EFI_SUCCESS;
  sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    Status = Function<RewriteBlocksFn>(Image, "RewriteBlocks")(New.data(), BlockA, 4096);
  });
  ASSERT_TRUE(Clean(Report));
  std::vector<sim::TraceEntry> Trace = Calls(Report);
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(EraseSignals(Trace), 1u);
  EXPECT_EQ(ConfigWrites(Trace),
            (std::vector<ConfigWrite>{
                {BiosControlWord, 0xCFD, 0x01}, {BiosControlWord, 0xCFC, 0x01}, {BiosControlWord, 0xCFC, 0x00}}));
  // The parallel identifiers send their command cycles to the window and the SPI identifiers ask
  // the controller, which has no part to answer; no write reaches anything else.
  for (const sim::TraceEntry &E : Only(Trace, AccessKind::MemWrite)) {
    EXPECT_TRUE((E.address >= 0xFE010000ULL && E.address < 0xFE011000ULL) || E.address >= WindowBase)
        << sim::formatTraceEntry(E);
  }
  EXPECT_EQ(At(Board.Flash(), BlockA, 4096), std::vector<uint8_t>(4096, 0xFF));
}

struct InPlace {
  EFI_STATUS Status = EFI_SUCCESS;
  sim::BootReport Report;
  std::vector<sim::TraceEntry> Trace;
  std::vector<std::string> Lines;
  std::vector<uint8_t> Flash;
  uint8_t ControlAfter = 0xEE;
};

InPlace RunInPlace(uint64_t Address, const std::vector<uint8_t> &Bytes, uint64_t First, uint64_t Last,
                   const std::function<void(IdealFlashPart::Faults &)> &Faults = {}) {
  sim::Board Board(Config());
  IdealFlashPart Part(Board.Flash());
  if (Faults) Faults(Part.faults());
  InPlace R;
  R.Report = Boot(
      Board,
      [&](sim::DriverImage &Img, sim::Firmware &) {
        R.Status = Function<WriteInPlaceFn>(Img, "WriteInPlace")(Bytes.data(), Address,
                                                                 static_cast<UINT32>(Bytes.size()), First, Last);
        R.ControlAfter = Function<Read8Fn>(Img, "PciConfigRead8")(0xFD0DC);
      },
      Part.installer());
  EXPECT_TRUE(Clean(R.Report));
  R.Trace = Calls(R.Report);
  R.Lines = Lines(Part.operations());
  R.Flash = Board.Flash();
  return R;
}

TEST(WriteInPlace, ProgramsWithoutErasingBetweenUnprotectAndProtectOfEachBlock) {
  const std::vector<uint8_t> Record = {0x07, 0x9A, 0x01, 0, 0, 0, 0, 0};
  struct Case {
    const char *What;
    uint64_t Address, First, Last;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"inside one block",
       BlockB + 0x10,
       BlockB,
       BlockB,
       {"enable device writes", "unprotect 0xFFA52000", "program 0xFFA52010 +8 (of 8)",
        "check written 0xFFA52010 +8: passed", "protect 0xFFA52000", "disable device writes"}},
      // The page boundary at the block boundary splits the program in two calls.
      {"across a block boundary",
       BlockB + 0xFFC,
       BlockB,
       BlockB + 0x1000,
       {"enable device writes", "unprotect 0xFFA52000", "unprotect 0xFFA53000", "program 0xFFA52FFC +4 (of 8)",
        "program 0xFFA53000 +4 (of 4)", "check written 0xFFA52FFC +8: passed", "protect 0xFFA52000",
        "protect 0xFFA53000", "disable device writes"}},
      {"first block above the last",
       BlockB + 0x10,
       BlockB + 0x1000,
       BlockB,
       {"enable device writes", "program 0xFFA52010 +8 (of 8)", "check written 0xFFA52010 +8: passed",
        "disable device writes"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    InPlace R = RunInPlace(C.Address, Record, C.First, C.Last);
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Lines, C.Lines);
    EXPECT_EQ(At(R.Flash, C.Address, 8), Record);
    EXPECT_EQ(At(R.Flash, C.Address - 1, 1), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(At(R.Flash, C.Address + 8, 1), std::vector<uint8_t>{0xFF});
  }
}

TEST(WriteInPlace, ComparisonThatFailsThreeTimesIsADeviceErrorAfterTheWindowCloses) {
  const std::vector<uint8_t> Record = {0x07, 0x9A, 0x01, 0, 0, 0, 0, 0};
  using Faults = IdealFlashPart::Faults;
  struct Case {
    const char *What;
    std::function<void(Faults &)> Inject;
    EFI_STATUS Status;
    size_t Comparisons;
  } Cases[] = {
      {"three failed comparisons", [](Faults &F) { F.comparisonsFailing = 3; }, EFI_DEVICE_ERROR, 3},
      {"two failed comparisons", [](Faults &F) { F.comparisonsFailing = 2; }, EFI_SUCCESS, 3},
      {"a bit that will not program",
       [](Faults &F) {
         F.stuckBits = {{BlockB + 0x12, 0x80}};
       },
       EFI_DEVICE_ERROR, 3},
      // A part that breaks its contract and handles no byte ends programming instead of the
      // loop spinning; the comparison finds the record missing.
      {"a program call that handles nothing", [](Faults &F) { F.programCallsWithoutProgress = 1; },
       EFI_DEVICE_ERROR, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    InPlace R = RunInPlace(BlockB + 0x10, Record, BlockB, BlockB, C.Inject);
    EXPECT_EQ(R.Status, C.Status) << sim::StatusText(R.Status);
    EXPECT_EQ(std::count_if(R.Lines.begin(), R.Lines.end(),
                            [](const std::string &L) { return L.rfind("check written", 0) == 0; }),
              static_cast<ptrdiff_t>(C.Comparisons));
    EXPECT_EQ(std::count(R.Lines.begin(), R.Lines.end(), "erase 0xFFA52000"), 0);
    // Protection restored and the window closed before the status comes back.
    ASSERT_GE(R.Lines.size(), 2u);
    EXPECT_EQ(R.Lines[R.Lines.size() - 2], "protect 0xFFA52000");
    EXPECT_EQ(R.Lines.back(), "disable device writes");
    EXPECT_EQ(ConfigWrites(R.Trace).back(), (ConfigWrite{BiosControlWord, 0xCFC, 0x00}));
    EXPECT_EQ(R.ControlAfter & 1, 0);
  }
}

}  // namespace
