// Power cuts through a record rewrite that the SMM flash service carries out: the capable SPI
// board behind the lock, where only the service's SMM code erases and programs. The cut counts
// that code's hardware accesses as the boot's, so it falls inside the service's erase and
// program as well as between the driver's calls; the part resolves it by its own clock.
#include <algorithm>

#include "PowerScenario.h"

namespace {

using namespace powertest;

constexpr size_t Block = 4096;

// A cut half way through the SMM code's work for the block erase: the Execute that carries out
// the Erase request is cut short, the part's erase is left part way, the driver's code is gone
// at once, and the boots after it serve a logo and write the record again.
TEST(ProtectedRouteCut, ACutInsideTheServicesEraseLeavesTheBlockPartlyErasedAndTheNextBootsRecover) {
  const sim::BoardConfig Config = RewriteBoard("W25Q64", true, true);
  const RecordPlace R = RecordOf(Config);
  const Reference Ref = ReferenceBoot(Config);
  ASSERT_TRUE(Clean(Ref.Report));
  ASSERT_TRUE(Ref.Report.ProtectedUpdateSelected);

  // The Execute that ran the erase, and the run of SMM accesses it made: the run follows the
  // driver access that precedes the call (the driver makes none while SMM works).
  const auto &Calls = Ref.Report.ProtectionCalls;
  auto Erase = std::find_if(Calls.begin(), Calls.end(), [](const sim::FlashProtectionService::Call &C) {
    return C.member == sim::FlashProtectionService::Member::Erase;
  });
  ASSERT_NE(Erase, Calls.end());
  ASSERT_NE(Erase + 1, Calls.end());
  const size_t EraseCall = static_cast<size_t>(Erase - Calls.begin()) + 1;
  // Each Execute that carried something out made one run, in order; the erase's is the run of
  // the Execute calls before it that reached the flash code, plus one.
  size_t RunIndex = 0;
  for (size_t I = 0; I < EraseCall; ++I)
    RunIndex += Calls[I].member == sim::FlashProtectionService::Member::Execute;
  ASSERT_LT(RunIndex, Ref.Report.SmmRuns.size());
  const sim::BootReport::SmmRun Run = Ref.Report.SmmRuns[RunIndex];
  ASSERT_GT(Run.Count, 100u) << "the erase's status polls";
  const uint64_t FirstOfRun = Ref.Report.boardAccess(Run.After) + 1;

  const AfterCut Mid = CutAndBoot(Config, FirstOfRun + Run.Count / 2);
  ASSERT_TRUE(Mid.CutBoot.PowerCut);
  EXPECT_TRUE(Mid.CutBoot.PowerCutInSmm);
  ASSERT_FALSE(Mid.CutBoot.ProtectionCalls.empty());
  EXPECT_EQ(Mid.CutBoot.ProtectionCalls.back().member, sim::FlashProtectionService::Member::Execute);
  EXPECT_EQ(Mid.CutBoot.ProtectionCalls.back().status, EFI_ABORTED) << "the Execute the power cut short";
  EXPECT_EQ(Mid.CutBoot.ProtectionCalls.size(), EraseCall + 1) << "nothing after it: the driver's code is gone";
  EXPECT_TRUE(Mid.CutBoot.Faults.empty()) << (Mid.CutBoot.Faults.empty() ? "" : Mid.CutBoot.Faults[0]);

  // The cells: only erase-direction changes, some but not all of the block, nothing else.
  size_t Moved = 0;
  bool AllOnes = true;
  for (size_t I = R.Block; I < R.Block + Block; ++I) {
    EXPECT_EQ(Ref.Before[I] & ~Mid.Cut[I], 0) << "a bit cleared at " << I;
    Moved += Ref.Before[I] != Mid.Cut[I];
    AllOnes = AllOnes && Mid.Cut[I] == 0xFF;
  }
  EXPECT_GT(Moved, 0u) << "the erase had started";
  EXPECT_FALSE(AllOnes) << "the erase had not finished";
  EXPECT_TRUE(ChangedOutside(Ref.Before, Mid.Cut, R.Block, Block).empty());

  for (const sim::BootReport &B : Mid.Reports) EXPECT_TRUE(Clean(B));
  EXPECT_TRUE(ServedLogo(Mid.Reports.front()));
  EXPECT_TRUE(RecordMatches(Mid.Windows.back()));
  EXPECT_TRUE(Mid.Devices[0] == Mid.Devices[1]) << "the second boot found nothing to write";
  EXPECT_TRUE(ChangedOutside(Ref.Before, Mid.Devices.back(), R.Block, Block).empty());
}

// Cuts spread over the whole rewrite, the SMM code's accesses among them. On a part with a 4 KiB
// erase nothing outside the block ever changes; on a part that erases only 64 KiB the service
// keeps the rest of the unit in SMRAM while it is erased, so a cut there can lose it, but never
// more than the unit, and no boot after any cut crashes, hangs or goes without a logo.
TEST(ProtectedRouteCut, CutsSpreadThroughTheServicesWorkLeaveBootsThatServeALogoAndRewriteTheRecord) {
  struct Case {
    const char *Chip;
    size_t Cuts;
    uint64_t MostOutside;  // bytes outside the block a cut may lose
  } Cases[] = {
      {"W25Q64", 40, 0},
      {"M25P64", 16, 64 * 1024 - Block},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Chip);
    sim::PowerCutSettings S;
    S.Board = RewriteBoard(C.Chip, true, true);
    S.MostCuts = C.Cuts;
    S.BootsAfter = 2;
    S.Workers = 4;
    sim::PowerCutReport R = sim::runPowerCuts(S);
    ASSERT_EQ(R.Error, "");
    ASSERT_EQ(R.Cuts.size(), C.Cuts);
    EXPECT_TRUE(R.ReferenceRewritten);
    EXPECT_GT(R.SmmAccesses, R.rewriteAccesses() / 2) << "the service's code makes most of the rewrite's accesses";
    size_t InSmm = 0, LogoHit = 0, Lost = 0;
    for (const sim::PowerCutOutcome &O : R.Cuts) {
      SCOPED_TRACE("cut at access " + std::to_string(O.At));
      ExpectBootsOnAndServes(O);
      EXPECT_LE(O.Outside, C.MostOutside);
      if (C.MostOutside == 0) {
        EXPECT_TRUE(O.Recovered);
      }
      InSmm += O.InSmm;
      LogoHit += O.LogoDamaged;
      Lost += O.Outside != 0;
    }
    EXPECT_GT(InSmm, C.Cuts / 2) << "cuts that fell inside the service's work";
    EXPECT_LT(InSmm, C.Cuts) << "and between the driver's own accesses";
    EXPECT_GT(LogoHit, 0u) << "a cut while the block is erased loses the logo's bytes in it";
    EXPECT_EQ(Lost > 0, C.MostOutside > 0);
    EXPECT_TRUE(R.Cuts.front().Recovered && R.Cuts.front().Outside == 0) << "a cut as the rewrite begins";
  }
}

}  // namespace
