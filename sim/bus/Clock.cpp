/*
 * Freezes and resumes a device's time; a repeated stop or resume changes nothing.
 */
#include "bus/Clock.h"

namespace sim {

void DeviceTime::stop() {
  if (!stopped_) {
    stopped_ = true;
    stoppedAtNs_ = clock_->nowNs();
  }
}

void DeviceTime::resume() {
  if (stopped_) {
    stopped_ = false;
    lostNs_ += clock_->nowNs() - stoppedAtNs_;
  }
}

}  // namespace sim
