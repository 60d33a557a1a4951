/*
 * Occupies an address range with inaccessible mappings so that later host allocations cannot land
 * there. It first tries to map the whole range in one call; if that fails, it reads the process's
 * mappings, works out which gaps are still free and maps each one. An accessible mapping in the
 * range, or a gap that cannot be mapped, aborts the process.
 */
#include "bus/HostReservation.h"

#include <sys/mman.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sim {

std::vector<HostMapping> parseHostMappings(std::string_view maps) {
  std::vector<HostMapping> mappings;
  std::istringstream lines{std::string(maps)};
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long begin = 0;
    unsigned long long end = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &begin, &end, perms) != 3) {
      continue;
    }
    // Any one of the three rights makes the mapping accessible; the fourth character, shared or
    // private, plays no part.
    bool accessible = perms[0] == 'r' || perms[1] == 'w' || perms[2] == 'x';
    mappings.push_back({begin, end, accessible});
  }
  return mappings;
}

bool findReservationHoles(const std::vector<HostMapping> &mappings, uint64_t begin, uint64_t end,
                          std::vector<HostMapping> *holes, std::string *problem) {
  holes->clear();
  // Everything in the range below cursor is already held or listed as a hole. This needs mappings
  // in ascending order, as /proc/self/maps gives them. For 0x1000..0x5000 with an inaccessible
  // mapping at 0x2000..0x3000, the holes are 0x1000..0x2000 and 0x3000..0x5000.
  uint64_t cursor = begin;
  for (const HostMapping &mapping : mappings) {
    if (mapping.end <= cursor || mapping.begin >= end) {
      continue;
    }
    if (mapping.accessible) {
      char text[128];
      std::snprintf(text, sizeof(text), "host memory 0x%" PRIX64 "..0x%" PRIX64 " is mapped with access",
                    mapping.begin, mapping.end);
      *problem = text;
      // Holes found before this point stay in the list, so a caller must not use it after a false
      // result.
      return false;
    }
    if (mapping.begin > cursor) {
      holes->push_back({cursor, mapping.begin, false});
    }
    cursor = mapping.end;
    if (cursor >= end) {
      return true;
    }
  }
  if (cursor < end) {
    holes->push_back({cursor, end, false});
  }
  return true;
}

[[noreturn]] static void abortReservation(uint64_t begin, uint64_t end, const std::string &why) {
  std::fprintf(stderr,
               "sim: cannot reserve the device range 0x%" PRIX64 "..0x%" PRIX64
               " in the host process (%s); device and host addresses would be confused\n",
               begin, end, why.c_str());
  std::abort();
}

// MAP_FIXED_NOREPLACE makes the call fail when anything already occupies part of the range, where
// plain MAP_FIXED would silently replace it.
static bool mapNoAccess(uint64_t begin, uint64_t end, std::string *problem) {
  void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(begin));
  void *got =
      mmap(want, end - begin, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == want) {
    return true;
  }
  if (got == MAP_FAILED) {
    *problem = std::strerror(errno);
  } else {
    // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint only.
    munmap(got, end - begin);
    *problem = "the kernel placed the mapping elsewhere";
  }
  return false;
}

static void reserveOnce(uint64_t begin, uint64_t end) {
  std::string problem;
  if (mapNoAccess(begin, end, &problem)) {
    return;
  }
  std::ifstream file("/proc/self/maps");
  std::stringstream maps;
  maps << file.rdbuf();
  std::vector<HostMapping> holes;
  if (!findReservationHoles(parseHostMappings(maps.str()), begin, end, &holes, &problem)) {
    abortReservation(begin, end, problem);
  }
  for (const HostMapping &hole : holes) {
    if (!mapNoAccess(hole.begin, hole.end, &problem)) {
      abortReservation(begin, end, problem);
    }
  }
}

void reserveHostRange(uint64_t begin, uint64_t end) {
  static std::once_flag reserved;
  // Later calls return without looking at their arguments, so one process reserves a single range;
  // concurrent callers wait until the first has finished.
  std::call_once(reserved, reserveOnce, begin, end);
}

}  // namespace sim
