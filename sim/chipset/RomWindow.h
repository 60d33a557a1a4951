// The memory-mapped flash window as a plain read-only memory, until the SPI controller and the
// parallel NOR chip models take its place.
//
// - The window 0xFFA00000..4 GiB shows the board's flash array (6 MiB), byte 0 at the window's
//   base; the array belongs to the board and survives from one boot to the next.
// - Reads return the array's bytes little-endian at the access width, read afresh every time
//   (the board may change the array between reads; a chip in a command mode would answer
//   differently).
// - Writes change nothing and are no fault: a flash part's command cycles (a driver probing for
//   a parallel part writes them) reach nothing here; the board counts them.
// - A read beyond the end of the array (an array shorter than the claim) is a fault and reads
//   all ones.
#pragma once

#include <cstdint>
#include <vector>

#include "bus/Device.h"

namespace sim {

class RomWindow : public MemoryDevice {
 public:
  static constexpr uint64_t DefaultBase = 0xFFA00000ULL;

  // base: the physical address the board claims for the window, used to name faults.
  explicit RomWindow(std::vector<uint8_t> &flash, uint64_t base = DefaultBase) : flash_(&flash), base_(base) {}

  uint64_t read(uint64_t offset, unsigned width) override;
  void write(uint64_t offset, unsigned width, uint64_t value) override;
  uint64_t droppedWrites() const { return droppedWrites_; }

 private:
  std::vector<uint8_t> *flash_;
  uint64_t base_;
  uint64_t droppedWrites_ = 0;
};

}  // namespace sim
