// The SPI board option: a board whose window is the BIOS region of a whole SPI device behind
// the PCH controller, booted with the driver.
#include <gtest/gtest.h>

#include "BoardChecks.h"
#include "board/Board.h"
#include "door/SimDoorAbi.h"
#include "image/FlashImage.h"
#include "image/SpiDevice.h"
#include "uefi/PlatformValues.h"

namespace {

// BootFlow 2 sends every GetImage straight to the default logos: the driver never looks at the
// record, so what the part holds after a boot is what the scenario's own cycles left.
sim::BoardConfig SpiBoard(sim::SpiBoardConfig Spi = {}) {
  sim::BoardConfig Config;
  Config.Flash = image::buildDefaultFlashImage();
  Config.Spi = std::move(Spi);
  Config.Firmware.variables.push_back({u"BootFlow",
                                       sim::platform::BootFlowVariable,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                       {0x02, 0x00, 0x00, 0x00}});
  return Config;
}

// Firmware code of a scenario, run after the driver's entry: register accesses through the
// loaded image's hardware door, as the driver makes them.
struct Door {
  SimDoorOps *Ops;
  explicit Door(sim::DriverImage &Image) : Ops(Image.Get<SimDoorOps>(SIM_DOOR_SYMBOL)) {}
  uint64_t Read(uint64_t A, unsigned W) { return Ops->MemRead(Ops->Board, A, W); }
  void Write(uint64_t A, unsigned W, uint64_t V) { Ops->MemWrite(Ops->Board, A, W, V); }
  void BiosWrites() {
    Ops->IoWrite(Ops->Board, 0xCF8, 4, 0x8000FDDC);
    Ops->IoWrite(Ops->Board, 0xCFC, 1, 0x01);
  }
  // One hardware-sequencing cycle; returns HSFS as the bounded poll left it.
  uint16_t Cycle(uint16_t Word, uint32_t Address = 0, uint8_t Data0 = 0) {
    Write(0xFE010008, 4, Address);
    Write(0xFE010010, 1, Data0);
    Write(0xFE010006, 2, Word);
    uint16_t S = 0;
    for (int I = 0; I < 1000; ++I) {
      S = uint16_t(Read(0xFE010004, 2));
      if ((S & 0x3) != 0) break;
    }
    Write(0xFE010004, 2, 0x7);
    return S;
  }
  uint8_t PartStatus() {
    Cycle(0x0011);
    return uint8_t(Read(0xFE010010, 1));
  }
};

TEST(SpiBoard, DefaultDeviceIsTheWindowImageAsTheBiosRegionOfAW25Q64) {
  sim::Board Board(SpiBoard());
  EXPECT_EQ(Board.Device(), image::buildDefaultSpiDevice());
  EXPECT_EQ(Board.Flash(), image::buildDefaultFlashImage());

  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(checks::Clean(Report));
  // The driver's file search read the window; those reads reached the part through the
  // controller's window face, so the boot served the same logos as on the plain window.
  sim::Board Plain([] {
    sim::BoardConfig C = SpiBoard();
    C.Spi.reset();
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

TEST(SpiBoard, FlashWrittenThroughTheControllerSurvivesTheBootInDeviceAndWindow) {
  sim::Board Board(SpiBoard());
  const std::vector<uint8_t> Before = Board.Device();
  Board.Boot([](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.BiosWrites();
    D.Write(0xFE0100C4, 4, 0x2005);  // VSCC0: erase 0x20, page writes
    D.Cycle(0x0007, 0x5A2000);       // erase the 4 KiB block under 0xFFFA2000
    for (int I = 0; I < 100000 && (D.PartStatus() & 1) != 0; ++I) {
    }
    D.Cycle(0x0005, 0x5A2010, 0x42);  // write one byte
  });
  // The program was still running when the driver returned; power stays on, so it completes.
  EXPECT_EQ(Board.Device()[0x5A2010], 0x42);
  EXPECT_EQ(Board.Flash()[0x3A2010], 0x42);
  EXPECT_EQ(std::count(Board.Device().begin() + 0x5A2000, Board.Device().begin() + 0x5A3000, 0xFF), 4095);
  for (size_t I = 0; I < Before.size(); ++I) {
    if (I < 0x5A2000 || I >= 0x5A3000) {
      ASSERT_EQ(Board.Device()[I], Before[I]) << I;
    }
  }
  sim::BootReport Next = Board.Boot([](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    EXPECT_EQ(D.Read(0xFFDA2010, 1), 0x42u);  // linear 0x5A2010 in the window
  });
  EXPECT_TRUE(checks::Clean(Next));
}

// The served images of a boot, instance by instance.
std::vector<std::vector<uint8_t>> ServedImages(const sim::BootReport &Report) {
  std::vector<std::vector<uint8_t>> Images;
  for (const sim::BadgingReport &Instance : Report.Instances) {
    for (const sim::GetImageCall &Call : Instance.Calls) Images.push_back(Call.Image);
  }
  return Images;
}

TEST(SpiBoard, FirmwareVolumeProtocolReadsTheFlashAsThePartHoldsItDuringTheBoot) {
  sim::Board Unchanged(SpiBoard());
  const auto Before = ServedImages(Unchanged.Boot());
  ASSERT_GT(Before.size(), 2u);
  // Erasing the header block of the alternate-logo volume (0xFFE60000, linear 0x660000) before
  // the logo code runs takes its rows away from the volume protocol within the same boot.
  sim::Board Board(SpiBoard());
  sim::BootReport Report = Board.Boot([](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.BiosWrites();
    D.Write(0xFE0100C4, 4, 0x2005);
    D.Cycle(0x0007, 0x660000);
    for (int I = 0; I < 100000 && (D.PartStatus() & 1) != 0; ++I) {
    }
  });
  EXPECT_NE(ServedImages(Report), Before);
  EXPECT_EQ(Board.Flash()[0x460000], 0xFF);
}

TEST(SpiBoard, CyclesAndCommandsOfTheBootAreInTheReport) {
  sim::Board Board(SpiBoard());
  sim::BootReport Report = Board.Boot([](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.Write(0xFE0100C4, 4, 0x2015);
    D.Write(0xFE0100C8, 4, 0x2015);
    D.Cycle(0x020D);
  });
  ASSERT_EQ(Report.SpiCycles.size(), 1u);
  EXPECT_NE(sim::describeSpiCycle(Report.SpiCycles[0]).find("read JEDEC id 3"), std::string::npos);
  ASSERT_EQ(Report.SpiCommands.size(), 1u);
  EXPECT_EQ(Report.SpiCommands[0].Read, (std::vector<uint8_t>{0xEF, 0x40, 0x17}));
  EXPECT_NE(sim::describeSpiCommand(Report.SpiCommands[0]).find("0x9F rd 3: EF 40 17"), std::string::npos);
  EXPECT_EQ(Report.Vscc0, 0x2015u);
  EXPECT_EQ(Report.Vscc1, 0x2015u);
  // The consumer's calls came after the scenario's cycle and issued none of their own.
  ASSERT_FALSE(Report.Instances.empty());
  for (const sim::GetImageCall &Call : Report.Instances[0].Calls) {
    EXPECT_EQ(Call.FirstSpiCycle, 1u);
    EXPECT_EQ(Call.EndSpiCycle, 1u);
  }
}

TEST(SpiBoard, HardwareWriteProtectedPartStaysLockedAndUnwritten) {
  sim::SpiBoardConfig Spi;
  Spi.HardwareWriteProtect = true;
  sim::Board Board(SpiBoard(Spi));
  const std::vector<uint8_t> Before = Board.Device();
  uint8_t StatusAfter = 0;
  sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.BiosWrites();
    D.Write(0xFE0100C4, 4, 0x2005);
    D.Cycle(0x000F, 0, 0x00);  // status write of 0
    for (int I = 0; I < 100000 && (D.PartStatus() & 1) != 0; ++I) {
    }
    D.Cycle(0x0007, 0x5A2000);
    StatusAfter = D.PartStatus();
  });
  EXPECT_EQ(StatusAfter & ~0x02, 0x9C) << "SRP and BP2-0 still set";
  EXPECT_EQ(Report.SpiCommands[1].Ignored, "status register locked (WP# asserted)");
  EXPECT_EQ(Board.Device(), Before);
  EXPECT_EQ(Board.Config().Spi->Status, 0x9C);
}

TEST(SpiBoard, ProtectionBitsArePartOfTheDeviceUnlessThePartSetsThemAtEveryPowerUp) {
  struct Case {
    const char *Chip;
    uint8_t Vscc;            // low byte of VSCC0: 0x08 when the part's status write wants 0x50
    uint8_t AfterProtect;    // status at the boot after one that set BP2-0
    uint8_t AfterUnprotect;  // status at the boot after one that cleared them
  } Cases[] = {{"W25Q64", 0x05, 0x1C, 0x00}, {"SST25VF064C", 0x0D, 0x3C, 0x3C}};
  for (const Case &K : Cases) {
    sim::SpiBoardConfig Spi;
    Spi.Chip = K.Chip;
    sim::Board Board(SpiBoard(Spi));
    uint8_t Seen = 0;
    auto WriteStatus = [&](uint8_t Value) {
      Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
        Door D(Image);
        D.Write(0xFE0100C4, 4, 0x2000 | K.Vscc);
        D.Cycle(0x000F, 0, Value);
        for (int I = 0; I < 100000 && (D.PartStatus() & 1) != 0; ++I) {
        }
        Seen = D.PartStatus();
      });
      EXPECT_EQ(Seen, Value) << K.Chip;
    };
    auto StatusAtPowerUp = [&] {
      Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { Seen = Door(Image).PartStatus(); });
      return Seen;
    };
    WriteStatus(0x1C);
    EXPECT_EQ(StatusAtPowerUp(), K.AfterProtect) << K.Chip;
    WriteStatus(0x00);
    EXPECT_EQ(StatusAtPowerUp(), K.AfterUnprotect) << K.Chip;
  }
}

