// Whether host memory backs an address range: the board's "every other address is host
// memory" holds only where the host process has memory mapped; an access anywhere else would
// crash the simulator instead of showing up as the driver's fault.
#pragma once

#include <cstdint>

namespace sim {

// True when [address, address + size) lies in mappings the process may read (and, for a
// write, write). Mappings are read from /proc/self/maps, again when an address is not found
// in the ranges seen last (at most every millisecond), so buffers allocated since are found.
bool HostMemoryMapped(uint64_t address, uint64_t size, bool write);

}  // namespace sim
