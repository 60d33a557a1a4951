// A reduced reliability run: power cuts spread across a whole record rewrite, each followed by
// boots on what the flash holds, on a part with a 4 KiB erase and on one whose sector is
// 128 KiB.
#include <algorithm>

#include "PowerScenario.h"

namespace {

using namespace powertest;

TEST(ReliabilityRun, SpreadsTheCutsOverTheRewriteWithBothEnds) {
  EXPECT_EQ(sim::spreadCuts(10, 14, 8), (std::vector<uint64_t>{10, 11, 12, 13, 14})) << "every access";
  EXPECT_EQ(sim::spreadCuts(1, 100, 4), (std::vector<uint64_t>{1, 34, 67, 100}));
  EXPECT_TRUE(sim::spreadCuts(5, 4, 10).empty());
}

TEST(ReliabilityRun, EveryCutOnA4KiBPartLeavesABootThatServesALogoAndRewritesTheRecord) {
  sim::PowerCutSettings S;
  S.Board = RewriteBoard("W25Q64", true);
  S.MostCuts = 40;
  S.BootsAfter = 2;
  S.Workers = 4;
  sim::PowerCutReport R = sim::runPowerCuts(S);
  ASSERT_EQ(R.Error, "");
  ASSERT_EQ(R.Cuts.size(), 40u);
  EXPECT_TRUE(R.ReferenceRewritten);
  EXPECT_GT(R.LogoBytesInBlock, 0u);
  size_t LogoHit = 0;
  for (const sim::PowerCutOutcome &O : R.Cuts) {
    SCOPED_TRACE("cut at access " + std::to_string(O.At));
    ExpectBootsOnAndServes(O);
    EXPECT_TRUE(O.Recovered);
    EXPECT_EQ(O.Outside, 0u);
    LogoHit += O.LogoDamaged;
  }
  // The cost the design keeps: a cut while the record's block is erased loses the logo's bytes
  // that share it.
  EXPECT_GT(LogoHit, 0u);
  EXPECT_LT(LogoHit, R.Cuts.size());
}

// The driver keeps the rest of the 128 KiB sector in pool memory while the sector is erased and
// put back: a cut then loses what was not yet put back. Every boot after a cut still completes
// and serves a logo, and the loss never reaches beyond the rest of the sector.
TEST(ReliabilityRun, OnA128KiBSectorACutLosesAtMostTheRestOfTheSectorAndNeverTheBoot) {
  sim::PowerCutSettings S;
  S.Board = RewriteBoard("S29GL256P");
  S.MostCuts = 16;
  S.BootsAfter = 2;
  S.Workers = 4;
  sim::PowerCutReport R = sim::runPowerCuts(S);
  ASSERT_EQ(R.Error, "");
  ASSERT_EQ(R.Cuts.size(), 16u);
  size_t Lost = 0;
  for (const sim::PowerCutOutcome &O : R.Cuts) {
    SCOPED_TRACE("cut at access " + std::to_string(O.At));
    ExpectBootsOnAndServes(O);
    EXPECT_LE(O.Outside, 128u * 1024 - 4096);
    Lost += O.Outside != 0;
  }
  EXPECT_GT(Lost, 0u) << "the loss the report shows";
  EXPECT_TRUE(R.Cuts.front().Recovered && R.Cuts.front().Outside == 0) << "a cut as the rewrite begins";
}

}  // namespace
