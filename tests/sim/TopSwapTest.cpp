/*
 * Drives a 32-bit register through the bus, checking that narrow writes merge by address and that
 * swapped() follows the values 1 and 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/Bus.h"
#include "chipset/TopSwap.h"

namespace sim {
namespace {

TEST(TopSwapTest, RegisterReadsTheBoardsValueAndStoresWritesAtTheirLanes) {
  Bus bus;
  TopSwap topSwap;
  bus.claimMemory(TopSwap::Address, TopSwap::Size, topSwap, "top-swap");
  EXPECT_EQ(bus.memRead(0xFDC33414, 4), 0u);
  topSwap.set(0x00000001);
  EXPECT_EQ(bus.memRead(0xFDC33414, 4), 1u);
  EXPECT_TRUE(topSwap.swapped());

  bus.memWrite(0xFDC33415, 1, 0xAB);
  bus.memWrite(0xFDC33416, 2, 0x1234);
  // The 0x01 from set() survives, 0xAB fills bits 8 to 15 and 0x1234 the upper half.
  EXPECT_EQ(topSwap.value(), 0x1234AB01u);
  EXPECT_EQ(bus.memRead(0xFDC33416, 1), 0x34u);
  bus.memWrite(0xFDC33414, 4, 0);
  EXPECT_FALSE(topSwap.swapped());
  // The rest of the sideband window is not there.
  EXPECT_EQ(bus.memRead(0xFDC33418, 4), 0xFFFFFFFFu);
  EXPECT_THAT(bus.faults(), ::testing::SizeIs(1));
}

}  // namespace
}  // namespace sim
