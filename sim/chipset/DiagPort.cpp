/*
 * Logs each write with its issue time and answers reads with all ones.
 */
#include "chipset/DiagPort.h"

namespace sim {

uint32_t DiagPort::in(uint16_t, unsigned width) { return static_cast<uint32_t>(allOnes(width)); }

void DiagPort::out(uint16_t port, unsigned width, uint32_t value) {
  writes_.push_back({port, width, value, nowNs()});
}

}  // namespace sim
