/*
 * Sets up a board with an erased flash window, boots it and cuts the recorded bus trace down to
 * what a test wants to compare. The usual path is Config, a sim::Board built from it, Boot, then
 * Calls on the report. The slice from Calls feeds Only, ConfigWrites and Text, which keep trace
 * order and leave their input unchanged. Lines works apart from the trace, on the operations an
 * ideal part recorded.
 */
#include "FlashScenario.h"

#include <algorithm>

#include "platform/Platform.h"

namespace flashtest {

const char *const TestPartImage = BOOTLOGO_TESTPART_IMAGE;
const char *const FilterImage = BOOTLOGO_FILTER_IMAGE;
const char *const TwoPartsImage = BOOTLOGO_TWOPARTS_IMAGE;

sim::BoardConfig Config(const std::string &DriverPath) {
  sim::BoardConfig C;
  C.Flash.assign(WindowSize, 0xFF);
  C.DriverPath = DriverPath;
  return C;
}

sim::BootReport Boot(sim::Board &Board, const CallsFn &Body, const CallsFn &Setup) {
  return checks::BootBetweenMarkers(Board, Body, Setup);
}

std::vector<sim::TraceEntry> Calls(const sim::BootReport &Report) {
  std::optional<std::pair<size_t, size_t>> Range = checks::BetweenMarkers(Report.Trace);
  // Without both markers the slice is empty, so a caller that indexes into it must first know that
  // it holds entries.
  if (!Range) return {};
  return {Report.Trace.begin() + static_cast<ptrdiff_t>(Range->first),
          Report.Trace.begin() + static_cast<ptrdiff_t>(Range->second)};
}

std::vector<sim::TraceEntry> Only(const std::vector<sim::TraceEntry> &Trace, sim::AccessKind Kind) {
  std::vector<sim::TraceEntry> Selected;
  for (const sim::TraceEntry &E : Trace) {
    if (E.kind == Kind) Selected.push_back(E);
  }
  return Selected;
}

std::vector<sim::TraceEntry> Only(const std::vector<sim::TraceEntry> &Trace, sim::AccessKind Kind,
                                  uint64_t Address) {
  std::vector<sim::TraceEntry> Selected;
  for (const sim::TraceEntry &E : Trace) {
    if (E.kind == Kind && E.address == Address) Selected.push_back(E);
  }
  return Selected;
}

std::vector<ConfigWrite> ConfigWrites(const std::vector<sim::TraceEntry> &Trace) {
  std::vector<ConfigWrite> Writes;
  // The latest 32-bit value written to 0xCF8 carries over to each data write that follows, so one
  // address word can serve several pairs. A data write seen before any address word is paired with
  // 0.
  uint32_t Word = 0;
  for (const sim::TraceEntry &E : Trace) {
    if (E.kind != sim::AccessKind::IoWrite) continue;
    if (E.address == 0xCF8 && E.width == 4) {
      Word = static_cast<uint32_t>(E.value);
    } else if (E.address >= 0xCFC && E.address <= 0xCFF && E.width == 1) {
      Writes.push_back({Word, static_cast<uint16_t>(E.address), static_cast<uint8_t>(E.value)});
    }
  }
  return Writes;
}

std::vector<std::string> Lines(const std::vector<sim::IdealFlashPart::Operation> &Operations) {
  std::vector<std::string> Out;
  for (const auto &Op : Operations) Out.push_back(sim::IdealFlashPart::describe(Op));
  return Out;
}

std::string Text(const std::vector<sim::TraceEntry> &Trace) { return sim::formatTrace(Trace); }

}  // namespace flashtest
