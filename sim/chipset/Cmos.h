// The RTC's CMOS RAM behind the index/data port pair, standard bank.
//
// - Index port 0x70, data port 0x71. Bits 0-6 of the value written to 0x70 select one of the
//   128 bytes of the standard bank; bit 7 is the NMI mask (set: NMI sources disabled) and
//   takes effect with the write, whatever byte it selects. So index 0xD4 selects byte 0x54 and
//   masks NMI; 0x54 selects the same byte and unmasks it.
// - A data access reads or writes the byte last selected (byte 0 after reset).
// - A wider access is split into byte cycles, lowest port first, as the LPC bridge does: a
//   16-bit write to 0x70 sets the index from its low byte, then writes its high byte as data.
// - Modelling choices: the index port is write-only and reads 0xFF; a byte the board never set
//   reads 0xFF, as a cleared CMOS does; the bytes survive reset (battery-backed); NMI is not
//   masked at reset, and the mask stays as the last index write left it.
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
  static constexpr unsigned ByteCount = 128;       // the standard bank
  static constexpr uint8_t ByteSelectMask = 0x7F;  // bits 0-6 of the index
  static constexpr uint8_t NmiMask = 0x80;         // bit 7 of the index

  // Bytes of the standard bank by number, 0-127; a number outside it throws std::out_of_range.
  void set(uint8_t byte, uint8_t value);
  std::optional<uint8_t> get(uint8_t byte) const;
  // The byte the data port reaches and whether NMI is masked, as the last index write left them.
  uint8_t selected() const { return selected_; }
  bool nmiMasked() const { return nmiMasked_; }
  void reset();

  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  std::array<uint8_t, ByteCount> bytes_{};
  std::bitset<ByteCount> present_;
  uint8_t selected_ = 0;
  bool nmiMasked_ = false;
};

}  // namespace sim