TEST(SpiBoard, ControllerThatNeverFinishesAndPartThatStaysBusyAreBoardSettings) {
  sim::SpiBoardConfig Hung;
  Hung.ControllerNeverDone = true;
  sim::Board HungBoard(SpiBoard(Hung));
  uint16_t Hsfs = 0;
  sim::BootReport Report =
      HungBoard.Boot([&](sim::DriverImage &Image, sim::Firmware &) { Hsfs = Door(Image).Cycle(0x020D); });
  EXPECT_EQ(Hsfs & 0x23, 0x20) << "SCIP, neither done nor error";
  EXPECT_TRUE(Report.SpiCommands.empty());
  EXPECT_TRUE(checks::Clean(Report)) << "the driver's own window reads still work";

  sim::SpiBoardConfig Busy;
  Busy.PartStaysBusy = true;
  sim::Board BusyBoard(SpiBoard(Busy));
  const std::vector<uint8_t> Before = BusyBoard.Device();
  uint8_t Status = 0;
  BusyBoard.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.BiosWrites();
    D.Write(0xFE0100C4, 4, 0x2005);
    D.Cycle(0x0007, 0x5A2000);
    for (int I = 0; I < 1000; ++I) Status = D.PartStatus();
  });
  EXPECT_EQ(Status & 0x01, 0x01);
  EXPECT_EQ(BusyBoard.Device(), Before) << "the erase never ended, not even after the boot";
}

