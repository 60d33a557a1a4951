/*
 * Drives a RomWindow through a Bus and checks what comes back against the byte vector behind it.
 * The fixture fills the vector with known bytes and claims the address range before each test.
 * Tests then issue reads and writes at absolute addresses and look at the returned values, the
 * bus's faults and trace, and the window's dropped-write count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/Bus.h"
#include "chipset/RomWindow.h"

namespace sim {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr uint64_t WindowBase = 0xFFA00000ULL;
// Base plus size is exactly 4 GiB, so the array's last byte answers at 0xFFFFFFFF.
constexpr uint64_t WindowSize = 0x600000ULL;

class RomWindowTest : public ::testing::Test {
 protected:
  RomWindowTest() : flash(WindowSize, 0xFF), window(flash) {
    for (size_t i = 0; i < 16; ++i) flash[0x50000 + i] = static_cast<uint8_t>(0x10 + i);
    flash[WindowSize - 4] = 0xA1;
    flash[WindowSize - 3] = 0xB2;
    flash[WindowSize - 2] = 0xC3;
    flash[WindowSize - 1] = 0xD4;
    bus.claimMemory(WindowBase, WindowSize, window, "flash window");
  }
  Bus bus;
  // Must stay declared before window, which is constructed from it.
  std::vector<uint8_t> flash;
  RomWindow window;
};

TEST_F(RomWindowTest, ReadsAreLittleEndianAtTheAccessWidth) {
  struct Case {
    uint64_t address;
    unsigned width;
    uint64_t value;
  };
  // Unaligned reads count too: 0xFFA50003 is offset 0x50003, where bytes 13 14 15 16 give
  // 0x16151413.
  const Case cases[] = {
      {0xFFA50000, 1, 0x10},       {0xFFA50001, 2, 0x1211},     {0xFFA50003, 4, 0x16151413},
      {0xFFA50000, 4, 0x13121110}, {0xFFFFFFFC, 4, 0xD4C3B2A1}, {0xFFFFFFFF, 1, 0xD4},
      {0xFFFFFFFE, 2, 0xD4C3},     {0xFFA00000, 4, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(bus.memRead(c.address, c.width), c.value) << std::hex << c.address << " width " << c.width;
  }
  EXPECT_THAT(bus.faults(), IsEmpty());
}

TEST_F(RomWindowTest, EveryReadReachesTheArrayAfresh) {
  EXPECT_EQ(bus.memRead(0xFFA52010, 1), 0xFFu);
  // Changed directly, not over the bus, so a window that kept a copy would still return 0xFF.
  flash[0x52010] = 0x00;
  EXPECT_EQ(bus.memRead(0xFFA52010, 1), 0x00u);
}

// A parallel-flash probe's command cycles reach nothing on this window: they change nothing, are
// no fault, and show in the trace.
TEST_F(RomWindowTest, WritesChangeNothingAndAreCounted) {
  std::vector<uint8_t> before = flash;
  bus.memWrite(0xFFA52010, 1, 0x00);
  bus.memWrite(0xFFA50000, 4, 0x12345678);
  EXPECT_EQ(flash, before);
  EXPECT_THAT(bus.faults(), SizeIs(0));
  EXPECT_EQ(window.droppedWrites(), 2u);
  EXPECT_THAT(bus.trace(), SizeIs(2));
}

TEST(RomWindowShortArrayTest, ReadBeyondAShortArrayIsAFault) {
  Bus bus;
  std::vector<uint8_t> flash(0x1000, 0x00);
  RomWindow window(flash);
  bus.claimMemory(WindowBase, WindowSize, window, "flash window");
  EXPECT_EQ(bus.memRead(WindowBase + 0xFFE, 2), 0x0000u);
  // Offset 0xFFE plus 4 passes the end at 0x1000, so the whole read gives ones, even for the two
  // bytes that exist.
  EXPECT_EQ(bus.memRead(WindowBase + 0xFFE, 4), 0xFFFFFFFFu);
  ASSERT_THAT(bus.faults(), SizeIs(1));
  EXPECT_THAT(bus.faults()[0], HasSubstr("read32 at 0xFFA00FFE lies beyond the 4096-byte flash array"));
}

}  // namespace
}  // namespace sim
