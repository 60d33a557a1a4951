/*
 * Routes a model's faults and clock reads to its bus, and falls back to a local list and time 0
 * while it has none.
 */
#include "bus/Device.h"

#include "bus/Bus.h"

namespace sim {

Device::~Device() = default;
MemoryDevice::~MemoryDevice() = default;
IoDevice::~IoDevice() = default;

void Device::reportFault(const std::string &what) {
  if (bus_ != nullptr) {
    bus_->reportFault(what);
  } else {
    unreportedFaults_.push_back(what);
  }
}

uint64_t Device::nowNs() const { return bus_ != nullptr ? bus_->clock().nowNs() : 0; }

}  // namespace sim
