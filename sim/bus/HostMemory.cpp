/*
 * Answers whether the process can touch an address range by walking a cached list of its mappings.
 * A hit is answered from the cache; a miss reloads the list from /proc/self/maps, subject to a
 * rate limit, and checks once more. The cache and its timestamp are shared by all callers under
 * one lock.
 */
#include "bus/HostMemory.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace sim {

namespace {

struct Mapping {
  uint64_t begin;
  uint64_t end;
  bool readable;
  bool writable;
};

std::vector<Mapping> ReadMappings() {
  std::vector<Mapping> Mappings;
  FILE *Maps = std::fopen("/proc/self/maps", "r");
  if (Maps == nullptr) return Mappings;
  char Line[512];
  while (std::fgets(Line, sizeof(Line), Maps) != nullptr) {
    unsigned long long Begin = 0, End = 0;
    char Perms[5] = {};
    if (std::sscanf(Line, "%llx-%llx %4s", &Begin, &End, Perms) == 3) {
      Mappings.push_back({Begin, End, Perms[0] == 'r', Perms[1] == 'w'});
    }
  }
  std::fclose(Maps);
  return Mappings;
}

bool Covered(const std::vector<Mapping> &Mappings, uint64_t Address, uint64_t Size, bool Write) {
  uint64_t At = Address;
  uint64_t End = Address + Size;
  // Adjacent mappings may together hold the range.
  for (bool Progress = true; Progress && At < End;) {
    Progress = false;
    for (const Mapping &M : Mappings) {
      if (At >= M.begin && At < M.end && M.readable && (!Write || M.writable)) {
        // With mappings 0x1000..0x2000 and 0x2000..0x3000, a range of 0x1000 bytes at 0x1800 moves
        // At to 0x2000, then 0x3000, past End at 0x2800. A gap leaves Progress false and ends the
        // loop.
        At = M.end;
        Progress = true;
        break;
      }
    }
  }
  return At >= End;
}

}  // namespace

bool HostMemoryMapped(uint64_t Address, uint64_t Size, bool Write) {
  using Clock = std::chrono::steady_clock;
  static std::mutex Lock;
  static std::vector<Mapping> Mappings;
  static Clock::time_point LastRead;
  std::lock_guard<std::mutex> Guard(Lock);
  if (Covered(Mappings, Address, Size, Write)) return true;
  // A driver running away through unmapped addresses misses on every access; the mappings
  // are read again at most every millisecond then.
  Clock::time_point Now = Clock::now();
  // An empty list skips the limit, so the first call, or one after a failed read, loads the
  // mappings at once.
  if (!Mappings.empty() && Now - LastRead < std::chrono::milliseconds(1)) return false;
  Mappings = ReadMappings();
  LastRead = Now;
  return Covered(Mappings, Address, Size, Write);
}

}  // namespace sim
