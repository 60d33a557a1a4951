#include "chipset/Cmos.h"

namespace sim {

void Cmos::set(uint8_t index, uint8_t value) {
  bytes_[index] = value;
  present_.set(index);
}

std::optional<uint8_t> Cmos::get(uint8_t index) const {
  if (!present_.test(index)) {
    return std::nullopt;
  }
  return bytes_[index];
}

void Cmos::reset() { index_ = 0; }

uint32_t Cmos::in(uint16_t port, unsigned width) {
  uint32_t value = 0;
  for (unsigned lane = 0; lane < width; ++lane) {
    uint8_t byte = UnsetByte;
    if (port + lane == DataPort && present_.test(index_)) {
      byte = bytes_[index_];
    }
    value |= uint32_t{byte} << (8 * lane);
  }
  return value;
}

void Cmos::out(uint16_t port, unsigned width, uint32_t value) {
  for (unsigned lane = 0; lane < width; ++lane) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * lane));
    if (port + lane == IndexPort) {
      index_ = byte;
    } else if (port + lane == DataPort) {
      set(index_, byte);
    }
  }
}

}  // namespace sim
