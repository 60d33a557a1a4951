// Boards for the flash core's scenarios: an erased flash window, driver functions called by
// symbol after the entry point, and the slice of the bus trace those calls made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BoardChecks.h"
#include "board/Board.h"
#include "flash/IdealFlashPart.h"

namespace flashtest {

constexpr uint64_t WindowBase = 0xFFA00000;
constexpr size_t WindowSize = 0x600000;

// Test images: the shipped configuration with a test identifier, and one that also filters
// for part id 0x4017 and runs window hooks that write 0xA1, 0xA2 (open) and 0xC1 (close) to
// port 0x80.
extern const char *const TestPartImage;
extern const char *const FilterImage;
// The shipped configuration with two test identifiers after the shipped ones, both able to
// answer (FirstTestPart, SecondTestPart).
extern const char *const TwoPartsImage;
constexpr uint16_t FilterAcceptedId = 0x4017;
constexpr uint16_t HookPort = 0x80;

using checks::MarkerPort;

using checks::Function;
using checks::Variable;

// An erased window, the shipped image, trace on.
sim::BoardConfig Config(const std::string &DriverPath = {});

// One boot whose AfterEntry runs Calls between the two markers, after Setup (outside them).
using checks::CallsFn;
sim::BootReport Boot(sim::Board &Board, const CallsFn &Calls, const CallsFn &Setup = {});

// The trace entries between the markers (empty, with a test failure, when they are missing).
std::vector<sim::TraceEntry> Calls(const sim::BootReport &Report);

// The entries of a trace slice of one kind (and, when given, at one address).
std::vector<sim::TraceEntry> Only(const std::vector<sim::TraceEntry> &Trace, sim::AccessKind Kind);
std::vector<sim::TraceEntry> Only(const std::vector<sim::TraceEntry> &Trace, sim::AccessKind Kind,
                                  uint64_t Address);

// The values written by 8-bit port writes to port 0xCFC-0xCFF after an address word, as
// (address word, value) pairs: the BIOS control writes of a slice.
struct ConfigWrite {
  uint32_t addressWord;
  uint16_t port;
  uint8_t value;
  bool operator==(const ConfigWrite &) const = default;
};
std::vector<ConfigWrite> ConfigWrites(const std::vector<sim::TraceEntry> &Trace);

// The ideal part's operations as lines, for comparing with an expected list.
std::vector<std::string> Lines(const std::vector<sim::IdealFlashPart::Operation> &Operations);

using checks::Clean;

// The trace slice as text, for failure messages.
std::string Text(const std::vector<sim::TraceEntry> &Trace);

}  // namespace flashtest
