// Boards for the SPI subsystem's scenarios: the SPI board with a catalogue part behind the PCH
// controller, driver functions and module variables reached by symbol after the entry point,
// the controller's cycles a stretch of calls issued, and a stand-in for parts the catalogue
// does not carry: an id answered in place of the part's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoardChecks.h"
#include "board/Board.h"
#include "uefi/Uefi.h"

namespace spitest {

constexpr uint64_t WindowBase = 0xFFA00000;
constexpr size_t WindowSize = 0x600000;
constexpr uint64_t Registers = 0xFE010000;

using checks::Function;
using checks::Variable;

// The SPI board with the named catalogue part, its device built from the default window image
// behind a descriptor; trace on.
sim::BoardConfig SpiBoard(const std::string &Chip = "W25Q64");

// One boot whose AfterEntry runs Calls; Setup runs first. The cycles the controller ran
// during Calls are those from Marks().first to Marks().second of the report's SpiCycles.
using checks::CallsFn;
struct Marked {
  sim::BootReport Report;
  size_t FirstCycle = 0, EndCycle = 0;      // the controller's cycles issued by Calls
  size_t FirstCommand = 0, EndCommand = 0;  // the SPI commands they sent
  size_t FirstTrace = 0, EndTrace = 0;      // the trace entries of Calls
  std::vector<sim::SpiCycle> Cycles() const;
  std::vector<sim::SpiCommand> Commands() const;
  std::vector<sim::TraceEntry> Trace() const;
};
Marked Boot(sim::Board &Board, const CallsFn &Calls, const CallsFn &Setup = {});

// A cycle as a line without its time ("read 64 @0x5A2000", "erase 4 KiB @0x5A2000",
// "read status"), and a list of them, for comparing with an expected list.
std::string What(const sim::SpiCycle &Cycle);
std::vector<std::string> Lines(const std::vector<sim::SpiCycle> &Cycles);

// Identification of a part the catalogue lacks: while installed in a loaded image, the 32-bit
// read of the controller's first data word (which only the JEDEC id read makes) returns Id
// instead of what the part sent; the access itself still reaches the board. SfdpPatch, when
// set, replaces byte Index of the first 64 bytes of SFDP data with Value.
class AnsweredId {
 public:
  AnsweredId(sim::DriverImage &Image, uint32_t Id);
  ~AnsweredId();
  void Set(uint32_t Id);
  static void PatchSfdp(unsigned Index, uint8_t Value);

 private:
  sim::DriverImage &Image_;
};

using checks::Clean;

}  // namespace spitest
