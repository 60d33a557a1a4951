/*
 * Checks the text form of bus and processor trace entries against expected lines, first one entry
 * at a time and then as a whole list, where each line ends in a newline.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bus/Trace.h"

namespace sim {
namespace {

TEST(TraceTest, EachEntryIsOneLineOfTimeKindWidthAddressAndValue) {
  using K = AccessKind;
  struct Case {
    TraceEntry entry;
    const char *line;
  };
  // Times are nanoseconds printed as microseconds in ten columns, so 1350 gives 1.350; a longer
  // time widens the line and loses no digits. Values get two hex digits per byte of width: one
  // byte prints 0x5A, eight bytes print sixteen digits.
  const Case cases[] = {
      {{K::MemRead, 4, 0xFFA50020, 0x00040000, 1350}, "     1.350us  mem  rd32 0xFFA50020 = 0x00040000"},
      {{K::MemWrite, 1, 0xFFA52010, 0x5A, 0}, "     0.000us  mem  wr8 0xFFA52010 = 0x5A"},
      {{K::MemRead, 8, 0x7F0012345678, 0x1122334455667788, 12},
       "     0.012us  mem  rd64 0x7F0012345678 = 0x1122334455667788"},
      {{K::IoWrite, 4, 0xCF8, 0x8000FDDC, 2500}, "     2.500us  io   wr32 0x0CF8 = 0x8000FDDC"},
      {{K::IoRead, 1, 0xCFD, 0x00, 3500}, "     3.500us  io   rd8 0x0CFD = 0x00"},
      {{K::IoRead, 2, 0x1808, 0xBEEF, 1234567890123}, "1234567890.123us  io   rd16 0x1808 = 0xBEEF"},
      {{K::MsrRead, 8, 0xCE, 0x800000000, 4000}, "     4.000us  msr  rd64 0x000000CE = 0x0000000800000000"},
      {{K::FlagsRead, 8, 0, 0x202, 4100}, "     4.100us  cpu  flags = 0x0000000000000202"},
      {{K::InterruptsOff, 0, 0, 0, 4110}, "     4.110us  cpu  cli"},
      {{K::InterruptsOn, 0, 0, 1, 4120}, "     4.120us  cpu  sti"},
  };
  std::vector<TraceEntry> entries;
  std::string all;
  for (const Case &c : cases) {
    EXPECT_EQ(formatTraceEntry(c.entry), c.line);
    entries.push_back(c.entry);
    all += std::string(c.line) + "\n";
  }
  EXPECT_EQ(formatTrace(entries), all);
}

}  // namespace
}  // namespace sim
