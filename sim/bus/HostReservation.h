// Keeping the host process's own memory out of the board's device range. The simulator treats
// every address outside device claims as host memory, so a host allocation that landed at
// 0xFD000000..4 GiB would be confused with a device. The range is mapped with no access, once
// per process; parts already held with no access (a sanitizer's shadow gap) count as reserved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct HostMapping {
  uint64_t begin;
  uint64_t end;  // exclusive
  bool accessible;
};

// The mappings of a /proc/<pid>/maps text, in its order.
std::vector<HostMapping> parseHostMappings(std::string_view maps);

// The free holes of [begin, end) given the process's mappings, or an explanation of why the
// range cannot be reserved (a mapping there that can be accessed).
bool findReservationHoles(const std::vector<HostMapping> &mappings, uint64_t begin, uint64_t end,
                          std::vector<HostMapping> *holes, std::string *problem);

// Maps [begin, end) with no access in this process, the first time only; aborts with a clear
// message when something that can be accessed already sits there.
void reserveHostRange(uint64_t begin, uint64_t end);

}  // namespace sim
