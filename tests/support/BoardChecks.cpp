/*
 * Judges a finished boot from its report and brackets driver calls so that they can be found in
 * its trace. BootBetweenMarkers writes two port values around the calls through the driver's own
 * IoWrite8, and BetweenMarkers later searches the trace for those same writes.
 */
#include "BoardChecks.h"

#include <algorithm>

namespace checks {

::testing::AssertionResult Clean(const sim::BootReport &Report) {
  // The first problem found decides the message, starting with a failed load.
  if (!Report.LoadError.empty()) return ::testing::AssertionFailure() << Report.LoadError;
  if (!Report.Faults.empty()) return ::testing::AssertionFailure() << "fault: " << Report.Faults.front();
  if (!Report.Pool.clean()) {
    auto Failure = ::testing::AssertionFailure() << "pool audit: " << Report.Pool.liveBuffers << " live buffers";
    for (const std::string &Error : Report.Pool.errors) Failure << "; " << Error;
    return Failure;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult OnlyFlashWindowReads(const sim::BootReport &Report) {
  for (const sim::TraceEntry &E : Report.Trace) {
    bool Memory = E.kind == sim::AccessKind::MemRead || E.kind == sim::AccessKind::MemWrite;
    if (!Memory) continue;
    // Window writes are flash command cycles (the parallel-part probes send them).
    bool Window = E.address >= 0xFFA00000ULL && E.address + E.width <= 0x100000000ULL;
    bool SpiRegisters = E.address >= 0xFE010000ULL && E.address + E.width <= 0xFE011000ULL;
    bool TopSwap = E.kind == sim::AccessKind::MemRead && E.address == 0xFDC33414ULL;
    if (!Window && !SpiRegisters && !TopSwap) {
      return ::testing::AssertionFailure()
             << "access outside the flash window and the chipset's registers: " << sim::formatTraceEntry(E);
    }
  }
  return ::testing::AssertionSuccess();
}

// Matches the start address only; a wider access that begins lower and covers the address is not
// counted.
size_t Accesses(const sim::BootReport &Report, sim::AccessKind Kind, uint64_t Address) {
  return static_cast<size_t>(std::count_if(Report.Trace.begin(), Report.Trace.end(), [&](const sim::TraceEntry &E) {
    return E.kind == Kind && E.address == Address;
  }));
}

namespace {

constexpr uint8_t MarkerBegin = 0x5A;
constexpr uint8_t MarkerEnd = 0xA5;

bool IsMarker(const sim::TraceEntry &E, uint8_t Value) {
  return E.kind == sim::AccessKind::IoWrite && E.address == MarkerPort && E.width == 1 && E.value == Value;
}

}  // namespace

sim::BootReport BootBetweenMarkers(sim::Board &Board, const CallsFn &Calls, const CallsFn &Setup) {
  return Board.Boot([&](sim::DriverImage &Image, sim::Firmware &Fw) {
    // Setup runs ahead of the first marker, so its accesses stay out of the range.
    if (Setup) Setup(Image, Fw);
    auto *Mark = Function<void(UINT16, UINT8)>(Image, "IoWrite8");
    if (Mark == nullptr) return;
    Mark(MarkerPort, MarkerBegin);
    Calls(Image, Fw);
    Mark(MarkerPort, MarkerEnd);
  });
}

std::optional<std::pair<size_t, size_t>> BetweenMarkers(const std::vector<sim::TraceEntry> &Trace) {
  auto Begin =
      std::find_if(Trace.begin(), Trace.end(), [](const sim::TraceEntry &E) { return IsMarker(E, MarkerBegin); });
  // The search starts at the begin marker, so an earlier end value is ignored; without a begin
  // marker it covers nothing and also yields the trace's end.
  auto End = std::find_if(Begin, Trace.end(), [](const sim::TraceEntry &E) { return IsMarker(E, MarkerEnd); });
  if (Begin == Trace.end() || End == Trace.end()) {
    ADD_FAILURE() << "the trace has no markers around the scenario's calls";
    return std::nullopt;
  }
  // The + 1 steps over the begin marker. Adjacent markers give two equal indexes, an empty range.
  return std::make_pair(static_cast<size_t>(Begin - Trace.begin()) + 1, static_cast<size_t>(End - Trace.begin()));
}

}  // namespace checks
