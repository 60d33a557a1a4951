/*
 * Carries memory, port, MSR and flags accesses of the simulated machine to their targets and keeps
 * its trace and fault list. A memory access goes to the device that claimed the address, else to
 * real host memory; a port access goes to the claiming device or nowhere. Each access notes the
 * clock, does its work, is recorded with that starting time and then advances the clock. Misuse
 * while claiming throws, whereas a bad access is only reported as a fault and the run goes on.
 */
#include "bus/Bus.h"

#include "bus/HostMemory.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "bus/HostReservation.h"

namespace sim {

// Host memory is read and written in place, one access of exactly the width; x86 allows any
// alignment, and pool buffers carry byte-packed records.
template <typename T>
struct __attribute__((packed)) HostCell {
  T value;
};

template <typename T>
static T hostRead(uint64_t address) {
  // The packed cell has alignment 1, which makes a misaligned access legal for the compiler;
  // volatile stops it from dropping or merging the access.
  return reinterpret_cast<volatile HostCell<T> *>(static_cast<uintptr_t>(address))->value;
}

template <typename T>
static void hostWrite(uint64_t address, uint64_t value) {
  reinterpret_cast<volatile HostCell<T> *>(static_cast<uintptr_t>(address))->value = static_cast<T>(value);
}

// The digit count is a minimum, so longer values are not cut: 0x123456789 with 8 digits prints all
// nine. The longest text, "0x" plus 16 digits and the terminator, fits in the buffer.
static std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*" PRIX64, digits, value);
  return text;
}

static bool memoryWidth(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }
static bool portWidth(unsigned width) { return width == 1 || width == 2 || width == 4; }

// One owner entry for each of the 65536 ports; 0 means unclaimed, and any other value is the index
// in ioClaims_ plus one.
Bus::Bus() : portOwner_(0x10000, 0) { reserveHostRange(DeviceRangeBase, DeviceRangeEnd); }

// A device may hold several claims on one bus. The claim functions call this after their overlap
// checks, so a claim refused for overlap does not tie the device to this bus.
void Bus::attach(Device &device, const std::string &name) {
  if (device.bus_ != nullptr && device.bus_ != this) {
    throw std::invalid_argument("device '" + name + "' already sits on another bus");
  }
  device.bus_ = this;
}

void Bus::claimMemory(uint64_t base, uint64_t size, MemoryDevice &device, std::string name) {
  // The sum wraps to 0 for a range ending exactly at the top of the 64-bit space, so that range is
  // refused too.
  if (size == 0 || base + size < base) {
    throw std::invalid_argument("memory claim '" + name + "' is empty or wraps");
  }
  // Existing claims never overlap, so checking the nearest one on each side is enough. With
  // 0x1000-0x1FFF claimed, a claim at 0x1800 fails on the earlier neighbour, while one starting at
  // 0x2000 is accepted.
  auto next = memoryClaims_.lower_bound(base);
  if (next != memoryClaims_.end() && next->second.base < base + size) {
    throw std::invalid_argument("memory claim '" + name + "' overlaps '" + next->second.name + "'");
  }
  if (next != memoryClaims_.begin()) {
    const MemoryClaim &before = std::prev(next)->second;
    if (before.base + before.size > base) {
      throw std::invalid_argument("memory claim '" + name + "' overlaps '" + before.name + "'");
    }
  }
  attach(device, name);
  memoryClaims_.emplace(base, MemoryClaim{base, size, &device, std::move(name)});
}

void Bus::claimIo(uint16_t first, uint16_t count, IoDevice &device, std::string name) {
  if (count == 0 || uint32_t{first} + count > 0x10000) {
    throw std::invalid_argument("port claim '" + name + "' is empty or runs past port 0xFFFF");
  }
  // All ports are checked before any is assigned, so a refused claim leaves the table unchanged.
  // The 32-bit counter lets a range include port 0xFFFF without wrapping.
  for (uint32_t port = first; port < uint32_t{first} + count; ++port) {
    if (portOwner_[port] != 0) {
      throw std::invalid_argument("port claim '" + name + "' overlaps '" + ioClaims_[portOwner_[port] - 1].name +
                                  "' at port " + hex(port, 4));
    }
  }
  attach(device, name);
  ioClaims_.push_back(IoClaim{first, count, &device, std::move(name)});
  for (uint32_t port = first; port < uint32_t{first} + count; ++port) {
    // The claim has just been appended, so the list's size is its index plus one, the form the
    // owner table stores.
    portOwner_[port] = static_cast<uint16_t>(ioClaims_.size());
  }
}

// Setting an MSR is also what makes it exist for readMsr().
void Bus::setMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }

