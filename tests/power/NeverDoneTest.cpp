// A parallel part that never finishes an erase or program, during a record rewrite: the S29GL
// stays busy. Every wait of the driver ends, and once a program's wait has run out the
// driver gives up the rest of that request instead of waiting again for every byte of it (the
// put-back of a 128 KiB sector would otherwise wait some 225 billion reads). The boot ends
// without the watchdog and changes no byte. While the part is
// busy every read of the window returns its status, so the firmware finds no logo file either.
// (An AMD-style byte part's toggle wait is 0x3000000 passes and the P30's rewrite of two blocks
// more than a hundred million accesses, longer than a scenario should take; the SPI controller that never finishes
// and the SPI part that stays busy are booted by the SPI progress scenarios.)
#include "PowerScenario.h"

namespace {

using namespace powertest;

TEST(NeverDone, ARewriteOnAParallelPartThatStaysBusyEndsTheBootAndChangesNothing) {
  struct Case {
    const char *What;
    const char *Chip;
    void (*Set)(sim::BoardConfig &);
  } Cases[] = {
      {"S29GL stays busy", "S29GL256P",
       [](sim::BoardConfig &C) { C.Parallel->Fault = sim::ParallelFault::StaysBusy; }},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    sim::BoardConfig Config = RewriteBoard(K.Chip);
    K.Set(Config);
    // The put-back waits once for every 4 KiB block of the sector.
    Config.AccessBudget = 100000000;
    sim::Board Board(Config);
    const std::vector<uint8_t> Before = Board.Device();
    for (int Boot = 0; Boot < 1; ++Boot) {
      sim::BootReport R = Board.Boot();
      EXPECT_TRUE(Clean(R)) << "boot " << Boot + 1 << (R.Faults.empty() ? "" : R.Faults[0]);
      EXPECT_TRUE(Board.Device() == Before) << "boot " << Boot + 1 << " changed the flash";
      EXPECT_FALSE(RecordMatches(Board.Flash()));
    }
  }
}

}  // namespace
