/*
 * Drives the PCI configuration ports through the simulated bus and checks which accesses reach the
 * BIOS control byte at 0:31.5 register 0xDC and the byte above it. The fixture claims the ports
 * for one PciConfig, so a test can send cycles through the bus and then look at the same object
 * directly. The address dword stays latched between accesses, so it has to be written before the
 * data port is used. Further tests cover the lock on write enable, reset, and a driver's
 * read-modify-write as the bus trace records it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/Bus.h"
#include "chipset/PciConfig.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Bit 31 enables the cycle, device 31 << 11 is 0xF800, function 5 << 8 is 0x500, and the register
// adds 0xDC: together 0x8000FDDC.
constexpr uint32_t BiosControlDword = 0x8000FDDC;  // 0:31.5, register 0xDC

class PciConfigTest : public ::testing::Test {
 protected:
  // The two start values differ from each other and from 0xFF, so a read shows which byte lane it
  // came from.
  PciConfigTest() {
    pci.setInitialBiosControl(0x28, 0x5A);
    bus.claimIo(PciConfig::AddressPort, PciConfig::PortCount, pci, "PCI configuration");
  }
  uint32_t readConfig(uint32_t address, uint16_t port, unsigned width) {
    bus.ioOut(PciConfig::AddressPort, 4, address);
    return bus.ioIn(port, width);
  }
  // Returns what the register holds afterwards, which can differ from value once the lock has its
  // say.
  uint8_t writeBiosControl(uint8_t value) {
    bus.ioOut(PciConfig::AddressPort, 4, BiosControlDword);
    bus.ioOut(PciConfig::DataPort, 1, value);
    return static_cast<uint8_t>(bus.ioIn(PciConfig::DataPort, 1));
  }
  Bus bus;
  PciConfig pci;
};

TEST_F(PciConfigTest, AddressOfTheBiosControlRegisterIsTheDriversWord) {
  EXPECT_EQ(PciConfig::addressOf(0, 31, 5, 0xDC), BiosControlDword);
  // The address names a dword, so 0xDD gives the same word as 0xDC; the byte is chosen by the data
  // port, here 0xCFD.
  EXPECT_EQ(PciConfig::addressOf(0, 31, 5, 0xDD), BiosControlDword);
}

TEST_F(PciConfigTest, AddressDwordReadsBackAsWrittenAndOnlyDwordAccessesReachIt) {
  for (uint32_t value : {0x8000FDDCu, 0x12345677u, 0u, 0xFFFFFFFFu}) {
    bus.ioOut(PciConfig::AddressPort, 4, value);
    EXPECT_EQ(bus.ioIn(PciConfig::AddressPort, 4), value);
  }
  bus.ioOut(PciConfig::AddressPort, 4, BiosControlDword);
  // Narrow accesses to the address port are dropped on write and read as ones of their width, so
  // the latched dword must survive both writes.
  bus.ioOut(PciConfig::AddressPort, 1, 0x00);
  bus.ioOut(PciConfig::AddressPort + 1, 2, 0x0000);
  EXPECT_EQ(bus.ioIn(PciConfig::AddressPort, 2), 0xFFFFu);
  EXPECT_EQ(bus.ioIn(PciConfig::AddressPort + 3, 1), 0xFFu);
  EXPECT_EQ(pci.address(), BiosControlDword);
}

TEST_F(PciConfigTest, DataPortsGiveTheByteLanesOfTheAddressedDword) {
  struct Case {
    uint32_t address;
    uint16_t port;
    unsigned width;
    uint32_t value;
  };
  // The addressed dword reads as 0xFFFF5A28: the two register bytes in lanes 0 and 1, ones in
  // lanes 2 and 3. Port 0xCFD with width 2 takes lanes 1 and 2, hence 0xFF5A.
  const Case cases[] = {
      {BiosControlDword, 0xCFC, 1, 0x28},     {BiosControlDword, 0xCFD, 1, 0x5A},
      {BiosControlDword, 0xCFE, 1, 0xFF},     {BiosControlDword, 0xCFF, 1, 0xFF},
      {BiosControlDword, 0xCFC, 2, 0x5A28},   {BiosControlDword, 0xCFD, 2, 0xFF5A},
      {BiosControlDword, 0xCFE, 2, 0xFFFF},   {BiosControlDword, 0xCFC, 4, 0xFFFF5A28},
      {BiosControlDword | 3, 0xCFD, 1, 0x5A},  // bits 1-0 are not part of the register
      {0x8000FDD8, 0xCFC, 4, 0xFFFFFFFF},      // 0:31.5 register 0xD8
      {0x8000FCDC, 0xCFC, 4, 0xFFFFFFFF},      // 0:31.4
      {0x8000F5DC, 0xCFC, 4, 0xFFFFFFFF},      // 0:30.5
      {0x8001FDDC, 0xCFC, 4, 0xFFFFFFFF},      // bus 1
      {0x0000FDDC, 0xCFC, 4, 0xFFFFFFFF},      // configuration cycles not enabled
      {0x8100FDDC, 0xCFC, 4, 0xFFFFFFFF},      // a reserved bit set
  };
  for (const Case &c : cases) {
    EXPECT_EQ(readConfig(c.address, c.port, c.width), c.value)
        << std::hex << c.address << " port " << c.port << " width " << c.width;
  }
  // Reads that reach no register are answered with ones and are not bus faults.
  EXPECT_THAT(bus.faults(), IsEmpty());
}

TEST_F(PciConfigTest, WritesReachOnlyTheBiosControlBytesAtTheirLanes) {
  bus.ioOut(PciConfig::AddressPort, 4, BiosControlDword);
  bus.ioOut(0xCFD, 1, 0x81);
  EXPECT_EQ(pci.biosControlHigh(), 0x81);
  EXPECT_EQ(pci.biosControl(), 0x28);
  // Lane 0 takes 0x20 and lane 1 takes 0x33; 0x22 and 0x11 are lost, so the dword reads back as
  // 0xFFFF3320.
  bus.ioOut(0xCFC, 4, 0x11223320);  // lanes 2 and 3 hold nothing
  EXPECT_EQ(pci.biosControl(), 0x20);
  EXPECT_EQ(pci.biosControlHigh(), 0x33);
  EXPECT_EQ(bus.ioIn(0xCFC, 4), 0xFFFF3320u);

  // Zero is written to another function, without the enable bit, and to the next register. Both
  // bytes are non-zero here, so a stray write would show.
  for (uint32_t elsewhere : {0x8000FCDCu, 0x0000FDDCu, 0x8000FDE0u}) {
    bus.ioOut(PciConfig::AddressPort, 4, elsewhere);
    bus.ioOut(0xCFC, 4, 0);
  }
  EXPECT_EQ(pci.biosControl(), 0x20);
  EXPECT_EQ(pci.biosControlHigh(), 0x33);
}

// With the enable bit 31 of CONFIG_ADDRESS clear the data port runs no configuration cycle:
// the driver's byte-wide read-modify-write of BIOS control reads all ones and stores nothing,
// so a driver that forgot the bit would never open the write window.
TEST_F(PciConfigTest, DataPortWithoutTheEnableBitReachesNothing) {
  constexpr uint32_t NotEnabled = BiosControlDword & ~PciConfig::AddressEnable;  // 0x0000FDDC
  ASSERT_EQ(NotEnabled, 0x0000FDDCu);
  pci.setInitialBiosControl(0x00, 0x00);
  struct Case {
    uint16_t port;
    unsigned width;
    uint32_t written;
  };
  // The written values have bit 0 set in the lanes they cover, so anything that got through would
  // change a byte from zero.
  for (const Case &c :
       {Case{0xCFC, 1, 0x01}, Case{0xCFD, 1, 0x01}, Case{0xCFC, 2, 0x0101}, Case{0xCFC, 4, 0x0303}}) {
    SCOPED_TRACE(::testing::Message() << "port " << std::hex << c.port << " width " << c.width);
    bus.ioOut(PciConfig::AddressPort, 4, NotEnabled);
    // Width 4 is separate because shifting a 32-bit value by 32 is undefined; the other widths
    // give 0xFF and 0xFFFF.
    EXPECT_EQ(bus.ioIn(c.port, c.width), c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1);
    bus.ioOut(c.port, c.width, c.written);
    EXPECT_EQ(bus.ioIn(c.port, c.width), c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1);
    EXPECT_EQ(pci.biosControl(), 0x00);
    EXPECT_EQ(pci.biosControlHigh(), 0x00);
    EXPECT_FALSE(pci.biosWriteEnabled());
    // The same access with the bit set reaches the register.
    EXPECT_EQ(readConfig(BiosControlDword, 0xCFC, 1), 0x00u);
  }
  EXPECT_THAT(bus.faults(), IsEmpty());
}

TEST_F(PciConfigTest, BiosControlLockDecidesWhetherWriteEnableSticks) {
  struct Case {
    const char *name;
    uint8_t initial;
    bool smmAllows;
    uint8_t written;
    uint8_t result;
  };
  // Bit 0 is write enable and bit 1 the lock. The lock counts as soon as the same write sets it:
  // 0x03 over 0x00 gives 0x02 when SMM refuses. An enable bit that was already set is kept, and
  // the lock bit cannot be cleared, so 0x01 over 0x03 stays 0x03.
  const Case cases[] = {
      {"unlocked: write enable set", 0x00, false, 0x01, 0x01},
      {"unlocked: other bits stored as written", 0x00, false, 0xFC, 0xFC},
      {"locked, SMM refuses: write enable dropped", 0x02, false, 0x03, 0x02},
      {"locked, SMM refuses: other bits still stored", 0x02, false, 0x23, 0x22},
      {"locked, SMM allows: write enable kept", 0x02, true, 0x03, 0x03},
      {"lock and enable in one write, SMM refuses", 0x00, false, 0x03, 0x02},
      {"lock and enable in one write, SMM allows", 0x00, true, 0x03, 0x03},
      {"lock cannot be cleared", 0x02, false, 0x00, 0x02},
      {"locked: clearing write enable is kept", 0x03, false, 0x02, 0x02},
      {"locked: enable already set stays set", 0x03, false, 0x03, 0x03},
      {"locked: enable already set, lock bit written 0", 0x03, false, 0x01, 0x03},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the register directly, past the lock rules; otherwise the lock left by one case would
    // carry over into the next.
    pci.setInitialBiosControl(c.initial, 0x00);
    pci.setSmmAllowsBiosWrite(c.smmAllows);
    EXPECT_EQ(writeBiosControl(c.written), c.result);
    EXPECT_EQ(pci.biosWriteEnabled(), (c.result & PciConfig::BiosWriteEnable) != 0);
  }
}

TEST_F(PciConfigTest, ResetRestoresTheBoardsInitialValues) {
  pci.setInitialBiosControl(0x00, 0x00);
  writeBiosControl(0x02);
  bus.ioOut(0xCFD, 1, 0x01);
  EXPECT_EQ(pci.biosControl(), 0x02);
  // Reset clears the lock bit set above, which a write to the register cannot do.
  pci.reset();
  EXPECT_EQ(pci.biosControl(), 0x00);
  EXPECT_EQ(pci.biosControlHigh(), 0x00);
  EXPECT_EQ(pci.address(), 0u);
  EXPECT_EQ(pci.initialBiosControl(), 0x00);
}

// The driver's read-modify-write of one configuration byte with interrupts off and the address
// word saved and put back, as it runs on this board.
TEST_F(PciConfigTest, DriverStyleOrOfWriteEnableLeavesAddressAndInterruptsAsFound) {
  pci.setInitialBiosControl(0x00, 0x00);
  bus.ioOut(PciConfig::AddressPort, 4, 0x80000000);  // someone else's address
  // Drops the entries made by the setup, so the trace compared below holds only the driver's
  // sequence.
  bus.clearTrace();

  uint64_t flags = bus.readFlags();
  bus.setInterruptFlag(false);
  uint32_t saved = bus.ioIn(0xCF8, 4);
  bus.ioOut(0xCF8, 4, BiosControlDword);
  uint8_t value = static_cast<uint8_t>(bus.ioIn(0xCFC, 1) | 1);
  bus.ioOut(0xCFC, 1, value);
  // The address goes back before interrupts are restored; otherwise an interrupt handler could
  // find the port pointing at BIOS control.
  bus.ioOut(0xCF8, 4, saved);
  bus.setInterruptFlag((flags & Bus::FlagsInterrupt) != 0);

  EXPECT_EQ(pci.biosControl(), 0x01);
  EXPECT_EQ(pci.address(), 0x80000000u);
  EXPECT_TRUE(bus.interruptsEnabled());
  using K = AccessKind;
  std::vector<std::pair<K, uint64_t>> seen;
  for (const TraceEntry &e : bus.trace()) seen.emplace_back(e.kind, e.value);
  // ElementsAre demands exactly these eight entries in this order. 0x202 is the interrupt flag,
  // bit 9, plus bit 1, which is fixed at 1 in x86 flags.
  EXPECT_THAT(seen, ElementsAre(std::pair{K::FlagsRead, 0x202ULL}, std::pair{K::InterruptsOff, 0ULL},
                                std::pair{K::IoRead, 0x80000000ULL}, std::pair{K::IoWrite, 0x8000FDDCULL},
                                std::pair{K::IoRead, 0x00ULL}, std::pair{K::IoWrite, 0x01ULL},
                                std::pair{K::IoWrite, 0x80000000ULL}, std::pair{K::InterruptsOn, 1ULL}));
}

}  // namespace
}  // namespace sim
