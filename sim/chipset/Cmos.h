// The RTC's CMOS RAM behind the index/data port pair.
//
// - Index port 0x70, data port 0x71. On real boards bit 7 of the index is the NMI mask; the
//   model keys a byte by the whole value written to 0x70, bit 7 included, because that is how
//   the driver names its byte (0xD4).
// - A data access reads or writes the byte of the index last written (index 0 after reset).
// - A wider access is split into byte cycles, lowest port first, as the LPC bridge does: a
//   16-bit write to 0x70 sets the index from its low byte, then writes its high byte as data.
// - Modelling choices: the index port is write-only and reads 0xFF; a byte the board never set
//   reads 0xFF, as a cleared CMOS does; the bytes survive reset (battery-backed).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "bus/Device.h"

namespace sim {

class Cmos : public IoDevice {
 public:
  static constexpr uint16_t IndexPort = 0x70;
  static constexpr uint16_t DataPort = 0x71;
  static constexpr uint8_t UnsetByte = 0xFF;

  void set(uint8_t index, uint8_t value);
  std::optional<uint8_t> get(uint8_t index) const;
  uint8_t index() const { return index_; }
  void reset();

  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  std::array<uint8_t, 256> bytes_{};
  std::bitset<256> present_;
  uint8_t index_ = 0;
};

}  // namespace sim
