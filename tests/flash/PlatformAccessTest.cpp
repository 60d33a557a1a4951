// PCI configuration byte access and the PM-timer delay, as the bus sees them: the exact port
// sequence, what port 0xCF8 and the interrupt flag hold afterwards, and how long a delay lasts
// in virtual time, across the counter's wrap.
#include "FlashScenario.h"
#include "chipset/PmTimer.h"

namespace {

using namespace flashtest;
using sim::AccessKind;
using sim::TraceEntry;

using ConfigFn = UINT8(UINT64, UINT8);
using Read8Fn = UINT8(UINT64);

enum class Op { Read, Or, And };

struct ConfigCase {
  const char *What;
  Op Operation;
  uint64_t Address;
  uint8_t Operand;
  uint8_t BiosControl;      // 0xDC at reset
  uint8_t BiosControlHigh;  // 0xDD at reset
  uint32_t AddressWord;
  uint16_t DataPort;
  uint8_t Before;  // the byte read
  uint8_t Result;  // the byte returned (and written back, for Or and And)
};

const ConfigCase ConfigCases[] = {
    {"read of 0xDD", Op::Read, 0xFD0DD, 0, 0x00, 0x5A, 0x8000FDDC, 0xCFD, 0x5A, 0x5A},
    {"read of 0xDC", Op::Read, 0xFD0DC, 0, 0x2A, 0x00, 0x8000FDDC, 0xCFC, 0x2A, 0x2A},
    {"or of 0xDD", Op::Or, 0xFD0DD, 0x01, 0x00, 0x40, 0x8000FDDC, 0xCFD, 0x40, 0x41},
    {"or of 0xDC", Op::Or, 0xFD0DC, 0x01, 0x20, 0x00, 0x8000FDDC, 0xCFC, 0x20, 0x21},
    {"and of 0xDC clears only bit 0", Op::And, 0xFD0DC, 0xFE, 0xA3, 0x00, 0x8000FDDC, 0xCFC, 0xA3, 0xA2},
    // Bits 8-11 of the register are dropped from the address word: register 0x1DC reaches 0xDC.
    {"register above 0xFF", Op::Read, 0xFD1DC, 0, 0x2A, 0x00, 0x8000FDDC, 0xCFC, 0x2A, 0x2A},
};

TEST(PciConfig, ByteAccessIsOneAddressedCycleWithAddressAndInterruptFlagRestored) {
  constexpr uint32_t CallerAddress = 0x80001234;  // what a caller left in 0xCF8
  for (const ConfigCase &C : ConfigCases) {
    for (bool InterruptsOn : {true, false}) {
      SCOPED_TRACE(std::string(C.What) + (InterruptsOn ? ", interrupts on" : ", interrupts off"));
      sim::BoardConfig Cfg = Config();
      Cfg.BiosControl = C.BiosControl;
      Cfg.BiosControlHigh = C.BiosControlHigh;
      sim::Board Board(Cfg);
      uint8_t Result = 0;
      uint32_t AddressAfter = 0;
      bool FlagAfter = !InterruptsOn;
      sim::BootReport Report = Boot(
          Board,
          [&](sim::DriverImage &Image, sim::Firmware &) {
            if (C.Operation == Op::Read) {
              Result = Function<Read8Fn>(Image, "PciConfigRead8")(C.Address);
            } else {
              Result = Function<ConfigFn>(Image, C.Operation == Op::Or ? "PciConfigOr8" : "PciConfigAnd8")(
                  C.Address, C.Operand);
            }
          },
          [&](sim::DriverImage &Image, sim::Firmware &) {
            Function<void(UINT16, UINT32)>(Image, "IoWrite32")(0xCF8, CallerAddress);
            Function<void()>(Image, InterruptsOn ? "EnableInterrupts" : "DisableInterrupts")();
          });
      ASSERT_TRUE(Clean(Report));
      (void)AddressAfter;
      (void)FlagAfter;

      const uint64_t Flags = 0x2 | (InterruptsOn ? 0x200 : 0);
      std::vector<TraceEntry> Expected = {
          {AccessKind::FlagsRead, 8, 0, Flags, 0},          {AccessKind::InterruptsOff, 0, 0, 0, 0},
          {AccessKind::IoRead, 4, 0xCF8, CallerAddress, 0}, {AccessKind::IoWrite, 4, 0xCF8, C.AddressWord, 0},
          {AccessKind::IoRead, 1, C.DataPort, C.Before, 0},
      };
      if (C.Operation != Op::Read) Expected.push_back({AccessKind::IoWrite, 1, C.DataPort, C.Result, 0});
      Expected.push_back({AccessKind::IoWrite, 4, 0xCF8, CallerAddress, 0});
      Expected.push_back(InterruptsOn ? TraceEntry{AccessKind::InterruptsOn, 0, 0, 1, 0}
                                      : TraceEntry{AccessKind::InterruptsOff, 0, 0, 0, 0});

      std::vector<TraceEntry> Seen = Calls(Report);
      for (TraceEntry &E : Seen) E.timeNs = 0;
      EXPECT_EQ(Seen, Expected) << Text(Calls(Report));
      EXPECT_EQ(Result, C.Result);
    }
  }
}

// The reads of port 0x1808 a delay made, as counter values.
std::vector<uint32_t> TimerReads(const std::vector<TraceEntry> &Trace) {
  std::vector<uint32_t> Values;
  for (const TraceEntry &E : Only(Trace, AccessKind::IoRead, 0x1808)) {
    EXPECT_EQ(E.width, 4u);
    Values.push_back(static_cast<uint32_t>(E.value) & 0xFFFFFF);
  }
  return Values;
}

// Ticks of virtual time from the delay's first timer read to its last.
double TicksBetweenFirstAndLastRead(const std::vector<TraceEntry> &Trace) {
  auto Reads = Only(Trace, AccessKind::IoRead, 0x1808);
  return static_cast<double>(Reads.back().timeNs - Reads.front().timeNs) * sim::PmTimer::FrequencyHz / 1e9;
}

struct Delay {
  sim::BootReport Report;
  std::vector<TraceEntry> Trace;
  std::vector<uint32_t> Reads;
};

// MicroDelay(Microseconds); with TicksBeforeWrap, started about that many ticks before the
// counter wraps. The counter starts near 0 at reset, and only virtual time moves it, so the
// setup spends most of a counter period in a delay of its own first, then FlagReads reads of
// the processor flags (10 ns each) to move the start by fractions of a tick.
Delay RunDelay(uint64_t Microseconds, uint32_t TicksBeforeWrap = 0, unsigned FlagReads = 0) {
  sim::BoardConfig Cfg = Config();
  Cfg.AccessBudget = 8000000;
  sim::Board Board(Cfg);
  Delay D;
  D.Report = Boot(
      Board,
      [&](sim::DriverImage &Image, sim::Firmware &) { Function<void(UINT64)>(Image, "MicroDelay")(Microseconds); },
      [&](sim::DriverImage &Image, sim::Firmware &) {
        if (TicksBeforeWrap == 0) return;
        uint32_t Now = Function<UINT32(UINT16)>(Image, "IoRead32")(0x1808) & 0xFFFFFF;
        // Less the ticks of the few accesses between this delay and the one under test.
        uint64_t Ticks = 0x1000000 - TicksBeforeWrap - Now - 8;
        Function<void(UINT64)>(Image, "MicroDelay")(Ticks * 100 / 358);
        auto *ReadFlags = Function<UINT64()>(Image, "ReadCpuFlags");
        for (unsigned I = 0; I < FlagReads; ++I) (void)ReadFlags();
      });
  EXPECT_TRUE(Clean(D.Report));
  D.Trace = Calls(D.Report);
  D.Reads = TimerReads(D.Trace);
  EXPECT_EQ(D.Reads.size(), D.Trace.size()) << "a delay touches nothing but the timer\n" << Text(D.Trace);
  return D;
}

// A platform whose power-management block is not at 0x1808 (OVMF's q35 puts it at 0x600) reads a
// constant there: the wait ends after its bound of unchanged reads instead of holding the boot
// forever, whatever delay was asked for.
TEST(MicroDelay, ACounterThatNeverMovesEndsTheWaitAfterItsBound) {
  for (uint64_t Microseconds : {uint64_t{0}, uint64_t{10}, uint64_t{100000000}}) {
    SCOPED_TRACE(Microseconds);
    sim::BoardConfig Cfg = Config();
    Cfg.PmTimerAbsent = true;
    Cfg.AccessBudget = 8000000;
    sim::Board Board(Cfg);
    sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Function<void(UINT64)>(Image, "MicroDelay")(Microseconds);
    });
    ASSERT_TRUE(Clean(Report));
    std::vector<uint32_t> Reads = TimerReads(Calls(Report));
    EXPECT_EQ(Reads.size(), 1u + 65536u) << "the start, then the bound of unchanged reads";
  }
}

