#include "chipset/PmTimer.h"

namespace sim {

uint32_t PmTimer::valueAt(uint64_t timeNs) {
  // 128-bit product: ns x Hz overflows 64 bits after about 85 minutes of virtual time.
  unsigned __int128 ticks = static_cast<unsigned __int128>(timeNs) * FrequencyHz / 1000000000u;
  return static_cast<uint32_t>(ticks) & CounterMask;
}

uint32_t PmTimer::in(uint16_t port, unsigned width) {
  if (absent_ || port < Port || port + width > Port + PortCount) {
    return static_cast<uint32_t>(allOnes(width));
  }
  uint32_t value = valueAt(clock_->nowNs()) >> (8 * (port - Port));
  return value & static_cast<uint32_t>(allOnes(width));
}

void PmTimer::out(uint16_t, unsigned, uint32_t) {}

}  // namespace sim
