#include "chipset/RomWindow.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

uint64_t RomWindow::read(uint64_t offset, unsigned width) {
  if (offset > flash_->size() || flash_->size() - offset < width) {
    char text[96];
    std::snprintf(text, sizeof(text), "read%u at 0x%08" PRIX64 " lies beyond the %zu-byte flash array", width * 8,
                  base_ + offset, flash_->size());
    reportFault(text);
    return allOnes(width);
  }
  uint64_t value = 0;
  for (unsigned lane = 0; lane < width; ++lane) {
    value |= uint64_t{(*flash_)[offset + lane]} << (8 * lane);
  }
  return value;
}

void RomWindow::write(uint64_t, unsigned, uint64_t) {
  // Nothing on this bus answers a write; the cycle shows in the bus trace and changes nothing.
  ++droppedWrites_;
}

}  // namespace sim
