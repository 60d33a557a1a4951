#include "codec/MatchFinder.h"

#include <algorithm>

#include "codec/Format.h"

namespace codec {

MatchFinder::MatchFinder(std::span<const uint8_t> Data, uint32_t MaxDistance, unsigned MaxChain,
                         unsigned NiceLength)
    : Data_(Data),
      MaxDistance_(MaxDistance),
      MaxChain_(std::max(MaxChain, 1U)),
      NiceLength_(std::clamp(NiceLength, format::MinMatch, format::MaxMatch)),
      Head_(size_t{1} << HashBits, None),
      Previous_(Data.size(), None) {}

uint32_t MatchFinder::hash(uint32_t Pos) const {
  uint32_t Key = uint32_t{Data_[Pos]} << 16 | uint32_t{Data_[Pos + 1]} << 8 | Data_[Pos + 2];
  return (Key * 2654435761U) >> (32 - HashBits);
}

void MatchFinder::insert(uint32_t Pos) {
  if (Pos + format::MinMatch > Data_.size()) return;
  uint32_t &Head = Head_[hash(Pos)];
  Previous_[Pos] = Head;
  Head = Pos;
}

unsigned MatchFinder::find(uint32_t Pos, Match *Out) const {
  const size_t Remaining = Data_.size() - Pos;
  if (Remaining < format::MinMatch) return 0;
  const uint32_t Limit = static_cast<uint32_t>(std::min<size_t>(Remaining, format::MaxMatch));
  const uint8_t *Here = Data_.data() + Pos;
  unsigned Found = 0;
  uint32_t Best = format::MinMatch - 1;
  unsigned Chain = MaxChain_;
  for (uint32_t Candidate = Head_[hash(Pos)]; Candidate != None && Chain-- != 0; Candidate = Previous_[Candidate]) {
    const uint32_t Distance = Pos - Candidate - 1;
    if (Distance > MaxDistance_) break;  // chains run from near to far
    const uint8_t *There = Data_.data() + Candidate;
    // A candidate can only improve on the best when it also matches at the best length.
    if (There[Best] != Here[Best]) continue;
    uint32_t Length = 0;
    while (Length < Limit && There[Length] == Here[Length]) ++Length;
    if (Length > Best) {
      Best = Length;
      Out[Found++] = {Length, Distance};
      if (Length >= NiceLength_ || Length == Limit) break;
    }
  }
  return Found;
}

}  // namespace codec
