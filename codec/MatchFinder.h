// Hash chains over 3-byte prefixes: every earlier position with the same three bytes, nearest first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace codec {

struct Match {
  uint32_t Length;
  uint32_t Distance;  // copies from (Distance + 1) bytes back
};

class MatchFinder {
 public:
  MatchFinder(std::span<const uint8_t> Data, uint32_t MaxDistance, unsigned MaxChain, unsigned NiceLength);

  // Adds position Pos to the chains; positions are added in increasing order, each once.
  void insert(uint32_t Pos);

  // Matches at Pos against the positions inserted so far, in increasing length, each the nearest of its length
  // among the candidates examined. Returns the number written to Out (room for 256 is enough).
  unsigned find(uint32_t Pos, Match *Out) const;

 private:
  static constexpr unsigned HashBits = 17;
  static constexpr uint32_t None = UINT32_MAX;
  uint32_t hash(uint32_t Pos) const;

  std::span<const uint8_t> Data_;
  uint32_t MaxDistance_;
  unsigned MaxChain_;
  unsigned NiceLength_;
  std::vector<uint32_t> Head_;
  std::vector<uint32_t> Previous_;
};

}  // namespace codec
