/*
 * Builds the boards, boots and trace readings that the parallel flash scenarios share. A scenario
 * makes a config, boots it with a stretch of calls between markers, and compares the writes cut
 * from that stretch as text lines. While a Door lives, the driver's memory accesses pass through
 * DoorRead and DoorWrite, which consult the scenario's callbacks and then forward to the saved
 * board functions. That state is file-wide, so doors must not overlap.
 */
#include "ParallelScenario.h"

#include <algorithm>
#include <cstdio>

#include "codec/Compress.h"
#include "door/SimDoorAbi.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace partest {

namespace {

// The door's state: one image at a time.
SimDoorOps *Ops = nullptr;
uint64_t (*RealRead)(void *, uint64_t, unsigned) = nullptr;
void (*RealWrite)(void *, uint64_t, unsigned, uint64_t) = nullptr;
Door::AnswerFn Answer;
Door::RewriteFn Rewrite;

uint64_t DoorRead(void *Board, uint64_t Address, unsigned Width) {
  uint64_t Value = 0;
  // A false answer discards whatever the callback put in Value, and the board is read instead.
  if (Answer && Answer(Address, Width, Value)) return Value;
  return RealRead(Board, Address, Width);
}

void DoorWrite(void *Board, uint64_t Address, unsigned Width, uint64_t Value) {
  // Width and Value go by reference, so the board gets the altered write; the address cannot be
  // changed.
  if (Rewrite) Rewrite(Address, Width, Value);
  RealWrite(Board, Address, Width, Value);
}

}  // namespace

sim::BoardConfig ParallelBoard(const std::string &Chip, bool ByteMode) {
  sim::BoardConfig C;
  C.Flash = image::buildDefaultFlashImage();
  sim::ParallelBoardConfig P;
  P.Chip = Chip;
  P.ByteMode = ByteMode;
  C.Parallel = P;
  return C;
}

size_t WindowSpan(const std::string &Chip) {
  // Matches by prefix, so M29W160ET and M29W160EB both give 2 MiB; an unlisted name gives the
  // whole 6 MiB window.
  if (Chip.rfind("M29W160", 0) == 0) return 0x200000;
  if (Chip.rfind("SST39VF", 0) == 0) return 0x400000;
  return WindowSize;
}

void QuietRecord(sim::BoardConfig &Config) {
  image::Bytes Logo = codec::compress(image::encodeBmp(image::makeGradient(16, 8, {1, 2, 3}, {4, 5, 6}, false)),
                                      codec::Variant::Tiano);
  image::packRomHoleLogo(Config.Flash, Logo, image::RecordMode::RomHole);
}

Marked Boot(sim::Board &Board, const CallsFn &Calls, const CallsFn &Setup) {
  Marked M;
  M.Report = checks::BootBetweenMarkers(Board, Calls, Setup);
  // Without a marker range, Calls stays empty while Report is still filled.
  if (std::optional<std::pair<size_t, size_t>> Range = checks::BetweenMarkers(M.Report.Trace)) {
    M.Calls.assign(M.Report.Trace.begin() + static_cast<ptrdiff_t>(Range->first),
                   M.Report.Trace.begin() + static_cast<ptrdiff_t>(Range->second));
  }
  return M;
}

std::string Line(const sim::TraceEntry &E) {
  char Text[48];
  // Width counts bytes: 2 gives "w16" and four value digits, as in 0x00AA.
  std::snprintf(Text, sizeof Text, "%c%u 0x%08llX 0x%0*llX", E.kind == sim::AccessKind::MemWrite ? 'w' : 'r',
                E.width * 8, static_cast<unsigned long long>(E.address), static_cast<int>(E.width * 2),
                static_cast<unsigned long long>(E.value));
  return Text;
}

std::vector<std::string> WindowWrites(const std::vector<sim::TraceEntry> &Trace) {
  std::vector<std::string> Out;
  for (const auto &E : Trace) {
    // The upper bound is exactly 4 GiB (0x100000000), which needs the 64-bit sum.
    if (E.kind == sim::AccessKind::MemWrite && E.address >= WindowBase && E.address < WindowBase + WindowSize)
      Out.push_back(Line(E));
  }
  return Out;
}

size_t EraseSignals(const sim::BootReport &Report) {
  size_t N = 0;
  for (const auto &E : Report.Trace)
    N += E.kind == sim::AccessKind::IoWrite && E.address == 0x300 && E.value == 0x1111;
  return N;
}

std::vector<size_t> Differences(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B) {
  std::vector<size_t> Out;
  // Only the common length is compared; a longer tail is not reported.
  for (size_t I = 0; I < std::min(A.size(), B.size()); ++I) {
    if (A[I] != B[I]) Out.push_back(I);
  }
  return Out;
}

Door::Door(sim::DriverImage &Image, AnswerFn AnswerWith, RewriteFn RewriteWith) {
  Ops = Image.Get<SimDoorOps>(SIM_DOOR_SYMBOL);
  if (Ops == nullptr) {
    ADD_FAILURE() << "the image has no door";
    return;
  }
  // Save before installing: otherwise DoorRead would forward to itself.
  RealRead = Ops->MemRead;
  RealWrite = Ops->MemWrite;
  Answer = std::move(AnswerWith);
  Rewrite = std::move(RewriteWith);
  Ops->MemRead = DoorRead;
  Ops->MemWrite = DoorWrite;
}

Door::~Door() {
  // Ops is null when the constructor found no door, leaving nothing to restore.
  if (Ops != nullptr) {
    Ops->MemRead = RealRead;
    Ops->MemWrite = RealWrite;
  }
  Ops = nullptr;
  // The callbacks may hold references to a test's locals, so they are dropped with the door.
  Answer = nullptr;
  Rewrite = nullptr;
}

}  // namespace partest
