/*
 * Turns seeds into repeatable choices about which cells an interrupted operation moves. cutShare
 * converts the time of the cut into a share of the work, and partialChange applies such a share
 * bit by bit. No state is kept between calls, so equal arguments give equal cells.
 */
#include "flash/FlashCells.h"

#include <algorithm>

namespace sim {

namespace {

uint64_t splitmix(uint64_t X) {
  X += 0x9E3779B97F4A7C15ULL;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
  return X ^ (X >> 31);
}

double unit(uint64_t X) { return static_cast<double>(splitmix(X) >> 11) / 9007199254740992.0; }

}  // namespace

uint64_t mixSeed(uint64_t A, uint64_t B, uint64_t C) { return splitmix(splitmix(splitmix(A) ^ B) ^ C); }

uint8_t FlashCellFaults::stuckMask(uint32_t Address) const {
  uint8_t Mask = 0;
  for (const StuckBits &S : Stuck) {
    // Comparing the offset instead of an end address keeps a range that reaches the top of 32 bits
    // from wrapping.
    if (Address >= S.Address && Address - S.Address < S.Length) Mask |= S.Mask;
  }
  return Mask;
}

bool FlashCellFaults::eraseStops(uint32_t Address, uint32_t Length) const {
  if (!IncompleteErase || IncompleteErase->Length == 0) return false;
  uint64_t End = uint64_t{Address} + Length;
  uint64_t FaultEnd = uint64_t{IncompleteErase->Address} + IncompleteErase->Length;
  return Address < FaultEnd && IncompleteErase->Address < End;
}

double cutShare(uint64_t StartNs, uint64_t EndNs, uint64_t CutNs, uint64_t Seed) {
  if (CutNs <= StartNs) return 0.0;
  if (CutNs >= EndNs) return 1.0;
  double Elapsed = static_cast<double>(CutNs - StartNs) / static_cast<double>(EndNs - StartNs);
  double First = 0.5 * unit(Seed);        // the first cell moves in the first half
  double Last = 0.5 + 0.5 * unit(~Seed);  // the last one in the second half
  // First is below 0.5 and Last at least 0.5, so the divisor is positive. With a window of 0.2 to
  // 0.8, half the time elapsed gives 0.5.
  return std::clamp((Elapsed - First) / (Last - First), 0.0, 1.0);
}

void partialChange(std::span<const uint8_t> Before, std::span<const uint8_t> After, double Share, uint64_t Seed,
                   std::span<uint8_t> Cells) {
  for (size_t I = 0; I < Cells.size(); ++I) {
    uint8_t Diff = Before[I] ^ After[I];
    uint8_t Value = Before[I];
    if (Share >= 1.0) {
      Value = After[I];
    } else if (Diff != 0 && Share > 0.0) {
      for (unsigned Bit = 0; Bit < 8; ++Bit) {
        uint8_t M = static_cast<uint8_t>(1u << Bit);
        // The byte index and bit number form a distinct key, so a bit flipped at one share is also
        // flipped at any larger share.
        if ((Diff & M) != 0 && unit(Seed ^ (uint64_t{I} << 3 | Bit)) < Share) Value ^= M;
      }
    }
    Cells[I] = Value;
  }
}

}  // namespace sim
