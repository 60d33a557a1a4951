/*
 * Sets up boards whose stored record is out of step with the ROM-hole logo, boots them, and
 * captures what the boots did to the cells. A traced reference boot turns a moment of virtual time
 * into an access number, and a fresh board built from the same config then loses power at that
 * access. The reference and cut runs each work on their own copy of the config, so the caller's
 * stays unchanged. The other helpers compare device images or search a boot's report.
 */
#include "PowerScenario.h"

#include <algorithm>

#include "codec/Compress.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace powertest {

namespace {

image::Bytes Mark(const char *Text) {
  return codec::compress(image::encodeBmp(image::makeMark(64, 32, Text)), codec::Variant::Tiano);
}

// Noise compresses to about its own size: the tallest picture whose stream fits before the record.
image::Bytes Noise(uint32_t Capacity) {
  auto Stream = [](uint32_t Height) {
    image::Picture P(64, Height);
    // The fixed seed makes the picture, and so the cut points, repeatable.
    uint32_t X = 99;
    for (uint8_t &B : P.Pixels) {
      X = X * 1103515245u + 12345u;
      // The top byte is used because the low bits of this generator repeat after short periods,
      // which would let the noise compress.
      B = static_cast<uint8_t>(X >> 24);
    }
    return codec::compress(image::encodeBmp(P), codec::Variant::Tiano);
  };
  uint32_t Height = 1;
  while (Stream(Height + 1).size() <= Capacity) ++Height;
  return Stream(Height);
}

}  // namespace

sim::BoardConfig RewriteBoard(const std::string &Chip, bool LongLogo, bool ViaSmm) {
  image::Bytes Window = image::buildDefaultFlashImage();
  image::packRomHoleLogo(Window, Mark("ONE"), image::RecordMode::RomHole);
  image::RomHoleView View = image::readRomHole(Window);
  // Keep leaves the record written for ONE beside the new logo, and that mismatch is what makes
  // the first boot rewrite it.
  image::packRomHoleLogo(Window, LongLogo ? Noise(image::logoCapacity(*View.RomHole)) : Mark("TWO"),
                         image::RecordMode::Keep);
  sim::BoardConfig C = sim::recordRewriteBoard(Chip, Window, ViaSmm);
  C.Trace = false;
  return C;
}

uint32_t PartOffset(const sim::BoardConfig &Config, uint64_t WindowAddress) {
  sim::Board B(Config);
  // For an 8 MiB device, window address 0xFFFFF000 lies 0x1000 below 4 GiB and gives 0x7FF000.
  return static_cast<uint32_t>(B.Device().size() - (0x100000000ULL - WindowAddress));
}

RecordPlace RecordOf(const sim::BoardConfig &Config) {
  RecordPlace P;
  P.Address = image::readRomHole(Config.Flash).RecordAddress;
  P.Offset = PartOffset(Config, P.Address);
  P.Block = P.Offset & ~0xFFFu;
  return P;
}

Reference ReferenceBoot(const sim::BoardConfig &Config) {
  sim::BoardConfig C = Config;
  C.Trace = true;
  sim::Board B(C);
  Reference R;
  R.Before = B.Device();
  R.Report = B.Boot();
  R.After = B.Device();
  // AccessAt takes a trace index for an access number, which holds only if no access is missing
  // from the trace.
  EXPECT_EQ(R.Report.Trace.size(), R.Report.Accesses) << "the trace holds every access";
  return R;
}

// The binary search relies on trace times never decreasing. With entries at 10, 20 and 30 ns, time
// 15 finds index 1 and returns access 2; a time past the last entry returns the trace size plus 1.
uint64_t AccessAt(const sim::BootReport &Report, uint64_t TimeNs) {
  auto It = std::lower_bound(Report.Trace.begin(), Report.Trace.end(), TimeNs,
                             [](const sim::TraceEntry &E, uint64_t T) { return E.timeNs < T; });
  return static_cast<uint64_t>(It - Report.Trace.begin()) + 1;
}

AfterCut CutAndBoot(const sim::BoardConfig &Config, uint64_t At, unsigned Boots, uint64_t Seed) {
  sim::BoardConfig C = Config;
  C.PowerCutAt = At;
  C.PowerCutSeed = Seed;
  sim::Board B(C);
  AfterCut Out;
  Out.CutBoot = B.Boot();
  Out.Cut = B.Device();
  // The same board boots on, so the later boots start from the cells the cut left, with the cut
  // itself disarmed.
  B.Config().PowerCutAt.reset();
  for (unsigned I = 0; I < Boots; ++I) {
    Out.Reports.push_back(B.Boot());
    Out.Devices.push_back(B.Device());
    Out.Windows.push_back(B.Flash());
  }
  return Out;
}

bool ServedLogo(const sim::BootReport &Report) {
  for (const sim::BadgingReport &I : Report.Instances) {
    for (const sim::GetImageCall &C : I.Calls) {
      // A successful call that returned an empty image does not count as a logo.
      if (!EFI_ERROR(C.Status) && !C.Image.empty()) return true;
    }
  }
  return false;
}

std::vector<size_t> ChangedOutside(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B, size_t From,
                                   size_t Length) {
  std::vector<size_t> Out;
  for (size_t I = 0; I < std::min(A.size(), B.size()); ++I) {
    if ((I < From || I >= From + Length) && A[I] != B[I]) Out.push_back(I);
  }
  return Out;
}

bool RecordMatches(const std::vector<uint8_t> &Window) { return sim::RecordMatches(Window); }

// Counts from the trace, so the result means something only for a boot run with Config.Trace on,
// which RewriteBoard turns off.
size_t EraseSignals(const sim::BootReport &Report) {
  size_t N = 0;
  for (const auto &E : Report.Trace)
    N += E.kind == sim::AccessKind::IoWrite && E.address == 0x300 && E.value == 0x1111;
  return N;
}

}  // namespace powertest
