// Command cycles at exactly their width, shown by a driver that issues one cycle at the wrong
// width: the door between the image and the board changes the width of one write of the
// S29GL's sequences, as a driver built with the other width there would issue it. The part
// does what a real one does with it (a byte-mode part does not take a 16-bit cycle as a
// command; a word program sent as a byte programs only its low byte), and the trace, compared
// cycle by cycle with the driver's own, shows the wrong width.
#include "ParallelScenario.h"
#include "flash/FlashPart.h"

namespace {

using namespace partest;

constexpr uint64_t Block = WindowBase + 0x500000;

struct Outcome {
  BOOLEAN Identified = FALSE;
  std::vector<std::string> Writes;
  std::vector<uint8_t> Bytes;  // the four bytes from Block + 0x10 afterwards
};

// Identification at the window base, then one program of the pair 0x33 0x44 at Block + 0x12,
// inside an open write window; Changed, when set, is the one write issued Width bytes wide.
Outcome IdentifyAndProgram(bool ByteMode, const std::string &Changed = {}, unsigned NewWidth = 0) {
  sim::BoardConfig Config = ParallelBoard(S29GlWord, ByteMode);
  QuietRecord(Config);
  size_t At = Block - WindowBase;
  std::fill(Config.Flash.begin() + static_cast<long>(At), Config.Flash.begin() + static_cast<long>(At) + 0x1000,
            0xFF);
  sim::Board Board(Config);
  Outcome R;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    bool Done = false;
    Door D(
        Image, [](uint64_t, unsigned, uint64_t &) { return false; },
        [&](uint64_t Address, unsigned &Width, uint64_t &Value) {
          sim::TraceEntry E{sim::AccessKind::MemWrite, Width, Address, Value, 0};
          if (!Done && Line(E) == Changed) {
            Done = true;
            Width = NewWidth;
            Value &= NewWidth == 1 ? 0xFF : 0xFFFF;
          }
        });
    FlashPart *Out = nullptr;
    R.Identified = Function<BOOLEAN(UINT64, FlashPart **)>(Image, "IdentifyS29Gl")(WindowBase, &Out);
    Function<void()>(Image, "BeginFlashWrites")();
    const UINT8 Pair[] = {0x33, 0x44};
    UINT32 Length = 2;
    Function<EFI_STATUS(UINT64, const UINT8 *, UINT32 *)>(Image, "S29GlProgramBytes")(Block + 0x12, Pair, &Length);
  });
  EXPECT_TRUE(Clean(M.Report));
  R.Writes = WindowWrites(M.Calls);
  R.Bytes.assign(Board.Flash().begin() + static_cast<long>(At) + 0x10,
                 Board.Flash().begin() + static_cast<long>(At) + 0x14);
  return R;
}

// The word-mode identification and program as the part needs them, up to the program's data.
const std::vector<std::string> Needed = {
    "w8 0xFFA00000 0xF0",    "w16 0xFFA00AAA 0x00AA", "w16 0xFFA00554 0x0055", "w16 0xFFA00AAA 0x0090",
    "w8 0xFFA00000 0xF0",    "w8 0xFFF00000 0xF0",    "w16 0xFFF00AAA 0x00AA", "w16 0xFFF00554 0x0055",
    "w16 0xFFF00AAA 0x00A0", "w16 0xFFF00012 0x4433",
};

TEST(ParallelWidth, TheDriverIssuesEveryS29GlCycleAtItsWidth) {
  Outcome R = IdentifyAndProgram(false);
  EXPECT_TRUE(R.Identified);
  // The write window's own identification at the window base runs between the two.
  std::vector<std::string> Own;
  for (size_t I = 0; I < R.Writes.size() && Own.size() < Needed.size(); ++I) {
    if (I >= 5 && R.Writes[I].find("0xFFA00") != std::string::npos) continue;
    Own.push_back(R.Writes[I]);
  }
  EXPECT_EQ(Own, Needed);
  EXPECT_EQ(R.Bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0x33, 0x44}));
}

TEST(ParallelWidth, OneCycleAtTheWrongWidthIsCaughtByThePartAndOnTheTrace) {
  struct Case {
    const char *What;
    bool ByteMode;
    std::string Changed;
    unsigned NewWidth;
    bool Identified;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      // A byte-mode part takes no 16-bit write as a command: the autoselect never starts, the
      // id reads are array data, and the part is not identified (the write window's own
      // identification, with the right cycles, finds it afterwards).
      {"the byte-mode autoselect's second unlock cycle as 16 bits",
       true,
       "w8 0xFFA00555 0x55",
       2,
       false,
       {0xFF, 0xFF, 0x33, 0xFF}},
      // A word-mode part programs the byte lane it was given: the high byte is lost.
      {"the word program's data as a byte", false, "w16 0xFFF00012 0x4433", 1, true, {0xFF, 0xFF, 0x33, 0xFF}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Outcome Right = IdentifyAndProgram(C.ByteMode);
    Outcome Wrong = IdentifyAndProgram(C.ByteMode, C.Changed, C.NewWidth);
    EXPECT_EQ(Wrong.Identified, C.Identified);
    EXPECT_NE(Wrong.Writes, Right.Writes) << "the width check catches the changed cycle";
    EXPECT_EQ(Wrong.Bytes, C.Bytes);
    EXPECT_TRUE(Wrong.Identified != Right.Identified || Wrong.Bytes != Right.Bytes) << "the part shows it";
  }
}

}  // namespace
