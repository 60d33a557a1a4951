// Match search: the nearest earlier positions with the same three and the same four bytes, and hash chains over
// 6-byte prefixes (every earlier position with the same six bytes, nearest first). Keeping short candidates out
// of the chains keeps them short on noisy pictures, where a few equal bytes are common and rarely worth a match
// far back; every chain step is a cache miss in a window of megabytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace codec {

struct Match {
  uint32_t Length;
  uint32_t Distance;  // copies from (Distance + 1) bytes back
};

// Bytes that agree from the start of A and B, at most Limit: eight a step while they fit, the first differing byte
// being the lowest set byte of the difference on a little-endian host.
inline uint32_t matchLength(const uint8_t *A, const uint8_t *B, uint32_t Limit) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t Length = 0;
  while (Length + 8 <= Limit) {
    uint64_t X, Y;
    std::memcpy(&X, A + Length, 8);
    std::memcpy(&Y, B + Length, 8);
    if (X != Y) return Length + static_cast<uint32_t>(std::countr_zero(X ^ Y)) / 8;
    Length += 8;
  }
  while (Length < Limit && A[Length] == B[Length]) ++Length;
  return Length;
}

class MatchFinder {
 public:
  // ShortChain, ShortWindow: how many 3-byte candidates are examined, and how far back. FarChain: how many
  // 6-byte candidates beyond the cached NearWindow; two find long repeats anywhere in the input, but cost two
  // cache misses at every position, a fifth of the time on a photo-like logo, for a few bytes in a million.
  MatchFinder(std::span<const uint8_t> Data, uint32_t MaxDistance, unsigned MaxChain, unsigned NiceLength,
              unsigned ShortChain = DefaultShortChain, uint32_t ShortWindow = DefaultShortWindow,
              unsigned FarChain = DefaultFarChain);

  // Short matches pay only close by: by default the 3-byte chains are walked within this distance, where the data
  // is cached.
  static constexpr uint32_t DefaultShortWindow = 64 * 1024;
  static constexpr unsigned DefaultShortChain = 32;
  static constexpr unsigned DefaultFarChain = 0;

  // Adds position Pos to the chains; positions are added in increasing order, each once.
  void insert(uint32_t Pos);

  // Matches at Pos against the positions inserted so far, in increasing length, each the nearest of its length
  // among the candidates examined. Returns the number written to Out (room for 256 is enough).
  unsigned find(uint32_t Pos, Match *Out) const;

 private:
  static constexpr unsigned Hash3Bits = 16;
  static constexpr unsigned Hash4Bits = 16;
  static constexpr unsigned Hash6Bits = 18;
  static constexpr unsigned ChainPrefix = 6;
  static constexpr uint32_t None = UINT32_MAX;
  // Past this distance the chain leaves the cached part of the window and each step costs a cache miss: only
  // FarChain more candidates are examined there.
  static constexpr uint32_t NearWindow = 256 * 1024;
  // Once a match this long is found, only a quarter of the remaining chain is searched.
  static constexpr uint32_t GoodLength = 32;
  // The eight bytes from Pos as one number, the first byte highest, zero bytes past the end of the input: all three
  // hashes of a position from one load.
  uint64_t prefix(uint32_t Pos) const;
  // find() with the links kept in a ring, or one slot a position.
  template <bool Ringed>
  unsigned search(uint32_t Pos, Match *Out) const;

  std::span<const uint8_t> Data_;
  uint32_t MaxDistance_;
  unsigned MaxChain_;
  unsigned NiceLength_;
  unsigned ShortChain_;
  uint32_t ShortWindow_;
  unsigned FarChain_;
  std::vector<uint32_t> Head3_;
  std::vector<uint32_t> Head4_;
  std::vector<uint32_t> Head_;
  // The link from each position to the one before it on its chain, kept for the positions a walk can still
  // reach: position p's link sits at p & mask, and a walk stops before it reaches a position whose slot a later
  // one has taken. A window of a few hundred kilobytes then stays in the cache, and a large input does not touch
  // memory for every byte.
  uint32_t PreviousMask_;
  uint32_t Previous3Mask_;
  std::unique_ptr<uint32_t[]> Previous_;
  std::unique_ptr<uint32_t[]> Previous3_;
};

}  // namespace codec
