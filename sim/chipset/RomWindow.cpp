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

void RomWindow::write(uint64_t offset, unsigned width, uint64_t value) {
  char text[112];
  std::snprintf(text, sizeof(text),
                "write to read-only flash window at 0x%08" PRIX64 " (wr%u 0x%0*" PRIX64 ") ignored", base_ + offset,
                width * 8, static_cast<int>(width * 2), value);
  reportFault(text);
}

}  // namespace sim
