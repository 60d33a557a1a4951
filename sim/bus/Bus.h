// The board's buses as the driver sees them through the hardware door: the physical address
// space, the I/O port space, the MSRs, the processor flags, a virtual clock and a trace.
//
// Facts and choices the model rests on:
// - Physical memory: an access inside a claimed range goes to the device that claimed it, at
//   the offset from the range's base, with width 1, 2 or 4. The range 0xFD000000..4 GiB holds
//   only devices (the PCH decodes it: SPI registers, sideband, flash window); an access there
//   that no device claims is a fault and reads all ones. Every other address is host memory,
//   read or written in place with exactly the access width (8 allowed), so pool buffers work as
//   in firmware. Addresses below 64 KiB and at or above 2^47 can never be host memory on
//   x86-64 Linux; an access there is a fault instead of a crash of the host.
// - The bus reserves 0xFD000000..4 GiB in the host process (no access, once per process) so
//   no host allocation can ever sit where devices are.
// - An access that starts inside a claimed range and runs past its end, or that runs into a
//   claimed range from below, is a fault: reads all ones, writes are dropped.
// - I/O ports: width 1, 2 or 4. Unclaimed ports read all ones and drop writes (an undriven
//   LPC bus); that is not a fault, the trace shows it. An access that starts in a claim and
//   runs past its end is a fault.
// - MSRs hold the values the board set; reading any other MSR is a fault and reads 0.
// - RFLAGS: bit 1 always reads 1; bit 9 (IF) as last set. Interrupts start enabled, as in
//   the DXE phase.
// - Virtual time: each access is stamped with the time it is issued, the device sees that time,
//   then the clock advances by the access's cost: 150 ns memory-mapped, 1 us port, 100 ns MSR
//   read (a serialising instruction), 10 ns flags read or interrupt on/off.
// - Trace: every access in program order. It can be switched off, and it stops growing at a
//   cap (default 2^23 entries, 256 MiB) with one fault saying so, so a runaway loop cannot eat
//   the host's memory. Faults likewise stop after 10,000 lines with one line saying so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "bus/Device.h"
#include "bus/Trace.h"

namespace sim {

class Bus {
 public:
  static constexpr uint64_t DeviceRangeBase = 0xFD000000ULL;
  static constexpr uint64_t DeviceRangeEnd = 0x100000000ULL;  // exclusive: 4 GiB
  static constexpr uint64_t LowestHostAddress = 0x10000ULL;
  static constexpr uint64_t HostAddressEnd = 1ULL << 47;

  static constexpr uint64_t MemoryAccessNs = 150;
  static constexpr uint64_t PortAccessNs = 1000;
  static constexpr uint64_t MsrReadNs = 100;
  static constexpr uint64_t FlagsAccessNs = 10;

  static constexpr size_t DefaultTraceCap = size_t{1} << 23;
  static constexpr size_t FaultCap = 10000;

  static constexpr uint64_t FlagsAlwaysOne = 0x2;
  static constexpr uint64_t FlagsInterrupt = 0x200;

  // Reserves the device range in the host process on first use; aborts with a message when
  // something else already holds memory there.
  Bus();
  Bus(const Bus &) = delete;
  Bus &operator=(const Bus &) = delete;

  // Board construction. A claim that is empty, wraps, overlaps an earlier claim, or names a
  // device already on another bus is a construction error: std::invalid_argument.
  void claimMemory(uint64_t base, uint64_t size, MemoryDevice &device, std::string name);
  void claimIo(uint16_t first, uint16_t count, IoDevice &device, std::string name);
  void setMsr(uint32_t index, uint64_t value);

  // The hardware door.
  uint64_t memRead(uint64_t address, unsigned width);
  void memWrite(uint64_t address, unsigned width, uint64_t value);
  uint32_t ioIn(uint16_t port, unsigned width);
  void ioOut(uint16_t port, unsigned width, uint32_t value);
  uint64_t readMsr(uint32_t index);
  uint64_t readFlags();
  void setInterruptFlag(bool enabled);

  // The board's view, without trace or time.
  bool interruptsEnabled() const { return interruptFlag_; }

  void setTraceEnabled(bool enabled) { traceEnabled_ = enabled; }
  bool traceEnabled() const { return traceEnabled_; }
  void setTraceCap(size_t entries) { traceCap_ = entries; }
  const std::vector<TraceEntry> &trace() const { return trace_; }
  void clearTrace();

  // One line each, stamped with the virtual time: the bus's own and those its devices and the
  // board report.
  void reportFault(const std::string &what);
  const std::vector<std::string> &faults() const { return faults_; }

  Clock &clock() { return clock_; }
  const Clock &clock() const { return clock_; }

 private:
  struct MemoryClaim {
    uint64_t base;
    uint64_t size;
    MemoryDevice *device;
    std::string name;
  };
  struct IoClaim {
    uint16_t first;
    uint16_t count;
    IoDevice *device;
    std::string name;
  };

  void attach(Device &device, const std::string &name);
  // The claim that holds the whole access, or null; reports a fault and sets *refused when the
  // access overlaps a claim without lying inside it.
  const MemoryClaim *memoryClaimFor(uint64_t address, unsigned width, const char *what, bool *refused);
  const IoClaim *ioClaimFor(uint16_t port, unsigned width, const char *what, bool *refused);
  // Whether host memory can hold the access; reports a fault when it cannot.
  bool hostMemoryHolds(uint64_t address, unsigned width, const char *what);
  void record(AccessKind kind, unsigned width, uint64_t address, uint64_t value, uint64_t timeNs);

  Clock clock_;
  std::map<uint64_t, MemoryClaim> memoryClaims_;  // by base
  std::vector<IoClaim> ioClaims_;
  std::vector<uint16_t> portOwner_;  // per port: 1 + index into ioClaims_, 0 when unclaimed
  std::map<uint32_t, uint64_t> msrs_;
  bool interruptFlag_ = true;

  bool traceEnabled_ = true;
  size_t traceCap_ = DefaultTraceCap;
  bool traceCapReported_ = false;
  std::vector<TraceEntry> trace_;

  std::vector<std::string> faults_;
  size_t faultsDropped_ = 0;
};

}  // namespace sim