// Once one delay has found the counter standing still, the boot's later delays do not wait out
// the bound again: each reads the port once per microsecond asked, and one more (a port read
// takes about a microsecond), so thousands of delays in a flash rewrite stay a matter of
// milliseconds.
TEST(MicroDelay, AfterTheCounterWasFoundStillLaterDelaysCountPortReads) {
  sim::BoardConfig Cfg = Config();
  Cfg.PmTimerAbsent = true;
  Cfg.AccessBudget = 8000000;
  sim::Board Board(Cfg);
  sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    auto *Delay = Function<void(UINT64)>(Image, "MicroDelay");
    Delay(10);
    Delay(10);
    Delay(0);
    Delay(100);
  });
  ASSERT_TRUE(Clean(Report));
  std::vector<uint32_t> Reads = TimerReads(Calls(Report));
  EXPECT_EQ(Reads.size(), (1u + 65536u) + 11u + 1u + 101u);
}

TEST(MicroDelay, WaitsUntilTheCounterIsPastStartPlusTicksPlusOne) {
  struct Case {
    uint64_t Microseconds;
    uint32_t Ticks;  // past the first reading: us * 358 / 100 + 1
  } Cases[] = {{10, 36}, {0, 1}, {1, 4}, {100, 359}, {1000, 3581}};
  for (const Case &C : Cases) {
    SCOPED_TRACE("MicroDelay(" + std::to_string(C.Microseconds) + ")");
    Delay D = RunDelay(C.Microseconds);
    ASSERT_GE(D.Reads.size(), 2u);
    const uint32_t Target = D.Reads.front() + C.Ticks;
    for (size_t I = 1; I + 1 < D.Reads.size(); ++I) EXPECT_LT(D.Reads[I], Target) << "read " << I;
    EXPECT_GE(D.Reads.back(), Target) << "the last read is the first one at the target";
    // Virtual time agrees: at least the ticks have passed, and no more than one more read.
    double Ticks = TicksBetweenFirstAndLastRead(D.Trace);
    EXPECT_GE(Ticks, C.Ticks - 1.0);
    EXPECT_LT(Ticks, C.Ticks + 1 + 3.58 + 1);
  }
}

