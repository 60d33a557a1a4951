/*
 * Exercises the simulated bus that routes memory, port, MSR and flag accesses to claimed devices
 * or host memory. Each access goes through three shared records: the trace, the virtual clock and
 * the fault list, and the tests check these together with what the recording devices saw. A device
 * is told an offset within its claim and the issue time, while the clock moves on by the access's
 * cost afterwards. Accesses that cannot be carried out are noted as faults and do not stop the
 * run. The last test covers the per-device clock that can be stopped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bus/Bus.h"

namespace sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// One access as a device saw it. Reads are stored with value 0, and the defaulted comparison lets
// whole lists be matched, times included.
struct Access {
  bool write;
  uint64_t where;  // offset or port
  unsigned width;
  uint64_t value;
  uint64_t timeNs;
  bool operator==(const Access &) const = default;
};

// A register block that answers every read with a pattern it also puts in the bits above the
// access width, so the test sees whether the bus masks them.
class RecordingMemory : public MemoryDevice {
 public:
  uint64_t read(uint64_t offset, unsigned width) override {
    accesses.push_back({false, offset, width, 0, nowNs()});
    // The offset is added to the low half, so each address gives its own value: a 4-byte read at
    // 0x20 must return 0x11223364 and a 1-byte read at 0x21 only 0x65.
    return 0xA5A5A5A5'00000000ULL | (0x11223344u + offset);
  }
  void write(uint64_t offset, unsigned width, uint64_t value) override {
    accesses.push_back({true, offset, width, value, nowNs()});
  }
  void fault(const std::string &what) { reportFault(what); }
  std::vector<Access> accesses;
};

class RecordingPorts : public IoDevice {
 public:
  uint32_t in(uint16_t port, unsigned width) override {
    accesses.push_back({false, port, width, 0, nowNs()});
    // The low half repeats the port, so a 1-byte read of 0x501 must come back as 0x01 after
    // masking.
    return 0xCAFE0000u | port;
  }
  void out(uint16_t port, unsigned width, uint32_t value) override {
    accesses.push_back({true, port, width, value, nowNs()});
  }
  std::vector<Access> accesses;
};

constexpr uint64_t BlockBase = 0xFE010000ULL;
constexpr uint64_t BlockSize = 0x1000;

class BusTest : public ::testing::Test {
 protected:
  // The body runs after all three members are built, so both devices exist when they are claimed
  // although the bus is declared first.
  BusTest() {
    bus.claimMemory(BlockBase, BlockSize, block, "register block");
    bus.claimIo(0x500, 4, ports, "test ports");
  }
  Bus bus;
  RecordingMemory block;
  RecordingPorts ports;
};

TEST_F(BusTest, TraceRecordsEveryKindInProgramOrderAndClockAdvancesByItsCost) {
  // Setting up an MSR is configuration, not an access: it leaves no trace entry and costs no time.
  bus.setMsr(0xCE, 0x800000000ULL);
  EXPECT_EQ(bus.memRead(BlockBase + 0x20, 4), 0x11223364u);
  bus.memWrite(BlockBase + 0x06, 2, 0x1234);
  EXPECT_EQ(bus.ioIn(0x501, 1), 0x01u);
  bus.ioOut(0x500, 4, 0xDEADBEEF);
  EXPECT_EQ(bus.readMsr(0xCE), 0x800000000ULL);
  EXPECT_EQ(bus.readFlags(), 0x202u);
  bus.setInterruptFlag(false);
  EXPECT_EQ(bus.readFlags(), 0x002u);
  bus.setInterruptFlag(true);
  EXPECT_EQ(bus.memRead(BlockBase + 0x21, 1), 0x65u);

  using K = AccessKind;
  // Times are those of issue, before the cost is added: 150 ns for memory, 1000 for a port, 100
  // for an MSR and 10 for a flag operation. The flags read 0x202 with interrupts on and 0x002 with
  // them off, the difference being bit 9.
  EXPECT_THAT(
      bus.trace(),
      ElementsAre(TraceEntry{K::MemRead, 4, BlockBase + 0x20, 0x11223364u, 0},
                  TraceEntry{K::MemWrite, 2, BlockBase + 0x06, 0x1234, 150},
                  TraceEntry{K::IoRead, 1, 0x501, 0x01, 300}, TraceEntry{K::IoWrite, 4, 0x500, 0xDEADBEEF, 1300},
                  TraceEntry{K::MsrRead, 8, 0xCE, 0x800000000ULL, 2300},
                  TraceEntry{K::FlagsRead, 8, 0, 0x202, 2400}, TraceEntry{K::InterruptsOff, 0, 0, 0, 2410},
                  TraceEntry{K::FlagsRead, 8, 0, 0x002, 2420}, TraceEntry{K::InterruptsOn, 0, 0, 1, 2430},
                  TraceEntry{K::MemRead, 1, BlockBase + 0x21, 0x65, 2440}));
  EXPECT_EQ(bus.clock().nowNs(), 2590u);
  EXPECT_THAT(bus.faults(), IsEmpty());
}

TEST_F(BusTest, DevicesSeeOffsetsWidthsMaskedValuesAndTheIssueTime) {
  bus.clock().advance(5000);
  // The sum carries past the low 12 bits: 0x11223344 + 0xFFC = 0x11224340.
  EXPECT_EQ(bus.memRead(BlockBase + 0xFFC, 4), 0x11224340u);
  EXPECT_EQ(bus.memRead(BlockBase + 0x10, 2), 0x3354u);
  bus.memWrite(BlockBase + 0x10, 1, 0x1FF);
  bus.memWrite(BlockBase, 4, 0xFFFFFFFF'12345678ULL);
  EXPECT_EQ(bus.ioIn(0x502, 2), 0x0502u);
  bus.ioOut(0x503, 1, 0xABCD);
  EXPECT_THAT(block.accesses, ElementsAre(Access{false, 0xFFC, 4, 0, 5000}, Access{false, 0x10, 2, 0, 5150},
                                          Access{true, 0x10, 1, 0xFF, 5300}, Access{true, 0, 4, 0x12345678, 5450}));
  EXPECT_THAT(ports.accesses, ElementsAre(Access{false, 0x502, 2, 0, 5600}, Access{true, 0x503, 1, 0xCD, 6600}));
  // The trace too holds the masked value, 0xFF for the 0x1FF written.
  EXPECT_EQ(bus.trace()[2].value, 0xFFu);
}

TEST_F(BusTest, OtherAddressesAreHostMemoryAccessedInPlaceAtTheirWidth) {
  auto buffer = std::make_unique<uint8_t[]>(32);
  std::memset(buffer.get(), 0xEE, 32);
  uint64_t base = reinterpret_cast<uintptr_t>(buffer.get());

  struct Case {
    uint64_t offset;
    unsigned width;
    uint64_t value;
  };
  // Unaligned on purpose: pool buffers carry byte-packed records.
  for (Case c : {Case{1, 1, 0x5A}, Case{3, 2, 0xBEEF}, Case{7, 4, 0x01234567}, Case{13, 8, 0x1122334455667788}}) {
    // The whole buffer is copied and patched in little-endian order, so a write that spills beyond
    // its width shows up as well. Width 2 at offset 3 puts 0xEF at 3 and 0xBE at 4.
    std::vector<uint8_t> expected(buffer.get(), buffer.get() + 32);
    for (unsigned i = 0; i < c.width; ++i) expected[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    bus.memWrite(base + c.offset, c.width, c.value);
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 32), expected) << "width " << c.width;
    EXPECT_EQ(bus.memRead(base + c.offset, c.width), c.value);
  }
  // Changed without the bus, so the next read passes only if it looks at the live buffer.
  buffer[20] = 0x42;
  EXPECT_EQ(bus.memRead(base + 20, 1), 0x42u);
  EXPECT_THAT(bus.faults(), IsEmpty());
  EXPECT_THAT(bus.trace(), SizeIs(9));
}

TEST_F(BusTest, AccessesNoDeviceOrHostCanHoldAreFaultsThatReadAllOnes) {
  struct Case {
    uint64_t address;
    unsigned width;
    const char *fault;
  };
  // The rows sit on the edges. 0xFE00FFFE with width 2 ends just below the block and is unclaimed,
  // while two bytes higher with width 4 would overlap it. 0xFFF8 with width 8 ends at 0xFFFF, and
  // ~0 with width 2 would wrap round to address 0.
  const Case cases[] = {
      {0xFD000000ULL, 4, "device range that no device claims"},
      {0xFFFFFFFFULL, 1, "device range that no device claims"},
      {0xFE00FFFEULL, 2, "device range that no device claims"},
      {0xFCFFFFFEULL, 4, "device range that no device claims"},  // host side runs into the range
      {BlockBase + BlockSize - 2, 4, "crosses the edge of 'register block'"},
      {BlockBase - 2, 4, "crosses the edge of 'register block'"},
      {BlockBase + 8, 8, "wider than device 'register block'"},
      {BlockBase + 8, 3, "width 3"},
      {0, 4, "outside any memory the host can hold"},
      {0xFFF8, 8, "outside any memory the host can hold"},
      {1ULL << 47, 1, "outside any memory the host can hold"},
      {~0ULL, 2, "outside any memory the host can hold"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    // Each row adds two faults, the read's and then the write's, so indexes start from the count
    // before it.
    size_t faults = bus.faults().size();
    EXPECT_EQ(bus.memRead(c.address, c.width), allOnes(c.width));
    bus.memWrite(c.address, c.width, 0);
    ASSERT_THAT(bus.faults(), SizeIs(faults + 2));
    EXPECT_THAT(bus.faults()[faults], HasSubstr(c.fault));
    EXPECT_THAT(bus.faults()[faults + 1], HasSubstr("write"));
  }
  EXPECT_THAT(block.accesses, IsEmpty());
  // Faulting accesses are traced like others, two for each row.
  EXPECT_THAT(bus.trace(), SizeIs(2 * std::size(cases)));
  EXPECT_THAT(bus.faults()[0], HasSubstr("memory read 32 at 0xFD000000"));
}

TEST_F(BusTest, UnclaimedPortsReadAllOnesAndDropWritesWithoutFault) {
  EXPECT_EQ(bus.ioIn(0x80, 1), 0xFFu);
  EXPECT_EQ(bus.ioIn(0x1000, 2), 0xFFFFu);
  // Ends at 0x4FF, one port below the claim at 0x500, so it still counts as unclaimed.
  EXPECT_EQ(bus.ioIn(0x4FC, 4), 0xFFFFFFFFu);
  bus.ioOut(0x80, 1, 0x12);
  EXPECT_THAT(bus.faults(), IsEmpty());
  EXPECT_THAT(ports.accesses, IsEmpty());
  ASSERT_THAT(bus.trace(), SizeIs(4));
  EXPECT_EQ(bus.trace()[3], (TraceEntry{AccessKind::IoWrite, 1, 0x80, 0x12, 3000}));
}

TEST_F(BusTest, PortAccessRunningPastAClaimOrOfBadWidthIsAFault) {
  // Starts inside the claim but needs ports up to 0x505, while the claim ends at 0x503. Unlike a
  // wholly unclaimed port, this is a fault, and the device is not called.
  EXPECT_EQ(bus.ioIn(0x502, 4), 0xFFFFFFFFu);
  bus.ioOut(0x503, 2, 0);
  EXPECT_EQ(bus.ioIn(0x500, 3), 0xFFFFFFu);
  EXPECT_THAT(ports.accesses, IsEmpty());
  ASSERT_THAT(bus.faults(), SizeIs(3));
  EXPECT_THAT(bus.faults()[0], HasSubstr("port read 32 at port 0x0502 runs past the end of 'test ports'"));
  EXPECT_THAT(bus.faults()[2], HasSubstr("width 3"));
}

TEST_F(BusTest, UnconfiguredMsrIsAFaultAndReadsZero) {
  bus.setMsr(0x110, 2);
  EXPECT_EQ(bus.readMsr(0x110), 2u);
  EXPECT_EQ(bus.readMsr(0x1B), 0u);
  ASSERT_THAT(bus.faults(), SizeIs(1));
  EXPECT_THAT(bus.faults()[0], HasSubstr("MSR 0x0000001B"));
  EXPECT_THAT(bus.trace(), SizeIs(2));
}

TEST_F(BusTest, DeviceFaultsReachTheBusStampedWithVirtualTime) {
  bus.clock().advance(1350);
  block.fault("something wrong");
  EXPECT_THAT(bus.faults(), ElementsAre("     1.350us  something wrong"));
  EXPECT_THAT(block.unreportedFaults(), IsEmpty());

  // A device that no bus has claimed keeps its faults itself.
  RecordingMemory loose;
  loose.fault("nobody listens");
  EXPECT_THAT(loose.unreportedFaults(), ElementsAre("nobody listens"));
}

TEST_F(BusTest, TraceCanBeSwitchedOffWhileTimeStillPasses) {
  bus.setTraceEnabled(false);
  bus.memRead(BlockBase, 4);
  bus.ioIn(0x80, 1);
  EXPECT_THAT(bus.trace(), IsEmpty());
  // One memory read at 150 ns plus one port read at 1000.
  EXPECT_EQ(bus.clock().nowNs(), 1150u);
  EXPECT_THAT(block.accesses, SizeIs(1));
}

TEST_F(BusTest, TraceStopsAtItsCapWithOneFault) {
  bus.setTraceCap(3);
  for (int i = 0; i < 10; ++i) bus.memRead(BlockBase, 1);
  EXPECT_THAT(bus.trace(), SizeIs(3));
  ASSERT_THAT(bus.faults(), SizeIs(1));
  EXPECT_THAT(bus.faults()[0], HasSubstr("trace full at 3 entries"));
  EXPECT_THAT(block.accesses, SizeIs(10));

  // Clearing also rearms the cap: the fourth read after it raises a second fault, not silence.
  bus.clearTrace();
  for (int i = 0; i < 4; ++i) bus.memRead(BlockBase, 1);
  EXPECT_THAT(bus.trace(), SizeIs(3));
  EXPECT_THAT(bus.faults(), SizeIs(2));
}

TEST_F(BusTest, FaultsStopAtTheirCapWithOneLineSayingSo) {
  // With tracing off, a full trace cannot add a fault of its own to the count.
  bus.setTraceEnabled(false);
  for (size_t i = 0; i < Bus::FaultCap + 50; ++i) bus.memRead(0xFD000000ULL, 1);
  ASSERT_THAT(bus.faults(), SizeIs(Bus::FaultCap + 1));
  EXPECT_THAT(bus.faults().back(), HasSubstr("later ones are not recorded"));
}

TEST_F(BusTest, ClaimsThatOverlapOrAreEmptyAreRefused) {
  RecordingMemory other;
  RecordingPorts otherPorts;
  // Each range here overlaps the block by at least one byte, from above, from below or all round.
  // The later rows are refused for a zero size or for running past the end of the address space.
  EXPECT_THROW(bus.claimMemory(BlockBase + BlockSize - 1, 2, other, "late"), std::invalid_argument);
  EXPECT_THROW(bus.claimMemory(BlockBase - 1, 2, other, "early"), std::invalid_argument);
  EXPECT_THROW(bus.claimMemory(BlockBase - 0x10, 0x2000, other, "around"), std::invalid_argument);
  EXPECT_THROW(bus.claimMemory(0xFF000000ULL, 0, other, "empty"), std::invalid_argument);
  EXPECT_THROW(bus.claimMemory(~0ULL - 4, 16, other, "wraps"), std::invalid_argument);
  EXPECT_THROW(bus.claimIo(0x503, 2, otherPorts, "ports"), std::invalid_argument);
  EXPECT_THROW(bus.claimIo(0xFFFF, 2, otherPorts, "past the end"), std::invalid_argument);
  // Claims exclude their end address, so a neighbour may start exactly there.
  bus.claimMemory(BlockBase + BlockSize, 0x10, other, "adjacent");
  bus.claimIo(0x504, 1, otherPorts, "adjacent ports");

  Bus second;
  // The block already belongs to the fixture's bus, and a device cannot be claimed by two.
  EXPECT_THROW(second.claimMemory(BlockBase, 0x10, block, "taken"), std::invalid_argument);
}

TEST_F(BusTest, OneDeviceMayClaimTwoRanges) {
  bus.claimMemory(0xFFA00000ULL, 0x100, block, "window");
  bus.memRead(0xFFA00010ULL, 1);
  bus.memRead(BlockBase + 0x10, 1);
  // Offsets count from the claim that was hit, so both reads arrive as 0x10 and only their times
  // tell them apart.
  EXPECT_THAT(block.accesses, ElementsAre(Access{false, 0x10, 1, 0, 0}, Access{false, 0x10, 1, 0, 150}));
}

TEST(DeviceTimeTest, StoppedDeviceSeesTimeStandStillAndLosesItForGood) {
  Clock clock;
  DeviceTime time(clock);
  clock.advance(100);
  EXPECT_EQ(time.nowNs(), 100u);
  time.stop();
  clock.advance(50);
  EXPECT_TRUE(time.stopped());
  EXPECT_EQ(time.nowNs(), 100u);
  time.stop();  // a second stop keeps the first stop time
  clock.advance(50);
  time.resume();
  // The clock stands at 200, but the 100 ns spent stopped are never made up.
  EXPECT_EQ(time.nowNs(), 100u);
  clock.advance(30);
  EXPECT_EQ(time.nowNs(), 130u);
  time.stop();
  clock.advance(20);
  time.resume();
  clock.advance(1);
  // Both stops add up: 251 on the clock less 100 and 20 lost gives 131.
  EXPECT_EQ(time.nowNs(), 131u);
  EXPECT_EQ(clock.nowNs(), 251u);
}

}  // namespace
}  // namespace sim