TEST(SpiBoard, LateSfdpAndTopSwapSettingsReachTheBoard) {
  sim::SpiBoardConfig Spi;
  Spi.SfdpLate = true;
  Spi.TopSwap = 1;
  sim::Board Board(SpiBoard(Spi));
  uint32_t Late = 0, Swap = 0;
  Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    Door D(Image);
    D.Cycle(0x3F0B, 0);
    for (int I = 4; I >= 1; --I) Late = Late << 8 | uint32_t(D.Read(0xFE010010 + I, 1));  // bytes 1-4
    Swap = uint32_t(D.Read(0xFDC33414, 4));
  });
  EXPECT_EQ(Late, 0x50444653u);
  EXPECT_EQ(Swap, 1u);
}

TEST(SpiBoard, SmallPartShowsTheTopOfTheWindowImage) {
  sim::SpiBoardConfig Spi;
  Spi.Chip = "AT26DF081A";
  sim::Board Board(SpiBoard(Spi));
  ASSERT_EQ(Board.Device().size(), 0x100000u);
  const std::vector<uint8_t> Window = image::buildDefaultFlashImage();
  EXPECT_TRUE(std::equal(Board.Flash().end() - 0xFF000, Board.Flash().end(), Window.end() - 0xFF000));
  EXPECT_EQ(Board.Flash()[0x50000], 0xFF) << "the ROM-hole volume lies below the part";
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(checks::Clean(Report)) << "window reads below the BIOS region are not faults";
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

namespace {

// The boot counts every hardware access of the driver, whether or not the trace keeps it.
TEST(SpiBoard, EveryAccessIsCountedWithOrWithoutTheTrace) {
  sim::BoardConfig Config = SpiBoard();
  Config.Firmware.variables.clear();  // the record write: SPI cycles, polls and delays
  sim::Board Traced(Config);
  sim::BootReport One = Traced.Boot();
  EXPECT_GT(One.Accesses, 1000u);
  EXPECT_EQ(One.Accesses, One.Trace.size());

  Config.Trace = false;
  sim::Board Untraced(Config);
  sim::BootReport Two = Untraced.Boot();
  EXPECT_TRUE(Two.Trace.empty());
  EXPECT_EQ(Two.Accesses, One.Accesses);
}

}  // namespace
