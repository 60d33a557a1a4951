// The top-swap control of the PCH: the RTC's backed-up control register, reached through the
// sideband window in the device range.
//
// - One 32-bit register at physical address 0xFDC33414; bit 0 is the top-swap state (set: the
//   chipset swaps the top block of the BIOS region with the one below it).
// - Narrower reads return the register's bytes at their lanes; writes are stored at their lanes
//   as written (modelling choice: the register is not locked on this board).
// - The value survives reset, as the RTC well does; the board sets it.
#pragma once

#include <cstdint>

#include "bus/Device.h"

namespace sim {

class TopSwap : public MemoryDevice {
 public:
  static constexpr uint64_t Address = 0xFDC33414ULL;
  static constexpr uint64_t Size = 4;
  static constexpr uint32_t TopSwapEnabled = 0x1;

  void set(uint32_t value) { value_ = value; }
  uint32_t value() const { return value_; }
  bool swapped() const { return (value_ & TopSwapEnabled) != 0; }

  uint64_t read(uint64_t offset, unsigned width) override;
  void write(uint64_t offset, unsigned width, uint64_t value) override;

 private:
  uint32_t value_ = 0;
};

}  // namespace sim
