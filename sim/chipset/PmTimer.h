// The ACPI power-management timer of the PCH, driven by the board's virtual clock.
//
// - Port 0x1808 (PM base 0x1800 + 8), read 32 bits wide; read-only, writes are ignored.
// - The counter runs at 3,579,545 Hz and is 24 bits wide on this board (TMR_VAL_EXT clear):
//   the value is floor(virtual seconds x 3,579,545) mod 2^24 in bits 0-23, bits 24-31 read 0,
//   so it wraps from 0xFFFFFF to 0 about every 4.687 s.
// - Narrower reads return the bytes of the same value at their lanes: an 8-bit read of 0x180A
//   returns bits 16-23.
// - The value is that of the virtual time at which the read is issued.
// - A board setting puts the power-management block elsewhere (as OVMF's q35 does, at 0x600):
//   then nothing decodes the port and it reads all ones.
#pragma once

#include <cstdint>

#include "bus/Clock.h"
#include "bus/Device.h"

namespace sim {

class PmTimer : public IoDevice {
 public:
  static constexpr uint16_t Port = 0x1808;
  static constexpr uint16_t PortCount = 4;
  static constexpr uint64_t FrequencyHz = 3579545;
  static constexpr uint32_t CounterMask = 0xFFFFFF;

  explicit PmTimer(const Clock &clock) : clock_(&clock) {}
  void setAbsent(bool absent) { absent_ = absent; }

  // The counter at a virtual time.
  static uint32_t valueAt(uint64_t timeNs);

  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  const Clock *clock_;
  bool absent_ = false;
};

}  // namespace sim
