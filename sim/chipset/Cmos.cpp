/*
 * Emulates the index/data port pair byte by byte: an index cycle stores the selection and NMI mask
 * that later data cycles use, and data writes go through set(), so a byte written by a driver
 * counts as present just like one the board set.
 */
#include "chipset/Cmos.h"

#include <stdexcept>
#include <string>

namespace sim {

void Cmos::set(uint8_t byte, uint8_t value) {
  if (byte >= ByteCount) {
    throw std::out_of_range("CMOS byte " + std::to_string(byte) + " lies outside the 128-byte standard bank");
  }
  bytes_[byte] = value;
  present_.set(byte);
}

std::optional<uint8_t> Cmos::get(uint8_t byte) const {
  if (byte >= ByteCount || !present_.test(byte)) {
    return std::nullopt;
  }
  return bytes_[byte];
}

void Cmos::reset() {
  selected_ = 0;
  nmiMasked_ = false;
}

uint32_t Cmos::in(uint16_t port, unsigned width) {
  uint32_t value = 0;
  for (unsigned lane = 0; lane < width; ++lane) {
    uint8_t byte = UnsetByte;
    if (port + lane == DataPort && present_.test(selected_)) {
      byte = bytes_[selected_];
    }
    value |= uint32_t{byte} << (8 * lane);
  }
  return value;
}

void Cmos::out(uint16_t port, unsigned width, uint32_t value) {
  for (unsigned lane = 0; lane < width; ++lane) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * lane));
    if (port + lane == IndexPort) {
      // Masking keeps selected_ within 0-127, so set() in the data branch does not throw and the
      // present_.test() in in() stays in range.
      selected_ = byte & ByteSelectMask;
      nmiMasked_ = (byte & NmiMask) != 0;
    } else if (port + lane == DataPort) {
      set(selected_, byte);
    }
  }
}

}  // namespace sim
