// The SPI board option: a board whose window is the BIOS region of a whole SPI device behind
// the PCH controller, booted with the driver.
#include <gtest/gtest.h>

#include "BoardChecks.h"
#include "board/Board.h"
#include "image/FlashImage.h"
#include "image/SpiDevice.h"

namespace {

sim::BoardConfig SpiBoard(sim::SpiBoardConfig Spi = {}) {
  sim::BoardConfig Config;
  Config.Flash = image::buildDefaultFlashImage();
  Config.Spi = std::move(Spi);
  return Config;
}

TEST(SpiBoard, DefaultDeviceIsTheWindowImageAsTheBiosRegionOfAW25Q64) {
  sim::Board Board(SpiBoard());
  EXPECT_EQ(Board.Device(), image::buildDefaultSpiDevice());
  EXPECT_EQ(Board.Flash(), image::buildDefaultFlashImage());

  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(checks::Clean(Report));
  // The driver's file search read the window; those reads reached the part through the
  // controller's window face, so the boot served the same logos as on the plain window.
  sim::Board Plain([] {
    sim::BoardConfig C;
    C.Flash = image::buildDefaultFlashImage();
    return C;
  }());
  sim::BootReport PlainReport = Plain.Boot();
  ASSERT_EQ(Report.Instances.size(), PlainReport.Instances.size());
  for (size_t I = 0; I < Report.Instances.size(); ++I) {
    ASSERT_EQ(Report.Instances[I].Calls.size(), PlainReport.Instances[I].Calls.size());
    for (size_t C = 0; C < Report.Instances[I].Calls.size(); ++C) {
      EXPECT_EQ(Report.Instances[I].Calls[C].Image, PlainReport.Instances[I].Calls[C].Image);
    }
  }
  EXPECT_EQ(Board.Flash(), image::buildDefaultFlashImage());
}

TEST(SpiBoard, DeviceAndWindowEditsBetweenBootsReachThePart) {
  sim::Board Board(SpiBoard());
  Board.Boot();
  // An edit of the window view lands in the BIOS region; the ME region below stays.
  Board.Flash()[0x100] = 0x12;
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(checks::Clean(Report));
  EXPECT_EQ(Board.Device()[0x200000 + 0x100], 0x12);
  EXPECT_EQ(Board.Flash()[0x100], 0x12);
  // An edit of the device shows in the window after the next boot.
  Board.Device()[0x7FFFFF] = 0x34;
  Board.Boot();
  EXPECT_EQ(Board.Flash().back(), 0x34);
}

TEST(SpiBoard, UnknownChipOrDeviceOfTheWrongSizeIsRefusedAtConstruction) {
  sim::SpiBoardConfig Unknown;
  Unknown.Chip = "NoSuchPart";
  EXPECT_THROW(sim::Board{SpiBoard(Unknown)}, std::invalid_argument);
  sim::SpiBoardConfig Short;
  Short.Device.assign(0x400000, 0xFF);
  EXPECT_THROW(sim::Board{SpiBoard(Short)}, std::invalid_argument);
}

}  // namespace
