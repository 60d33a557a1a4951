// The two faces a device model shows the bus. A memory device answers reads and writes at an
// offset from the base of the range it claimed; an I/O device answers at the absolute port
// number. A model that owns several ranges (a controller with a register block and the flash
// window) shows one face object per range. Accesses always reach the device: the bus caches
// nothing, so a model whose reads depend on a command mode is read afresh every time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Bus;

// What every model may ask of the bus it sits on. A device sits on at most one bus, set when
// the bus accepts its first claim; the bus must outlive the accesses it routes.
class Device {
 public:
  virtual ~Device();

  // Faults reported while the device was on no bus (direct calls in a test); empty otherwise.
  const std::vector<std::string> &unreportedFaults() const { return unreportedFaults_; }

 protected:
  // Adds one line to the faults of the bus the device sits on, with the current virtual time.
  void reportFault(const std::string &what);
  // Virtual time of the bus the device sits on; 0 while it sits on none.
  uint64_t nowNs() const;
  Bus *bus() const { return bus_; }

 private:
  friend class Bus;
  Bus *bus_ = nullptr;
  std::vector<std::string> unreportedFaults_;
};

class MemoryDevice : public virtual Device {
 public:
  ~MemoryDevice() override;
  // width 1, 2 or 4; the bus masks the result to the width.
  virtual uint64_t read(uint64_t offset, unsigned width) = 0;
  virtual void write(uint64_t offset, unsigned width, uint64_t value) = 0;
};

class IoDevice : public virtual Device {
 public:
  ~IoDevice() override;
  // width 1, 2 or 4; every port of the access lies inside the device's claim.
  virtual uint32_t in(uint16_t port, unsigned width) = 0;
  virtual void out(uint16_t port, unsigned width, uint32_t value) = 0;
};

// All ones of an access width in bytes (what an undriven bus returns).
constexpr uint64_t allOnes(unsigned width) { return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1; }

}  // namespace sim
