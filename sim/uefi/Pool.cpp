/*
 * Serves pool buffers from malloc and keeps a Block for each one, keyed by address, until the pool
 * is destroyed. allocate fills the buffer and puts guard bytes behind it; release checks them,
 * marks the block dead and overwrites its contents, but keeps the memory. Misuse is gathered as
 * text in Errors_, to which audit adds the leaks and overruns of buffers still live.
 */
#include "uefi/Pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace sim {

const char *PoolOwnerName(PoolOwner Owner) {
  switch (Owner) {
    case PoolOwner::Driver:
      return "driver AllocatePool";
    case PoolOwner::ReadSection:
      return "ReadSection on the driver's behalf";
    case PoolOwner::ReadFile:
      return "ReadFile on the driver's behalf";
    case PoolOwner::LocateHandleBuffer:
      return "LocateHandleBuffer on the driver's behalf";
  }
  return "unknown";
}

Pool::Pool(std::vector<size_t> FailOrdinals, std::vector<size_t> FailSizes)
    : FailOrdinals_(std::move(FailOrdinals)), FailSizes_(std::move(FailSizes)) {}

Pool::~Pool() {
  // Released blocks are freed here too, since release keeps their memory.
  for (auto &[Address, B] : Blocks_) {
    std::free(reinterpret_cast<void *>(Address));
  }
}

void *Pool::allocate(size_t Size, PoolOwner Owner) {
  // Ordinals start at 0 and failed requests use them up as well, so a FailOrdinals entry of 2
  // fails the third call whatever became of the first two.
  size_t Ordinal = Allocations_++;
  // The MaxBuffer test also keeps Size + GuardBytes below from wrapping round.
  if (std::find(FailOrdinals_.begin(), FailOrdinals_.end(), Ordinal) != FailOrdinals_.end() ||
      std::find(FailSizes_.begin(), FailSizes_.end(), Size) != FailSizes_.end() || Size > MaxBuffer) {
    return nullptr;
  }
  // malloc's alignment (16 on x86-64) covers the 8 bytes firmware pool guarantees; the guard
  // bytes behind the buffer also give a zero-size buffer an address of its own.
  auto *Memory = static_cast<uint8_t *>(std::malloc(Size + GuardBytes));
  if (Memory == nullptr) {
    return nullptr;
  }
  std::memset(Memory, FillPattern, Size);
  std::memset(Memory + Size, GuardPattern, GuardBytes);
  Blocks_[reinterpret_cast<uintptr_t>(Memory)] = Block{Size, Owner, Ordinal, true, {}};
  return Memory;
}

std::string Pool::describe(uintptr_t Address, const Block &B) const {
  char Text[160];
  std::snprintf(Text, sizeof(Text), "%zu-byte buffer at 0x%llx from %s (allocation #%zu)", B.size,
                static_cast<unsigned long long>(Address), PoolOwnerName(B.owner), B.ordinal);
  return Text;
}

bool Pool::guardIntact(uintptr_t Address, const Block &B) const {
  const auto *Guard = reinterpret_cast<const uint8_t *>(Address) + B.size;
  return std::all_of(Guard, Guard + GuardBytes, [](uint8_t Byte) { return Byte == GuardPattern; });
}

Pool::FreeResult Pool::release(void *Buffer, const char *Who) {
  if (Buffer == nullptr) {
    Errors_.push_back(std::string(Who) + " freed a null pointer");
    return FreeResult::Null;
  }
  auto Address = reinterpret_cast<uintptr_t>(Buffer);
  auto It = Blocks_.find(Address);
  if (It == Blocks_.end()) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Address));
    std::string Message = std::string(Who) + " freed " + Text + ", which is not a pool buffer";
    // A pointer into a buffer rather than to its start is the commonest way to get here.
    auto Next = Blocks_.upper_bound(Address);
    // Next is the first block above Address, so only the block before it can contain the pointer.
    // With a 32-byte buffer at 0x1000, 0x1008 is reported as inside it, while 0x1020, its first
    // guard byte, is not.
    if (Next != Blocks_.begin()) {
      auto Prev = std::prev(Next);
      if (Address < Prev->first + Prev->second.size) {
        Message += " (it points inside the " + describe(Prev->first, Prev->second) + ")";
      }
    }
    Errors_.push_back(Message);
    return FreeResult::Foreign;
  }
  Block &B = It->second;
  if (!B.live) {
    Errors_.push_back(std::string(Who) + " freed the " + describe(Address, B) + " again (first freed by " +
                      B.freedBy + ")");
    return FreeResult::DoubleFree;
  }
  // An overrun is recorded but does not stop the release, which still returns Freed.
  if (!guardIntact(Address, B)) {
    Errors_.push_back("written past the end: " + describe(Address, B) + " (found when " + Who + " freed it)");
  }
  B.live = false;
  B.freedBy = Who;
  std::memset(Buffer, FreedPattern, B.size);
  return FreeResult::Freed;
}

// Only the start address of a buffer counts; a pointer into its middle answers false.
bool Pool::isLive(const void *Buffer) const {
  auto It = Blocks_.find(reinterpret_cast<uintptr_t>(Buffer));
  return It != Blocks_.end() && It->second.live;
}

// Works on a copy of Errors_, so repeated audits do not report the same leak twice.
Pool::Summary Pool::audit() const {
  Summary S;
  S.errors = Errors_;
  for (const auto &[Address, B] : Blocks_) {
    if (!B.live) {
      continue;
    }
    ++S.liveBuffers;
    S.liveBytes += B.size;
    S.errors.push_back("leak: " + describe(Address, B));
    if (!guardIntact(Address, B)) {
      S.errors.push_back("written past the end: " + describe(Address, B));
    }
  }
  return S;
}

}  // namespace sim
