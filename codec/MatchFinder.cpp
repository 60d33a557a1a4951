#include "codec/MatchFinder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "codec/Format.h"

namespace codec {

namespace {

// Mask of a ring of links for a walk that reaches Reach + 1 bytes back: a power of two at least twice that, so
// no slot a walk reads has been taken by a later position. Where that would hold the whole input, every position
// keeps its own slot.
uint32_t linkMask(size_t Size, uint32_t Reach) {
  const uint64_t Ring = std::bit_ceil(uint64_t{Reach} * 2 + 2);
  return Ring >= Size ? UINT32_MAX : static_cast<uint32_t>(Ring - 1);
}

// Slots of such a ring. They are not cleared: a walk only reads the slot of a position entered before, which
// that position has written.
std::unique_ptr<uint32_t[]> links(size_t Size, uint32_t Mask) {
  return std::unique_ptr<uint32_t[]>(
      new uint32_t[std::max<size_t>(Mask == UINT32_MAX ? Size : size_t{Mask} + 1, 1)]);
}

constexpr uint32_t PrefetchAhead = 4;

}  // namespace

MatchFinder::MatchFinder(std::span<const uint8_t> Data, uint32_t MaxDistance, unsigned MaxChain,
                         unsigned NiceLength, unsigned ShortChain, uint32_t ShortWindow, unsigned FarChain)
    : Data_(Data),
      MaxDistance_(MaxDistance),
      MaxChain_(std::max(MaxChain, 1U)),
      NiceLength_(std::clamp(NiceLength, format::MinMatch, format::MaxMatch)),
      ShortChain_(ShortChain),
      ShortWindow_(ShortWindow),
      FarChain_(FarChain),
      Head3_(size_t{1} << Hash3Bits, None),
      Head4_(size_t{1} << Hash4Bits, None),
      Head_(size_t{1} << Hash6Bits, None),
      // With far candidates (the thorough search) every link is kept, and the walks go without masking.
      PreviousMask_(FarChain != 0 ? UINT32_MAX : linkMask(Data.size(), std::min(MaxDistance, NearWindow))),
      Previous3Mask_(FarChain != 0 ? UINT32_MAX : linkMask(Data.size(), std::min(MaxDistance, ShortWindow))),
      Previous_(links(Data.size(), PreviousMask_)),
      Previous3_(links(Data.size(), Previous3Mask_)) {}

uint64_t MatchFinder::prefix(uint32_t Pos) const {
  uint64_t Word = 0;
  if (Data_.size() - Pos >= 8) {
    std::memcpy(&Word, Data_.data() + Pos, 8);
    return __builtin_bswap64(Word);  // little-endian host: the first byte becomes the highest
  }
  for (size_t I = 0; I < 8; ++I) Word = Word << 8 | (Pos + I < Data_.size() ? Data_[Pos + I] : 0);
  return Word;
}

namespace {

uint32_t hash3(uint64_t Prefix, unsigned Bits) {
  return (static_cast<uint32_t>(Prefix >> 40) * 2654435761U) >> (32 - Bits);
}

uint32_t hash4(uint64_t Prefix, unsigned Bits) {
  return (static_cast<uint32_t>(Prefix >> 32) * 2654435761U) >> (32 - Bits);
}

uint32_t hash6(uint64_t Prefix, unsigned Bits) {
  return static_cast<uint32_t>(((Prefix >> 16) * 0x9E3779B97F4A7C15ULL) >> (64 - Bits));
}

}  // namespace

void MatchFinder::insert(uint32_t Pos) {
  const size_t Remaining = Data_.size() - Pos;
  const uint64_t Prefix = prefix(Pos);
  if (Remaining >= 3) {
    uint32_t &Head = Head3_[hash3(Prefix, Hash3Bits)];
    Previous3_[Pos & Previous3Mask_] = Head;
    Head = Pos;
  }
  if (Remaining >= 4) Head4_[hash4(Prefix, Hash4Bits)] = Pos;
  if (Remaining >= ChainPrefix) {
    uint32_t &Head = Head_[hash6(Prefix, Hash6Bits)];
    Previous_[Pos & PreviousMask_] = Head;
    Head = Pos;
  }
}

unsigned MatchFinder::find(uint32_t Pos, Match *Out) const {
  // Without a ring the slot is the position itself, and the walks go without masking: that is a tenth of the
  // thorough search's time.
  return PreviousMask_ == UINT32_MAX && Previous3Mask_ == UINT32_MAX ? search<false>(Pos, Out)
                                                                     : search<true>(Pos, Out);
}

template <bool Ringed>
unsigned MatchFinder::search(uint32_t Pos, Match *Out) const {
  const size_t Remaining = Data_.size() - Pos;
  if (Remaining < format::MinMatch) return 0;
  const uint32_t Limit = static_cast<uint32_t>(std::min<size_t>(Remaining, format::MaxMatch));
  const uint8_t *Here = Data_.data() + Pos;
  unsigned Found = 0;
  uint32_t Best = format::MinMatch - 1;

  auto tryCandidate = [&](uint32_t Candidate) {
    const uint8_t *There = Data_.data() + Candidate;
    // A candidate can only improve on the best when it also matches at the best length.
    if (There[Best] != Here[Best]) return;
    const uint32_t Length = matchLength(There, Here, Limit);
    if (Length > Best) {
      Best = Length;
      Out[Found++] = {Length, Pos - Candidate - 1};
    }
  };

  const uint64_t Prefix = prefix(Pos);
  if (Remaining >= PrefetchAhead + 8) {
    const uint64_t Ahead = prefix(Pos + PrefetchAhead);
    __builtin_prefetch(&Head3_[hash3(Ahead, Hash3Bits)]);
    __builtin_prefetch(&Head4_[hash4(Ahead, Hash4Bits)]);
    __builtin_prefetch(&Head_[hash6(Ahead, Hash6Bits)]);
  }
  // Locals: the stores to Out could otherwise be taken to change them.
  const uint32_t *const Links3 = Previous3_.get();
  const uint32_t *const Links = Previous_.get();
  const uint32_t Mask3 = Ringed ? Previous3Mask_ : UINT32_MAX;
  const uint32_t Mask = Ringed ? PreviousMask_ : UINT32_MAX;
  const uint32_t Near = Head3_[hash3(Prefix, Hash3Bits)];
  const uint32_t ShortLimit = std::min(MaxDistance_, ShortWindow_);
  unsigned ShortSteps = ShortChain_;
  for (uint32_t Candidate = Near; Candidate != None && ShortSteps-- != 0; Candidate = Links3[Candidate & Mask3]) {
    if (Pos - Candidate - 1 > ShortLimit) break;
    tryCandidate(Candidate);
    if (Best >= ChainPrefix || Best == Limit) break;  // longer ones are the 6-byte chains' job
  }
  if (Best >= NiceLength_ || Best == Limit || Remaining < 4) return Found;
  const uint32_t Near4 = Head4_[hash4(Prefix, Hash4Bits)];
  if (Near4 != None && Near4 != Near && Pos - Near4 - 1 <= MaxDistance_) tryCandidate(Near4);
  if (Best >= NiceLength_ || Best == Limit || Remaining < ChainPrefix) return Found;

  unsigned Chain = MaxChain_;
  bool Shortened = false;
  bool Far = false;
  for (uint32_t Candidate = Head_[hash6(Prefix, Hash6Bits)]; Candidate != None && Chain-- != 0;
       Candidate = Links[Candidate & Mask]) {
    if (Pos - Candidate - 1 > MaxDistance_) break;  // chains run from near to far
    if (!Far && Pos - Candidate > NearWindow) {
      Far = true;
      Chain = std::min(Chain, FarChain_);
    }
    if (Candidate == Near || Candidate == Near4) continue;
    tryCandidate(Candidate);
    if (Best >= NiceLength_ || Best == Limit) break;
    if (Best >= GoodLength && !Shortened) {
      Chain /= 4;
      Shortened = true;
    }
  }
  return Found;
}

}  // namespace codec
