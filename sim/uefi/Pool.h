// Pool memory as boot services hand it out: host memory (the host's address space is the
// simulated physical address space), every buffer tracked with its size and who asked for
// it, so that a boot can be audited for leaks, double frees, frees of foreign pointers and
// writes past the end of a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Who a pool buffer was allocated for.
enum class PoolOwner { Driver, ReadSection, ReadFile, LocateHandleBuffer };

const char *PoolOwnerName(PoolOwner Owner);

class Pool {
 public:
  // New buffers are filled with this, so a read of memory never written shows.
  static constexpr uint8_t FillPattern = 0xAF;
  // Freed buffers are filled with this and never handed out again during the boot, so a use
  // after free reads garbage and a second free of the same address is always recognised.
  static constexpr uint8_t FreedPattern = 0xDF;
  // Bytes behind every buffer that must still hold their pattern when it is freed.
  static constexpr size_t GuardBytes = 16;
  static constexpr uint8_t GuardPattern = 0xC5;

  // The largest buffer the board's memory holds; larger requests fail as they would on a
  // real machine, instead of exhausting the host.
  static constexpr size_t MaxBuffer = 256u << 20;

  Pool(std::vector<size_t> FailOrdinals, std::vector<size_t> FailSizes);
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // An 8-byte aligned buffer, or null when it is too large or failure injection says this
  // allocation fails.
  void *allocate(size_t Size, PoolOwner Owner);

  enum class FreeResult { Freed, Null, Foreign, DoubleFree };
  // Who is "driver" or "consumer"; every misuse becomes an error of the audit.
  FreeResult release(void *Buffer, const char *Who);

  bool isLive(const void *Buffer) const;
  void error(std::string Message) { Errors_.push_back(std::move(Message)); }

  struct Summary {
    std::vector<std::string> errors;
    size_t liveBuffers = 0;
    size_t liveBytes = 0;
  };
  Summary audit() const;

 private:
  struct Block {
    size_t size;
    PoolOwner owner;
    size_t ordinal;
    bool live;
    std::string freedBy;
  };
  std::string describe(uintptr_t Address, const Block &B) const;
  bool guardIntact(uintptr_t Address, const Block &B) const;

  std::vector<size_t> FailOrdinals_;
  std::vector<size_t> FailSizes_;
  size_t Allocations_ = 0;
  std::map<uintptr_t, Block> Blocks_;
  std::vector<std::string> Errors_;
};

}  // namespace sim