// Null with refused clear means that no device is involved and host memory may be tried; null with
// refused set means the fault is already reported and the access must go no further.
const Bus::MemoryClaim *Bus::memoryClaimFor(uint64_t address, unsigned width, const char *what, bool *refused) {
  *refused = false;
  uint64_t last = address + width - 1;
  // Finds the claim with the highest base not above the access's last byte. For a 4-byte read at
  // 0x1FFE against 0x1000-0x1FFF, last is 0x2001: the claim is found, but the read runs past its
  // end and is refused.
  auto after = memoryClaims_.upper_bound(last);
  if (after == memoryClaims_.begin()) {
    return nullptr;
  }
  const MemoryClaim &claim = std::prev(after)->second;
  uint64_t claimLast = claim.base + claim.size - 1;
  if (claimLast < address) {
    return nullptr;
  }
  // Devices take at most 4 bytes at a time, so an 8-byte access is refused even when it lies
  // wholly inside the claim.
  if (claim.base <= address && last <= claimLast && width != 8) {
    return &claim;
  }
  *refused = true;
  reportFault(std::string(what) + std::to_string(width * 8) + " at " + hex(address, 8) +
              (width == 8 ? " is wider than device " : " crosses the edge of ") + "'" + claim.name + "'");
  return nullptr;
}

bool Bus::hostMemoryHolds(uint64_t address, unsigned width, const char *what) {
  uint64_t last = address + width - 1;
  const char *why = nullptr;
  // The first test catches an access that wraps past the top of the address space. These range
  // checks come before the mapping lookup, so it sees only plausible addresses.
  if (last < address || address < LowestHostAddress || last >= HostAddressEnd) {
    why = " outside any memory the host can hold";
  } else if (address < DeviceRangeEnd && last >= DeviceRangeBase) {
    // The wording of what matters here: the word "write" in it tells the lookup that the access is
    // a write, so changing a caller's text can change the check.
    why = " in the device range that no device claims";
  } else if (!HostMemoryMapped(address, width, std::string_view(what).find("write") != std::string_view::npos)) {
    why = " where no memory is";
  }
  if (why == nullptr) {
    return true;
  }
  reportFault(std::string(what) + std::to_string(width * 8) + " at " + hex(address, 8) + why);
  return false;
}

uint64_t Bus::memRead(uint64_t address, unsigned width) {
  uint64_t now = clock_.nowNs();
  // All ones is the answer whenever nothing supplies data: a bad width, a refused access or an
  // address without memory.
  uint64_t value = allOnes(width);
  bool refused = false;
  if (!memoryWidth(width)) {
    reportFault("memory read of width " + std::to_string(width) + " at " + hex(address, 8));
  } else if (const MemoryClaim *claim = memoryClaimFor(address, width, "memory read ", &refused)) {
    // A memory device sees an offset from its claim's base, and bits beyond the width are masked
    // off its answer.
    value = claim->device->read(address - claim->base, width) & allOnes(width);
  } else if (!refused && hostMemoryHolds(address, width, "memory read ")) {
    switch (width) {
      case 1:
        value = hostRead<uint8_t>(address);
        break;
      case 2:
        value = hostRead<uint16_t>(address);
        break;
      case 4:
        value = hostRead<uint32_t>(address);
        break;
      default:
        value = hostRead<uint64_t>(address);
        break;
    }
  }
  record(AccessKind::MemRead, width, address, value, now);
  clock_.advance(MemoryAccessNs);
  return value;
}

void Bus::memWrite(uint64_t address, unsigned width, uint64_t value) {
  uint64_t now = clock_.nowNs();
  // Masked first, so the device and the trace see the same value. A refused write changes nothing
  // but is still recorded and still takes time.
  value &= allOnes(width);
  bool refused = false;
  if (!memoryWidth(width)) {
    reportFault("memory write of width " + std::to_string(width) + " at " + hex(address, 8));
  } else if (const MemoryClaim *claim = memoryClaimFor(address, width, "memory write ", &refused)) {
    claim->device->write(address - claim->base, width, value);
  } else if (!refused && hostMemoryHolds(address, width, "memory write ")) {
    switch (width) {
      case 1:
        hostWrite<uint8_t>(address, value);
        break;
      case 2:
        hostWrite<uint16_t>(address, value);
        break;
      case 4:
        hostWrite<uint32_t>(address, value);
        break;
      default:
        hostWrite<uint64_t>(address, value);
        break;
    }
  }
  record(AccessKind::MemWrite, width, address, value, now);
  clock_.advance(MemoryAccessNs);
}

