// Boards for the parallel NOR scenarios: a board with an AMD-style or Intel-style part in the
// flash window (its array the whole window image), driver functions and module variables
// reached by symbol after the entry point, the flash-window accesses a stretch of calls made,
// and a door between the driver and the board that can answer chosen reads itself or change
// one write, for poll outcomes and for a driver that issues one cycle at the wrong width.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BoardChecks.h"
#include "board/Board.h"
#include "uefi/Uefi.h"

namespace partest {

constexpr uint64_t WindowBase = 0xFFA00000;
constexpr size_t WindowSize = 0x600000;

using checks::Function;
using checks::Variable;

// Catalogue rows used by the scenarios.
constexpr const char *S29GlWord = "S29GL256P";  // word mode unless the board straps it for bytes
constexpr const char *P30Chip = "P30-128T";
constexpr const char *Sst39Vf = "SST39VF3201";
constexpr const char *M29W160T = "M29W160ET";
constexpr const char *M29W160B = "M29W160EB";
constexpr const char *Mx29Lv640T = "MX29LV640T";
constexpr const char *Mx29Lv640B = "MX29LV640B";

// The board with the named parallel part in the window, holding the default window image.
sim::BoardConfig ParallelBoard(const std::string &Chip, bool ByteMode = false);

// One boot whose AfterEntry runs Calls between two port markers, after Setup; the trace
// entries between the markers are the calls' own.
using checks::CallsFn;
struct Marked {
  sim::BootReport Report;
  std::vector<sim::TraceEntry> Calls;
};
Marked Boot(sim::Board &Board, const CallsFn &Calls, const CallsFn &Setup = {});

// The flash-window writes of a trace slice as lines "w16 0xFFA00AAA 0x00AA".
std::vector<std::string> WindowWrites(const std::vector<sim::TraceEntry> &Trace);
std::string Line(const sim::TraceEntry &E);

// How much of the window one copy of the part fills: a part smaller than the window shows
// again below its top copy.
size_t WindowSpan(const std::string &Chip);

// Packs a logo whose record matches it: the boot's own logo code then writes nothing.
void QuietRecord(sim::BoardConfig &Config);

// Count of erase-failure signals (0x1111 to port 0x300) in a boot.
size_t EraseSignals(const sim::BootReport &Report);

// Offsets at which two window images differ.
std::vector<size_t> Differences(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B);

// Stands between the loaded image and the board while it lives. A read answered by Answer
// (returning true and setting the value) never reaches the board; Rewrite may change a write's
// width or value before it reaches the board.
class Door {
 public:
  using AnswerFn = std::function<bool(uint64_t Address, unsigned Width, uint64_t &Value)>;
  using RewriteFn = std::function<void(uint64_t Address, unsigned &Width, uint64_t &Value)>;
  Door(sim::DriverImage &Image, AnswerFn Answer, RewriteFn Rewrite = {});
  ~Door();
  Door(const Door &) = delete;
  Door &operator=(const Door &) = delete;
};

using checks::Clean;

}  // namespace partest
