#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/Bus.h"
#include "chipset/Cmos.h"

namespace sim {
namespace {

class CmosTest : public ::testing::Test {
 protected:
  CmosTest() { bus.claimIo(Cmos::IndexPort, 2, cmos, "CMOS"); }
  uint8_t readByte(uint8_t index) {
    bus.ioOut(Cmos::IndexPort, 1, index);
    return static_cast<uint8_t>(bus.ioIn(Cmos::DataPort, 1));
  }
  Bus bus;
  Cmos cmos;
};

// Bits 0-6 of the index select the byte, bit 7 masks NMI: 0xD4 and 0x54 reach the same byte.
TEST_F(CmosTest, LowSevenIndexBitsSelectTheByteAndBitSevenMasksNmi) {
  cmos.set(0x54, 0x03);
  cmos.set(0x00, 0x30);
  struct Case {
    uint8_t index;
    uint8_t value;
    uint8_t selected;
    bool nmiMasked;
  };
  for (Case c : {Case{0xD4, 0x03, 0x54, true}, Case{0x54, 0x03, 0x54, false}, Case{0x80, 0x30, 0x00, true},
                 Case{0x00, 0x30, 0x00, false}, Case{0xD5, 0xFF, 0x55, true}, Case{0x7F, 0xFF, 0x7F, false}}) {
    SCOPED_TRACE(::testing::Message() << "index 0x" << std::hex << int{c.index});
    EXPECT_EQ(readByte(c.index), c.value);
    EXPECT_EQ(cmos.selected(), c.selected);
    EXPECT_EQ(cmos.nmiMasked(), c.nmiMasked);
  }
  // A data access leaves the mask as the index write set it.
  bus.ioOut(Cmos::IndexPort, 1, 0xD4);
  bus.ioIn(Cmos::DataPort, 1);
  bus.ioOut(Cmos::DataPort, 1, 0x03);
  EXPECT_TRUE(cmos.nmiMasked());
  EXPECT_THAT(bus.faults(), ::testing::IsEmpty());
}

TEST_F(CmosTest, DataWritesStoreUnderTheSelectedByteAndTheIndexPortReadsAllOnes) {
  bus.ioOut(Cmos::IndexPort, 1, 0xD4);
  bus.ioOut(Cmos::DataPort, 1, 0x07);
  EXPECT_EQ(cmos.get(0x54), 0x07);
  EXPECT_EQ(cmos.get(0xD4), std::nullopt) << "no byte 0xD4 in the standard bank";
  EXPECT_EQ(bus.ioIn(Cmos::IndexPort, 1), 0xFFu);
  EXPECT_EQ(bus.ioIn(Cmos::DataPort, 1), 0x07u);

  // A 16-bit cycle is two byte cycles, index first.
  bus.ioOut(Cmos::IndexPort, 2, 0x4255);
  EXPECT_EQ(cmos.selected(), 0x55);
  EXPECT_FALSE(cmos.nmiMasked());
  EXPECT_EQ(cmos.get(0x55), 0x42);
  EXPECT_EQ(bus.ioIn(Cmos::IndexPort, 2), 0x42FFu);

  EXPECT_THROW(cmos.set(0x80, 1), std::out_of_range);

  bus.ioOut(Cmos::IndexPort, 1, 0xD4);
  cmos.reset();
  EXPECT_EQ(cmos.selected(), 0);
  EXPECT_FALSE(cmos.nmiMasked());
  EXPECT_EQ(cmos.get(0x55), 0x42);  // battery-backed
}

}  // namespace
}  // namespace sim
