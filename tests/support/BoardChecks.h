// What every board scenario checks of a boot, with messages that say what went wrong.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "board/Board.h"

namespace checks {

// A clean boot: the image loaded, no faults, the pool audit clean.
::testing::AssertionResult Clean(const sim::BootReport &Report);

// Every memory access of the driver lies in the flash window 0xFFA00000..4 GiB (reads, and the
// command cycles of a parallel part) or reaches the chipset's registers: the SPI controller's
// block at 0xFE010000 and the top-swap register.
::testing::AssertionResult OnlyFlashWindowReads(const sim::BootReport &Report);

// Count of trace entries of a kind at an address.
size_t Accesses(const sim::BootReport &Report, sim::AccessKind Kind, uint64_t Address);

// A driver function of a loaded image by symbol, as the type it has; null, with a test failure,
// when the image has no such symbol.
template <class Fn>
Fn *Function(sim::DriverImage &Image, const char *Name) {
  auto *F = reinterpret_cast<Fn *>(Image.Symbol(Name));
  if (F == nullptr) ADD_FAILURE() << "the image has no " << Name;
  return F;
}

// A module variable of a loaded image by symbol, as a debugger would reach it.
template <class T>
T &Variable(sim::DriverImage &Image, const char *Name) {
  T *V = Image.Get<T>(Name);
  if (V == nullptr) {
    ADD_FAILURE() << "the image has no " << Name;
    static T None{};
    return None;
  }
  return *V;
}

// The port a scenario writes to around its driver calls, so the trace shows where they begin and
// end: 0x5A before, 0xA5 after.
constexpr uint16_t MarkerPort = 0x84;

// One boot whose AfterEntry runs Setup, then Calls between the two markers.
using CallsFn = std::function<void(sim::DriverImage &, sim::Firmware &)>;
sim::BootReport BootBetweenMarkers(sim::Board &Board, const CallsFn &Calls, const CallsFn &Setup = {});

// The trace entries between the markers as indexes [first, end); none, with a test failure,
// when the markers are missing.
std::optional<std::pair<size_t, size_t>> BetweenMarkers(const std::vector<sim::TraceEntry> &Trace);

}  // namespace checks
