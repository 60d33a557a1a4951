#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/Bus.h"
#include "chipset/PmTimer.h"

namespace sim {
namespace {

class PmTimerTest : public ::testing::Test {
 protected:
  PmTimerTest() : timer(bus.clock()) { bus.claimIo(PmTimer::Port, PmTimer::PortCount, timer, "ACPI PM timer"); }
  // The timer as a read issued at exactly the given virtual time sees it.
  uint32_t readAt(uint64_t timeNs, uint16_t port = PmTimer::Port, unsigned width = 4) {
    bus.clock().advance(timeNs - bus.clock().nowNs());
    return bus.ioIn(port, width);
  }
  Bus bus;
  PmTimer timer;
};

TEST_F(PmTimerTest, CountsVirtualTimeAt3579545HzIn24BitsAndWraps) {
  struct Case {
    uint64_t timeNs;
    uint32_t value;
  };
  const Case cases[] = {
      {0, 0},
      {279, 0},  // one tick is 279.365 ns
      {280, 1},
      {1000, 3},
      {1000000, 3579},
      {1000000000, 3579545},   // one second
      {4686968874, 0xFFFFFF},  // the last count before the first wrap
      {4686968875, 0},
      {4686969875, 3},
      {10000000000000, 0x933890},  // 10^4 s: 35,795,450,000 mod 2^24, past 64-bit ns x Hz
  };
  for (const Case &c : cases) {
    EXPECT_EQ(readAt(c.timeNs), c.value) << c.timeNs << " ns";
    EXPECT_EQ(PmTimer::valueAt(c.timeNs), c.value);
  }
}

TEST_F(PmTimerTest, NarrowReadsGiveTheBytesOfTheValueAndWritesChangeNothing) {
  // 0x369E99 at one second.
  EXPECT_EQ(readAt(1000000000, PmTimer::Port, 1), 0x99u);
  EXPECT_EQ(PmTimer::valueAt(1000000000 + 1000), 0x369E9Cu);
  EXPECT_EQ(readAt(1000001000, PmTimer::Port + 1, 1), 0x9Eu);
  EXPECT_EQ(readAt(1000002000, PmTimer::Port + 2, 1), 0x36u);
  EXPECT_EQ(readAt(1000003000, PmTimer::Port + 3, 1), 0x00u);
  EXPECT_EQ(readAt(1000004000, PmTimer::Port + 2, 2), 0x0036u);
  bus.ioOut(PmTimer::Port, 4, 0);
  EXPECT_EQ(readAt(1000000000 + 10000), PmTimer::valueAt(1000010000));
  EXPECT_THAT(bus.faults(), ::testing::IsEmpty());
}

TEST_F(PmTimerTest, BackToBackReadsSeeThePortCostPass) {
  uint32_t first = bus.ioIn(PmTimer::Port, 4);
  uint32_t second = bus.ioIn(PmTimer::Port, 4);
  uint32_t third = bus.ioIn(PmTimer::Port, 4);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 3u);  // 1 us later: 3.58 ticks
  EXPECT_EQ(third, 7u);
}

}  // namespace
}  // namespace sim