TEST(MicroDelay, DelayOverTheWrapWaitsForTheWrapThenForTheTarget) {
  // 9 us is 32 ticks; started about 16 ticks before the wrap, the target lies past it.
  Delay D = RunDelay(9, 16);
  ASSERT_GE(D.Reads.size(), 3u);
  const uint32_t Start = D.Reads.front();
  ASSERT_GT(Start + 33u, 0xFFFFFFu) << "the delay must start close enough to the wrap: " << Start;
  ASSERT_LT(Start, 0xFFFFF8u) << "the delay must start well before the wrap: " << Start;
  const uint32_t Target = (Start + 33) & 0xFFFFFF;  // wraps 1

  size_t Wrap = 0;
  for (size_t I = 1; I < D.Reads.size(); ++I) {
    if (D.Reads[I] < D.Reads[I - 1]) {
      EXPECT_EQ(Wrap, 0u) << "one wrap only";
      Wrap = I;
    }
  }
  ASSERT_NE(Wrap, 0u) << "the wait went on past the wrap";
  for (size_t I = Wrap; I + 1 < D.Reads.size(); ++I) EXPECT_LT(D.Reads[I], Target);
  EXPECT_GE(D.Reads.back(), Target);
  EXPECT_LT(D.Reads.back(), 0x100u);
  EXPECT_GE(TicksBetweenFirstAndLastRead(D.Trace), 32.0);
}

TEST(MicroDelay, WrapWithNoneOutstandingEndsTheWaitBelowTheTarget) {
  // 4 us is 14 ticks: started 16 ticks before the wrap, the target is 0xFFFFFF, which a counter
  // stepping about 3.6 ticks per read steps over into the wrap unless a read lands on it. Where
  // the reads land depends on the time the driver's start took, so a few starts are tried until
  // one steps over: the start moves by about a third of a tick each time. The simulation is
  // deterministic; one of the first two usually does.
  for (unsigned FlagReads = 0; FlagReads <= 60; FlagReads += 10) {
    SCOPED_TRACE("start moved by " + std::to_string(FlagReads * 10) + " ns");
    Delay D = RunDelay(4, 18, FlagReads);
    ASSERT_GE(D.Reads.size(), 2u);
    const uint32_t Start = D.Reads.front();
    const uint32_t Target = Start + 15;
    const bool Wrapped = D.Reads.back() < D.Reads[D.Reads.size() - 2];
    if (Target > 0xFFFFFFu || !Wrapped) continue;  // a wrap outstanding, or a read hit the target

    for (size_t I = 1; I + 1 < D.Reads.size(); ++I) {
      EXPECT_LT(D.Reads[I], Target);
      EXPECT_GT(D.Reads[I], D.Reads[I - 1]);
    }
    EXPECT_LT(D.Reads.back(), Target) << "the wait ended at the wrap, below the target";
    EXPECT_LT(TicksBetweenFirstAndLastRead(D.Trace), 15.0 + 3.6) << "ended at once, not a counter period later";
    return;
  }
  FAIL() << "no start put the target between the last read before the wrap and the wrap";
}

}  // namespace