const Bus::IoClaim *Bus::ioClaimFor(uint16_t port, unsigned width, const char *what, bool *refused) {
  *refused = false;
  // The first port alone selects the claim, and the whole access must then fit in it. With
  // 0xCF8-0xCFF claimed, 4 bytes at 0xCFC fit exactly, while 4 bytes at 0xCFE end past the claim
  // and are refused.
  uint16_t owner = portOwner_[port];
  if (owner == 0) {
    return nullptr;
  }
  const IoClaim &claim = ioClaims_[owner - 1];
  if (uint32_t{port} + width <= uint32_t{claim.first} + claim.count) {
    return &claim;
  }
  *refused = true;
  reportFault(std::string(what) + std::to_string(width * 8) + " at port " + hex(port, 4) +
              " runs past the end of '" + claim.name + "'");
  return nullptr;
}

uint32_t Bus::ioIn(uint16_t port, unsigned width) {
  uint64_t now = clock_.nowNs();
  uint32_t value = static_cast<uint32_t>(allOnes(width > 4 ? 4 : width));
  bool refused = false;
  if (!portWidth(width)) {
    reportFault("port read of width " + std::to_string(width) + " at port " + hex(port, 4));
  } else if (const IoClaim *claim = ioClaimFor(port, width, "port read ", &refused)) {
    // Unlike memory devices, port devices receive the full port number. A port nobody claimed
    // reads as all ones without a fault.
    value = claim->device->in(port, width) & static_cast<uint32_t>(allOnes(width));
  }
  record(AccessKind::IoRead, width, port, value, now);
  clock_.advance(PortAccessNs);
  return value;
}

void Bus::ioOut(uint16_t port, unsigned width, uint32_t value) {
  uint64_t now = clock_.nowNs();
  value &= static_cast<uint32_t>(allOnes(width > 4 ? 4 : width));
  bool refused = false;
  if (!portWidth(width)) {
    reportFault("port write of width " + std::to_string(width) + " at port " + hex(port, 4));
  } else if (const IoClaim *claim = ioClaimFor(port, width, "port write ", &refused)) {
    claim->device->out(port, width, value);
  }
  record(AccessKind::IoWrite, width, port, value, now);
  clock_.advance(PortAccessNs);
}

uint64_t Bus::readMsr(uint32_t index) {
  uint64_t now = clock_.nowNs();
  uint64_t value = 0;
  auto msr = msrs_.find(index);
  if (msr != msrs_.end()) {
    value = msr->second;
  } else {
    // A real processor raises #GP for an MSR it does not implement.
    reportFault("read of MSR " + hex(index, 8) + ", which this board does not implement");
  }
  record(AccessKind::MsrRead, 8, index, value, now);
  clock_.advance(MsrReadNs);
  return value;
}

uint64_t Bus::readFlags() {
  uint64_t now = clock_.nowNs();
  // Of the changing flags only the interrupt flag is modelled; it holds what setInterruptFlag()
  // last stored.
  uint64_t value = FlagsAlwaysOne | (interruptFlag_ ? FlagsInterrupt : 0);
  record(AccessKind::FlagsRead, 8, 0, value, now);
  clock_.advance(FlagsAccessNs);
  return value;
}

void Bus::setInterruptFlag(bool enabled) {
  uint64_t now = clock_.nowNs();
  interruptFlag_ = enabled;
  record(enabled ? AccessKind::InterruptsOn : AccessKind::InterruptsOff, 0, 0, enabled ? 1 : 0, now);
  clock_.advance(FlagsAccessNs);
}

void Bus::record(AccessKind kind, unsigned width, uint64_t address, uint64_t value, uint64_t timeNs) {
  // Turning the trace off hides accesses but does not make them free: the callers advance the
  // clock regardless.
  if (!traceEnabled_) {
    return;
  }
  if (trace_.size() < traceCap_) {
    trace_.push_back(TraceEntry{kind, width, address, value, timeNs});
  } else if (!traceCapReported_) {
    // Set so that the full trace is reported once, not for each dropped access; clearTrace() arms
    // the report again.
    traceCapReported_ = true;
    reportFault("trace full at " + std::to_string(traceCap_) + " entries; later accesses are not recorded");
  }
}

void Bus::clearTrace() {
  trace_.clear();
  traceCapReported_ = false;
}

void Bus::reportFault(const std::string &what) {
  if (faults_.size() < FaultCap) {
    faults_.push_back(formatTime(clock_.nowNs()) + "  " + what);
  } else if (faultsDropped_++ == 0) {
    faults_.push_back(formatTime(clock_.nowNs()) + "  more than " + std::to_string(FaultCap) +
                      " faults; later ones are not recorded");
  }
}

}  // namespace sim
