/*
 * Routes configuration accesses by the latched address dword: a 32-bit write to the address port
 * stores it, and each data-port byte then asks registerAt() which register, if there is one, it
 * reaches. Reads and writes share that lookup, so they agree on what exists.
 */
#include "chipset/PciConfig.h"

#include <cstdio>
#include <string>

namespace sim {

static std::string overrunFault(const char *what, uint16_t port, unsigned width) {
  char text[96];
  std::snprintf(text, sizeof(text), "PCI configuration data %s%u at port 0x%04X runs past port 0xCFF", what,
                width * 8, port);
  return text;
}

// Applies the new values at once through reset(), which also clears the latched address and a lock
// that was set.
void PciConfig::setInitialBiosControl(uint8_t biosControl, uint8_t biosControlHigh) {
  initialBiosControl_ = biosControl;
  initialBiosControlHigh_ = biosControlHigh;
  reset();
}

void PciConfig::reset() {
  address_ = 0;
  biosControl_ = initialBiosControl_;
  biosControlHigh_ = initialBiosControlHigh_;
}

uint8_t *PciConfig::registerAt(unsigned lane) {
  if ((address_ & AddressEnable) == 0 || (address_ & AddressReservedMask) != 0) {
    return nullptr;
  }
  uint32_t spiFunction = addressOf(SpiBus, SpiDevice, SpiFunction, 0);
  // Comparing without the register bits and the ignored bits 1-0 leaves enable, bus, device and
  // function: 0x8000FDDC becomes 0x8000FD00, which is 0:31.5.
  if ((address_ & ~AddressRegisterMask & ~uint32_t{3}) != spiFunction) {
    return nullptr;
  }
  uint32_t offset = (address_ & AddressRegisterMask) + lane;
  if (offset == BiosControlOffset) {
    return &biosControl_;
  }
  if (offset == BiosControlHighOffset) {
    return &biosControlHigh_;
  }
  return nullptr;
}

void PciConfig::writeBiosControl(uint8_t value) {
  // The lock, once set, holds until reset.
  value |= biosControl_ & BiosLockEnable;
  // Judged with the old lock already merged in: from 0x02, writing 0x01 gives 0x03 and is cut back
  // to 0x02 unless SMM allows it. Writing 0x03 over 0x00 is cut the same way.
  bool settingWriteEnable = (value & BiosWriteEnable) != 0 && (biosControl_ & BiosWriteEnable) == 0;
  if (settingWriteEnable && (value & BiosLockEnable) != 0 && !smmAllowsBiosWrite_) {
    // The SMI handler found the write unauthorised and put BIOSWE back.
    value &= static_cast<uint8_t>(~BiosWriteEnable);
  }
  biosControl_ = value;
}

uint32_t PciConfig::in(uint16_t port, unsigned width) {
  if (port < DataPort) {
    return port == AddressPort && width == 4 ? address_ : static_cast<uint32_t>(allOnes(width));
  }
  unsigned firstLane = port - DataPort;
  // At 0xCFE a 16-bit access just fits (2 + 2 = 4), while a 32-bit one does not.
  if (firstLane + width > 4) {
    reportFault(overrunFault("read", port, width));
    return static_cast<uint32_t>(allOnes(width));
  }
  uint32_t value = 0;
  for (unsigned lane = 0; lane < width; ++lane) {
    const uint8_t *byte = registerAt(firstLane + lane);
    value |= uint32_t{byte != nullptr ? *byte : uint8_t{0xFF}} << (8 * lane);
  }
  return value;
}

void PciConfig::out(uint16_t port, unsigned width, uint32_t value) {
  if (port < DataPort) {
    if (port == AddressPort && width == 4) {
      address_ = value;
    }
    return;
  }
  unsigned firstLane = port - DataPort;
  if (firstLane + width > 4) {
    reportFault(overrunFault("write", port, width));
    return;
  }
  for (unsigned lane = 0; lane < width; ++lane) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * lane));
    uint8_t *target = registerAt(firstLane + lane);
    // BIOS control has to go through writeBiosControl() so that the lock rules apply; a plain
    // store would bypass them.
    if (target == &biosControl_) {
      writeBiosControl(byte);
    } else if (target != nullptr) {
      *target = byte;
    }
  }
}

}  // namespace sim
