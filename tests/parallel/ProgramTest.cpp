// One call of each family's program slot: the word it forms where the part programs 16 bits
// (the byte not asked for keeps what the flash holds), the exact command cycles, how far it
// moves the caller on, and a byte that already holds its value, which costs no cycle at all.
#include <algorithm>

#include "ParallelScenario.h"
#include "flash/FlashPart.h"

namespace {

using namespace partest;

constexpr uint64_t Block = WindowBase + 0x500000;  // inside even the smallest part's top copy

struct Case {
  const char *What;
  const char *Chip;
  bool ByteMode;
  const char *Slot;
  uint64_t Offset;               // from Block
  std::vector<uint8_t> Request;  // the caller's bytes from Offset
  uint32_t Handled;              // by how much *Length goes down
  std::vector<std::string> Writes;
  std::vector<uint8_t> After;  // the four bytes from Block + 0x10 afterwards
};

TEST(ParallelProgram, EachFamilyFormsItsWordAndSendsItsCycles) {
  // Block + 0x10.. holds 11 22 FF FF before each call.
  const std::string U1 = "0xFFF00AAA", U2w = "0xFFF00554", U2b = "0xFFF00555";
  Case Cases[] = {
      {"S29GL words: odd address keeps the byte below",
       S29GlWord,
       false,
       "S29GlProgramBytes",
       0x13,
       {0x44},
       1,
       {"w8 0xFFF00000 0xF0", "w16 " + U1 + " 0x00AA", "w16 " + U2w + " 0x0055", "w16 " + U1 + " 0x00A0",
        "w16 0xFFF00012 0x44FF"},
       {0x11, 0x22, 0xFF, 0x44}},
      {"S29GL words: a pair at an even address",
       S29GlWord,
       false,
       "S29GlProgramBytes",
       0x12,
       {0x33, 0x44, 0x55},
       2,
       {"w8 0xFFF00000 0xF0", "w16 " + U1 + " 0x00AA", "w16 " + U2w + " 0x0055", "w16 " + U1 + " 0x00A0",
        "w16 0xFFF00012 0x4433"},
       {0x11, 0x22, 0x33, 0x44}},
      {"S29GL words: one byte left at an even address keeps the byte above",
       S29GlWord,
       false,
       "S29GlProgramBytes",
       0x10,
       {0x01},
       1,
       {"w8 0xFFF00000 0xF0", "w16 " + U1 + " 0x00AA", "w16 " + U2w + " 0x0055", "w16 " + U1 + " 0x00A0",
        "w16 0xFFF00010 0x2201"},
       {0x01, 0x22, 0xFF, 0xFF}},
      {"S29GL words: a byte already holding its value",
       S29GlWord,
       false,
       "S29GlProgramBytes",
       0x10,
       {0x11, 0x00},
       1,
       {},
       {0x11, 0x22, 0xFF, 0xFF}},
      {"S29GL bytes: the byte alone",
       S29GlWord,
       true,
       "S29GlProgramBytes",
       0x12,
       {0x33, 0x44},
       1,
       {"w8 0xFFF00000 0xF0", "w8 " + U1 + " 0xAA", "w8 " + U2b + " 0x55", "w8 " + U1 + " 0xA0",
        "w8 0xFFF00012 0x33"},
       {0x11, 0x22, 0x33, 0xFF}},
      {"P30: odd address keeps the byte below",
       P30Chip,
       false,
       "IntelStyleProgramBytes",
       0x13,
       {0x44},
       1,
       {"w8 0xFFF00012 0xFF", "w8 0xFFF00012 0x50", "w16 0xFFF00012 0x0040", "w16 0xFFF00012 0x44FF",
        "w8 0xFFF00012 0x70", "w8 0xFFF00012 0xFF", "w8 0xFFF00012 0x50"},
       {0x11, 0x22, 0xFF, 0x44}},
      {"P30: a pair at an even address",
       P30Chip,
       false,
       "IntelStyleProgramBytes",
       0x12,
       {0x33, 0x44},
       2,
       {"w8 0xFFF00012 0xFF", "w8 0xFFF00012 0x50", "w16 0xFFF00012 0x0040", "w16 0xFFF00012 0x4433",
        "w8 0xFFF00012 0x70", "w8 0xFFF00012 0xFF", "w8 0xFFF00012 0x50"},
       {0x11, 0x22, 0x33, 0x44}},
      {"P30: one byte left at an even address keeps the byte above",
       P30Chip,
       false,
       "IntelStyleProgramBytes",
       0x10,
       {0x01},
       1,
       {"w8 0xFFF00010 0xFF", "w8 0xFFF00010 0x50", "w16 0xFFF00010 0x0040", "w16 0xFFF00010 0x2201",
        "w8 0xFFF00010 0x70", "w8 0xFFF00010 0xFF", "w8 0xFFF00010 0x50"},
       {0x01, 0x22, 0xFF, 0xFF}},
      {"P30: a byte already holding its value",
       P30Chip,
       false,
       "IntelStyleProgramBytes",
       0x11,
       {0x22, 0x00},
       1,
       {},
       {0x11, 0x22, 0xFF, 0xFF}},
      {"AMD-style: reset, then the byte",
       Sst39Vf,
       false,
       "AmdStyleProgramBytes",
       0x12,
       {0x33, 0x44},
       1,
       {"w8 " + U1 + " 0xAA", "w8 " + U2b + " 0x55", "w8 " + U1 + " 0xF0", "w8 " + U1 + " 0xAA",
        "w8 " + U2b + " 0x55", "w8 " + U1 + " 0xA0", "w8 0xFFF00012 0x33"},
       {0x11, 0x22, 0x33, 0xFF}},
      {"AMD-style: a byte already holding its value",
       M29W160B,
       false,
       "AmdStyleProgramBytes",
       0x11,
       {0x22},
       1,
       {},
       {0x11, 0x22, 0xFF, 0xFF}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = ParallelBoard(C.Chip, C.ByteMode);
    size_t At = Block - WindowBase;
    std::fill(Config.Flash.begin() + static_cast<long>(At), Config.Flash.begin() + static_cast<long>(At) + 0x1000,
              0xFF);
    Config.Flash[At + 0x10] = 0x11;
    Config.Flash[At + 0x11] = 0x22;
    sim::Board Board(Config);
    uint32_t Remaining = static_cast<uint32_t>(C.Request.size());
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) {
          Function<EFI_STATUS(UINT64, const UINT8 *, UINT32 *)>(Image, C.Slot)(Block + C.Offset, C.Request.data(),
                                                                               &Remaining);
        },
        [&](sim::DriverImage &Image, sim::Firmware &) {
          // The write window open, as every caller has it: the part identified (the S29GL cycle
          // width set) and the BIOS write enable on.
          Function<void()>(Image, "BeginFlashWrites")();
        });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_EQ(Remaining, C.Request.size() - C.Handled);
    // The status polls repeat the read-status command; the first and the trailing cycles are
    // the program's own.
    std::vector<std::string> Writes = WindowWrites(M.Calls);
    auto Last = std::unique(Writes.begin(), Writes.end());
    Writes.erase(Last, Writes.end());
    EXPECT_EQ(Writes, C.Writes);
    EXPECT_EQ(std::vector<uint8_t>(Board.Flash().begin() + static_cast<long>(At) + 0x10,
                                   Board.Flash().begin() + static_cast<long>(At) + 0x14),
              C.After);
  }
}

}  // namespace
