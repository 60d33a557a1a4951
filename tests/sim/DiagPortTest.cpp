/*
 * Checks that the diagnostic port logs writes with port, width, value and issue time, and that a
 * reset empties the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/Bus.h"
#include "chipset/DiagPort.h"

namespace sim {
namespace {

TEST(DiagPortTest, RecordsEveryWriteInOrderWithItsTime) {
  Bus bus;
  DiagPort diag;
  bus.claimIo(DiagPort::Port, DiagPort::PortCount, diag, "diagnostic port");
  bus.clock().advance(500);
  bus.ioOut(0x300, 4, 0x1111);
  bus.ioOut(0x300, 1, 0x42);
  bus.ioOut(0x302, 1, 0x07);
  bus.ioOut(0x300, 4, 0x1111);
  EXPECT_EQ(bus.ioIn(0x300, 4), 0xFFFFFFFFu);
  // Port cycles cost 1000 ns each, hence the spacing from 500. Repeated values are kept, and the
  // read adds nothing.
  EXPECT_THAT(diag.writes(), ::testing::ElementsAre(
                                 DiagPort::Write{0x300, 4, 0x1111, 500}, DiagPort::Write{0x300, 1, 0x42, 1500},
                                 DiagPort::Write{0x302, 1, 0x07, 2500}, DiagPort::Write{0x300, 4, 0x1111, 3500}));
  diag.reset();
  EXPECT_THAT(diag.writes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace sim
