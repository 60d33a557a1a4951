// The bounded waits of both command sets, with the status the part shows scripted at the
// polled address: each outcome ends the wait at once, and a part that never finishes ends it
// after exactly the passes the wait allows.
#include <algorithm>

#include "ParallelScenario.h"

namespace {

using namespace partest;

constexpr uint64_t Polled = WindowBase + 0x52010;
constexpr unsigned Passes = 0x30000;

// Reads of the polled address answer Sequence in turn, the last value from then on.
struct Script {
  std::vector<uint8_t> Sequence;
  size_t Reads = 0;
  bool Answer(uint64_t Address, unsigned Width, uint64_t &Value) {
    if (Address != Polled || Width != 1) return false;
    Value = Sequence[std::min(Reads, Sequence.size() - 1)];
    // A toggling tail: alternate the last two values.
    if (Reads >= Sequence.size() && Sequence.size() >= 2)
      Value = Sequence[Sequence.size() - 2 + (Reads - Sequence.size()) % 2];
    ++Reads;
    return true;
  }
};

TEST(ParallelPoll, DataPollWaitEndsOnEachOutcomeOfTheStatusBits) {
  struct Case {
    const char *What;
    uint8_t Data;
    std::vector<uint8_t> Reads;  // the last two alternate for ever
    EFI_STATUS Expected;
    size_t ReadsMade;
  } Cases[] = {
      // DQ7 shows the data, DQ6 and DQ2 steady: done.
      {"done at once", 0x5A, {0x5A, 0x5A, 0x5A}, EFI_SUCCESS, 3},
      {"busy for six passes, then done",
       0xFF,
       {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0xFF, 0xFF, 0xFF},
       EFI_SUCCESS,
       9},
      // DQ7 not yet the data, DQ5 set and DQ6 still toggling: the part gave up.
      {"time limit exceeded while toggling", 0x80, {0x20, 0x60, 0x20}, EFI_TIMEOUT, 3},
      // DQ7 matches, only DQ2 toggles (another sector erasing) and DQ5 set in the first of the
      // pair, DQ6 toggling on the last two reads: the time-limit test runs on the pair's first.
      {"DQ2 toggling with DQ5, then DQ6 toggling", 0x00, {0x00, 0x24, 0x20, 0x40, 0x00}, EFI_TIMEOUT, 5},
      // DQ5 set but DQ6 steady: not a timeout, and never done: the passes run out.
      {"DQ5 set without toggling", 0x80, {0x20, 0x20}, EFI_DEVICE_ERROR, 3 * Passes},
      // DQ6 toggling for ever: busy on every pass.
      {"never done", 0x00, {0x00, 0x40}, EFI_DEVICE_ERROR, 3 * Passes},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = ParallelBoard(S29GlWord);
    Config.AccessBudget = 8000000;
    sim::Board Board(Config);
    EFI_STATUS Status = EFI_SUCCESS;
    Script S{C.Reads};
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image, [&](uint64_t A, unsigned W, uint64_t &V) { return S.Answer(A, W, V); });
      Status = Function<EFI_STATUS(UINT64, UINT8)>(Image, "DataPollWait")(Polled, C.Data);
    });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_EQ(Status, C.Expected);
    EXPECT_EQ(S.Reads, C.ReadsMade);
    EXPECT_TRUE(WindowWrites(M.Calls).empty()) << "a poll only reads";
  }
}

TEST(ParallelPoll, StatusRegisterWaitJudgesOnlyTheReadyAndErrorBits) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Reads;
    EFI_STATUS Expected;
    size_t Polls;
  } Cases[] = {
      {"ready", {0x80}, EFI_SUCCESS, 1},
      {"ready with only bits 0 to 2 set besides", {0x87}, EFI_SUCCESS, 1},
      {"ready with the block-locked bit and the erase error", {0xA2}, EFI_DEVICE_ERROR, 1},
      {"ready with a program error after two busy polls", {0x00, 0x00, 0x90}, EFI_DEVICE_ERROR, 3},
      {"ready with a supply-voltage error", {0x88}, EFI_DEVICE_ERROR, 1},
      {"never ready, whatever else it shows", {0x7F, 0x7F}, EFI_TIMEOUT, Passes},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = ParallelBoard(P30Chip);
    Config.AccessBudget = 40000000;
    sim::Board Board(Config);
    EFI_STATUS Status = EFI_SUCCESS;
    Script S{C.Reads};
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Door D(Image, [&](uint64_t A, unsigned W, uint64_t &V) { return S.Answer(A, W, V); });
      Status = Function<EFI_STATUS(UINT64)>(Image, "StatusRegisterWait")(Polled);
    });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_EQ(Status, C.Expected);
    EXPECT_EQ(S.Reads, C.Polls);
    // Every poll writes the read-status command as a byte at the polled address first.
    std::vector<std::string> Writes = WindowWrites(M.Calls);
    EXPECT_EQ(Writes.size(), C.Polls);
    EXPECT_EQ(std::count(Writes.begin(), Writes.end(), "w8 0xFFA52010 0x70"), static_cast<long>(C.Polls));
  }
}

}  // namespace

namespace {

using namespace partest;

// The same waits on the parts themselves: a word program started by hand, then the family's
// wait, on a part that works, one whose operations fail after their time limit, and one that
// never finishes.
TEST(ParallelPoll, EachWaitReadsThePartsOwnOutcome) {
  constexpr uint64_t Target = WindowBase + 0x500010;
  struct Case {
    const char *What;
    const char *Chip;
    sim::ParallelFault Fault;
    EFI_STATUS Expected;
  } Cases[] = {
      {"S29GL programs", S29GlWord, sim::ParallelFault::None, EFI_SUCCESS},
      {"S29GL exceeds its time limit", S29GlWord, sim::ParallelFault::Fails, EFI_TIMEOUT},
      {"S29GL stays busy", S29GlWord, sim::ParallelFault::StaysBusy, EFI_DEVICE_ERROR},
      {"P30 programs", P30Chip, sim::ParallelFault::None, EFI_SUCCESS},
      {"P30 reports a program error", P30Chip, sim::ParallelFault::Fails, EFI_DEVICE_ERROR},
      {"P30 stays busy", P30Chip, sim::ParallelFault::StaysBusy, EFI_TIMEOUT},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = ParallelBoard(C.Chip);
    QuietRecord(Config);
    Config.Parallel->Fault = C.Fault;
    Config.AccessBudget = 40000000;
    std::fill(Config.Flash.begin() + 0x500000, Config.Flash.begin() + 0x501000, 0xFF);
    sim::Board Board(Config);
    EFI_STATUS Status = EFI_SUCCESS;
    bool Amd = std::string(C.Chip) == S29GlWord;
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) {
          auto *Write16 = Function<void(UINT64, UINT16)>(Image, "MmioWrite16");
          if (Amd) {
            Write16(WindowBase + 0x500AAA, 0xAA);
            Write16(WindowBase + 0x500554, 0x55);
            Write16(WindowBase + 0x500AAA, 0xA0);
            Write16(Target, 0x1234);
            Status = Function<EFI_STATUS(UINT64, UINT8)>(Image, "DataPollWait")(Target, 0x34);
          } else {
            Write16(Target, 0x40);
            Write16(Target, 0x1234);
            Status = Function<EFI_STATUS(UINT64)>(Image, "StatusRegisterWait")(Target);
          }
        },
        [&](sim::DriverImage &Image, sim::Firmware &) { Function<void()>(Image, "BeginFlashWrites")(); });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_EQ(Status, C.Expected);
  }
}

}  // namespace
