/*
 * Turns recorded bus accesses into aligned text, one line per entry. Each line starts with the
 * formatted time; memory, port and MSR accesses then share one layout, while the processor
 * operations have their own because they carry no address.
 */
#include "bus/Trace.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

std::string formatTime(uint64_t timeNs) {
  char text[40];
  // 1350 ns splits into 1 and 350; the zero padding of the remainder keeps 1005 ns as 1.005 rather
  // than 1.5.
  std::snprintf(text, sizeof(text), "%6" PRIu64 ".%03" PRIu64 "us", timeNs / 1000, timeNs % 1000);
  return text;
}

// The digit count is a minimum: a larger value widens the column and is not cut.
static std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*" PRIX64, digits, value);
  return text;
}

static std::string access(const char *kind, const char *direction, const TraceEntry &entry, int addressDigits) {
  // Width counts bytes, so 4 gives "32" in the direction and eight value digits.
  return std::string(kind) + direction + std::to_string(entry.width * 8) + " " + hex(entry.address, addressDigits) +
         " = " + hex(entry.value, static_cast<int>(entry.width) * 2);
}

std::string formatTraceEntry(const TraceEntry &entry) {
  std::string line = formatTime(entry.timeNs) + "  ";
  switch (entry.kind) {
    case AccessKind::MemRead:
      return line + access("mem  ", "rd", entry, 8);
    case AccessKind::MemWrite:
      return line + access("mem  ", "wr", entry, 8);
    case AccessKind::IoRead:
      return line + access("io   ", "rd", entry, 4);
    case AccessKind::IoWrite:
      return line + access("io   ", "wr", entry, 4);
    case AccessKind::MsrRead:
      return line + access("msr  ", "rd", entry, 8);
    case AccessKind::FlagsRead:
      return line + "cpu  flags = " + hex(entry.value, 16);
    case AccessKind::InterruptsOff:
      return line + "cpu  cli";
    case AccessKind::InterruptsOn:
      return line + "cpu  sti";
  }
  // Reached when kind holds none of the enumerators, since each case above returns.
  return line + "?";
}

std::string formatTrace(std::span<const TraceEntry> entries) {
  std::string text;
  for (const TraceEntry &entry : entries) {
    text += formatTraceEntry(entry);
    text += '\n';
  }
  return text;
}

}  // namespace sim
