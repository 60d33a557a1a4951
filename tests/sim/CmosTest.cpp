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

TEST_F(CmosTest, BytesAreKeyedByTheWholeIndexWrittenNmiBitIncluded) {
  cmos.set(0xD4, 0x01);
  cmos.set(0x54, 0x02);
  cmos.set(0x00, 0x30);
  struct Case {
    uint8_t index;
    uint8_t value;
  };
  for (Case c : {Case{0xD4, 0x01}, Case{0x54, 0x02}, Case{0x00, 0x30}, Case{0x80, 0xFF}, Case{0xD5, 0xFF},
                 Case{0x55, 0xFF}}) {
    EXPECT_EQ(readByte(c.index), c.value) << std::hex << int{c.index};
  }
  EXPECT_THAT(bus.faults(), ::testing::IsEmpty());
}

TEST_F(CmosTest, DataWritesStoreUnderTheCurrentIndexAndTheIndexPortReadsAllOnes) {
  bus.ioOut(Cmos::IndexPort, 1, 0xD4);
  bus.ioOut(Cmos::DataPort, 1, 0x07);
  EXPECT_EQ(cmos.get(0xD4), 0x07);
  EXPECT_EQ(cmos.get(0x54), std::nullopt);
  EXPECT_EQ(bus.ioIn(Cmos::IndexPort, 1), 0xFFu);
  EXPECT_EQ(bus.ioIn(Cmos::DataPort, 1), 0x07u);

  // A 16-bit cycle is two byte cycles, index first.
  bus.ioOut(Cmos::IndexPort, 2, 0x4254);
  EXPECT_EQ(cmos.index(), 0x54);
  EXPECT_EQ(cmos.get(0x54), 0x42);
  EXPECT_EQ(bus.ioIn(Cmos::IndexPort, 2), 0x42FFu);

  cmos.reset();
  EXPECT_EQ(cmos.index(), 0);
  EXPECT_EQ(cmos.get(0x54), 0x42);  // battery-backed
}

}  // namespace
}  // namespace sim
