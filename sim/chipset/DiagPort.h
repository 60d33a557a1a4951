// The diagnostic (POST code) port. The driver's only diagnostic output is a dword written
// here when a block erase cannot be verified.
//
// - Ports 0x300-0x303. Every write, dword or byte, is recorded in order with its port, width,
//   value and the virtual time at which it was issued.
// - Reads return all ones: nothing drives the port back (modelling choice).
#pragma once

#include <cstdint>
#include <vector>

#include "bus/Device.h"

namespace sim {

class DiagPort : public IoDevice {
 public:
  static constexpr uint16_t Port = 0x300;
  static constexpr uint16_t PortCount = 4;

  struct Write {
    uint16_t port;
    unsigned width;
    uint32_t value;
    uint64_t timeNs;

    bool operator==(const Write &) const = default;
  };

  const std::vector<Write> &writes() const { return writes_; }
  void reset() { writes_.clear(); }

  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  std::vector<Write> writes_;
};

}  // namespace sim
