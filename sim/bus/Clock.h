// Virtual time of the simulated board. Nothing in the simulator reads the host's clock: every
// bus, port and MSR access advances this clock by a fixed cost, so a run is deterministic and a
// polling loop sees a device finish only after enough accesses have passed.
#pragma once

#include <cstdint>

namespace sim {

class Clock {
 public:
  uint64_t nowNs() const { return nowNs_; }
  void advance(uint64_t ns) { nowNs_ += ns; }

 private:
  uint64_t nowNs_ = 0;
};

// A device's own view of the clock, which the board can stop. A stopped device sees time stand
// still, so an operation it started never finishes: that is how a board proves that the driver's
// bounded waits on a controller or a chip end. Time that passed while stopped stays lost after
// resume(): the device carries on from where it stood.
class DeviceTime {
 public:
  explicit DeviceTime(const Clock &clock) : clock_(&clock) {}

  uint64_t nowNs() const { return (stopped_ ? stoppedAtNs_ : clock_->nowNs()) - lostNs_; }
  bool stopped() const { return stopped_; }
  void stop();
  void resume();

 private:
  const Clock *clock_;
  bool stopped_ = false;
  uint64_t stoppedAtNs_ = 0;  // the bus time at which stop() was called
  uint64_t lostNs_ = 0;       // bus time that passed while stopped, over all stops
};

}  // namespace sim
