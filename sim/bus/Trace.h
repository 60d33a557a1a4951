// One line per access the driver makes through the hardware door, in program order, with the
// virtual time at which the access was issued. Tests match the driver's register sequences
// against it; tools print it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

enum class AccessKind { MemRead, MemWrite, IoRead, IoWrite, MsrRead, FlagsRead, InterruptsOff, InterruptsOn };

struct TraceEntry {
  AccessKind kind;
  unsigned width;    // bytes: 1, 2, 4 or 8 (MSR and flags reads are 8, interrupt on/off 0)
  uint64_t address;  // physical address, port number or MSR index; 0 for the processor operations
  uint64_t value;    // the value read or written, masked to the width; interrupt on/off: the new flag
  uint64_t timeNs;   // virtual time when the access was issued

  bool operator==(const TraceEntry &) const = default;
};

// Virtual time in microseconds with nanosecond digits, right-aligned: "     1.350us".
std::string formatTime(uint64_t timeNs);

// One line: time, kind, direction and width in bits, address, value, e.g.
//   "     1.350us  mem  rd32 0xFFA50020 = 0x00040000"
//   "     2.500us  io   wr32 0x0CF8 = 0x8000FDDC"
//   "     3.500us  msr  rd64 0x000000CE = 0x0000000800000000"
//   "     3.600us  cpu  flags = 0x0000000000000202", "     3.610us  cpu  cli"
std::string formatTraceEntry(const TraceEntry &entry);

// The lines of formatTraceEntry, each ending in a newline.
std::string formatTrace(std::span<const TraceEntry> entries);

}  // namespace sim
