/*
 * Checks that flash erases and writes are admitted only while the write enable in the BIOS control
 * register is set. The register gets its starting value directly on PciConfig, and the driver's
 * change goes through port cycles on a Bus. BiosWriteProtect reads the state through the PciConfig
 * it was built with and lists what it refused in call order. The last test covers how a flash
 * array is tied to its protection for the life of an attachment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/Bus.h"
#include "chipset/BiosWriteProtect.h"
#include "chipset/PciConfig.h"

namespace sim {
namespace {

using Access = BiosWriteProtect::Access;
using Refusal = BiosWriteProtect::Refusal;

// The driver's way of setting BIOSWE: a byte read-modify-write of 0xDC through 0xCF8/0xCFC.
void SetWriteEnable(Bus &B) {
  // The address port keeps this selection, so the read and the write below both reach 0xDC.
  // Reading first preserves the register's other bits.
  B.ioOut(PciConfig::AddressPort, 4, PciConfig::addressOf(0, 31, 5, 0xDC));
  B.ioOut(PciConfig::DataPort, 1, B.ioIn(PciConfig::DataPort, 1) | PciConfig::BiosWriteEnable);
}

TEST(BiosWriteProtect, WritesLandOnlyWhileBiosControlEnablesThem) {
  struct Case {
    const char *name;
    uint8_t initial;
    bool smmAllows;
    bool enable;  // the driver sets BIOSWE before writing
    bool admitted;
  };
  // Bit 0 of the initial value is the write enable and bit 1 the lock. With 0x02 the driver's
  // enable sticks only if SMM allows it, so the last two rows differ in smmAllows alone.
  const Case cases[] = {
      {"write enable clear", 0x00, true, false, false},
      {"write enable set by the driver", 0x00, false, true, true},
      {"write enable set at reset", 0x01, false, false, true},
      {"locked, SMM allows the enable", 0x02, true, true, true},
      {"locked, SMM refuses the enable", 0x02, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    PciConfig pci;
    pci.setInitialBiosControl(c.initial, 0x00);
    pci.setSmmAllowsBiosWrite(c.smmAllows);
    bus.claimIo(PciConfig::AddressPort, PciConfig::PortCount, pci, "PCI configuration");
    BiosWriteProtect protect(pci);
    if (c.enable) SetWriteEnable(bus);
    EXPECT_EQ(protect.writable(), c.admitted);
    EXPECT_EQ(protect.admits(Access::Erase, 0xFFA52000, 4096), c.admitted);
    EXPECT_EQ(protect.admits(Access::Write, 0xFFA52010, 8), c.admitted);
    if (c.admitted) {
      EXPECT_THAT(protect.refusals(), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(protect.refusals(), ::testing::ElementsAre(Refusal{Access::Erase, 0xFFA52000, 4096},
                                                             Refusal{Access::Write, 0xFFA52010, 8}));
    }
  }
}

// The register is asked at every write: clearing BIOSWE closes the window at once.
TEST(BiosWriteProtect, ClearingTheWriteEnableClosesTheWindowForTheNextWrite) {
  PciConfig pci;
  pci.setInitialBiosControl(0x01, 0x00);
  BiosWriteProtect protect(pci);
  EXPECT_TRUE(protect.admits(Access::Write, 0xFFA52010, 1));
  pci.setInitialBiosControl(0x00, 0x00);
  EXPECT_FALSE(protect.admits(Access::Write, 0xFFA52011, 1));
  EXPECT_THAT(protect.refusals(), ::testing::ElementsAre(Refusal{Access::Write, 0xFFA52011, 1}));
}

TEST(BiosWriteProtect, ADeviceFindsTheProtectionInFrontOfItsArrayOnlyWhileAttached) {
  std::vector<uint8_t> flash(16, 0xFF), other(16, 0xFF);
  PciConfig pci;
  BiosWriteProtect protect(pci);
  EXPECT_EQ(BiosWriteProtect::For(flash), nullptr);
  {
    BiosWriteProtect::Attachment attached(protect, flash);
    EXPECT_EQ(BiosWriteProtect::For(flash), &protect);
    // Both vectors hold the same bytes, so the lookup must go by the array itself, not its
    // contents.
    EXPECT_EQ(BiosWriteProtect::For(other), nullptr);
  }
  EXPECT_EQ(BiosWriteProtect::For(flash), nullptr);
}

}  // namespace
}  // namespace sim
