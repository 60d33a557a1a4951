#include "FlashScenario.h"

#include <algorithm>

#include "platform/Platform.h"

namespace flashtest {

const char *const TestPartImage = BOOTLOGO_TESTPART_IMAGE;
const char *const FilterImage = BOOTLOGO_FILTER_IMAGE;
const char *const TwoPartsImage = BOOTLOGO_TWOPARTS_IMAGE;

namespace {

constexpr uint8_t MarkerBegin = 0x5A;
constexpr uint8_t MarkerEnd = 0xA5;

bool IsMarker(const sim::TraceEntry &E, uint8_t Value) {
  return E.kind == sim::AccessKind::IoWrite && E.address == MarkerPort && E.width == 1 && E.value == Value;
}

}  // namespace

sim::BoardConfig Config(const std::string &DriverPath) {
  sim::BoardConfig C;
  C.Flash.assign(WindowSize, 0xFF);
  C.DriverPath = DriverPath;
  return C;
}

sim::BootReport Boot(sim::Board &Board, const CallsFn &Body, const CallsFn &Setup) {
  return Board.Boot([&](sim::DriverImage &Image, sim::Firmware &Fw) {
    if (Setup) Setup(Image, Fw);
    auto *Mark = Function<void(UINT16, UINT8)>(Image, "IoWrite8");
    if (Mark == nullptr) return;
    Mark(MarkerPort, MarkerBegin);
    Body(Image, Fw);
    Mark(MarkerPort, MarkerEnd);
  });
}

std::vector<sim::TraceEntry> Calls(const sim::BootReport &Report) {
  auto Begin = std::find_if(Report.Trace.begin(), Report.Trace.end(),
                            [](const sim::TraceEntry &E) { return IsMarker(E, MarkerBegin); });
  auto End =
      std::find_if(Begin, Report.Trace.end(), [](const sim::TraceEntry &E) { return IsMarker(E, MarkerEnd); });
  if (Begin == Report.Trace.end() || End == Report.Trace.end()) {
    ADD_FAILURE() << "the trace has no markers around the scenario's calls";
    return {};
  }
  return {Begin + 1, End};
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
