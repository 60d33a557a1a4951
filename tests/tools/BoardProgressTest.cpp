// The board's account of a long boot for the boot command's progress line: the hardware accesses so far, told to
// an optional callback, without changing the boot.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "image/FlashImage.h"
#include "sim/board/Board.h"

namespace {

// A boot that runs its flash waits out: the SPI controller never ends a cycle, and the watchdog stops the driver
// after two million accesses.
sim::BoardConfig longBoot() {
  sim::BoardConfig C;
  C.Flash = image::buildDefaultFlashImage();
  sim::SpiBoardConfig Spi;
  Spi.ControllerNeverDone = true;
  C.Spi = Spi;
  C.AccessBudget = 2000000;
  return C;
}

TEST(BoardAccessProgress, LongBootReportsEveryStepOfAccessesAndBootsTheSame) {
  sim::Board Quiet(longBoot());
  const sim::BootReport Without = Quiet.Boot();

  sim::BoardConfig C = longBoot();
  std::vector<std::pair<uint64_t, uint64_t>> Calls;
  C.AccessProgress = [&](uint64_t Accesses, uint64_t Budget) { Calls.emplace_back(Accesses, Budget); };
  sim::Board Watched(C);
  const sim::BootReport With = Watched.Boot();

  // One call per step up to the watchdog's stop, each with the budget.
  ASSERT_EQ(Calls.size(), C.AccessBudget / sim::AccessProgressStep);
  for (size_t I = 0; I < Calls.size(); ++I) {
    EXPECT_EQ(Calls[I], std::make_pair((I + 1) * sim::AccessProgressStep, C.AccessBudget)) << "call " << I;
  }
  // The same boot: the watchdog's stop, the trace and what the consumer got.
  EXPECT_EQ(With.Faults, Without.Faults);
  ASSERT_FALSE(With.Faults.empty());
  EXPECT_EQ(With.Trace.size(), Without.Trace.size());
  EXPECT_EQ(With.EntryStatus, Without.EntryStatus);
  ASSERT_EQ(With.Instances.size(), Without.Instances.size());
  for (size_t I = 0; I < With.Instances.size(); ++I) {
    ASSERT_EQ(With.Instances[I].Calls.size(), Without.Instances[I].Calls.size());
    for (size_t K = 0; K < With.Instances[I].Calls.size(); ++K) {
      EXPECT_EQ(With.Instances[I].Calls[K].Status, Without.Instances[I].Calls[K].Status);
      EXPECT_EQ(With.Instances[I].Calls[K].Image, Without.Instances[I].Calls[K].Image);
    }
  }
  EXPECT_EQ(Watched.Flash(), Quiet.Flash());
}

// A short boot stays below the first step and is never reported.
TEST(BoardAccessProgress, ShortBootIsNotReported) {
  sim::BoardConfig C;
  C.Flash = image::buildDefaultFlashImage();
  size_t Calls = 0;
  C.AccessProgress = [&](uint64_t, uint64_t) { ++Calls; };
  sim::Board Board(C);
  EXPECT_TRUE(Board.Boot().Clean());
  EXPECT_EQ(Calls, 0u);
}

}  // namespace
