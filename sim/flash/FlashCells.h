// What the cells of a NOR array do when an erase or program is cut short by a power loss, and
// the cell faults a board can give a part. Shared by the SPI and parallel part models.
//
// - A NOR erase drives every cell of its unit towards 1 at once; a program drives the cells it
//   clears towards 0. Cut short, each cell the operation was moving has either flipped or not:
//   the array holds the old value with a subset of the operation's bit changes made (an erase
//   sets some 0 bits to 1, a program clears some 1 bits to 0). Nothing else changes.
// - How far the operation got is its elapsed share of its time. Which cells flipped by then is a
//   deterministic, seeded choice (modelling choice): each cut draws a window inside the
//   operation's time, the first cell moving at its start (somewhere in the first half) and the
//   last at its end (somewhere in the second half), and each bit flips at a point drawn
//   uniformly inside that window. A cut before the window leaves the unit unchanged, one after
//   it leaves the operation complete, one inside it some bits of each byte changed.
// - Stuck bits: bits of a range that never program (stay 1 whatever is written). A program
//   that wants one of them 0 leaves it 1; the part reports that as its own datasheet says
//   (SPI: nothing, status says done; AMD: DQ5, time limit exceeded; Intel: program error).
// - An incomplete erase: an erase of a unit that overlaps a range ends with the unit only
//   partly erased (of the bits it should set, half do: a choice seeded by the unit's address, the
//   same at every try, so a repeated erase gets no further); the part reports it as it reports a
//   failed erase (SPI: nothing; AMD: DQ5; Intel: erase error).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

struct StuckBits {
  uint32_t Address = 0;  // the part's own byte address
  uint32_t Length = 0;
  uint8_t Mask = 0;  // the bits of each byte in the range that stay 1
};

struct FlashCellFaults {
  std::vector<StuckBits> Stuck;
  struct Range {
    uint32_t Address = 0;
    uint32_t Length = 0;
  };
  std::optional<Range> IncompleteErase;

  // The bits of the byte at Address that will not program.
  uint8_t stuckMask(uint32_t Address) const;
  // Whether an erase of Length bytes at Address stops part way.
  bool eraseStops(uint32_t Address, uint32_t Length) const;
  // What a program of Data over Old leaves at Address.
  uint8_t programmed(uint32_t Address, uint8_t Old, uint8_t Data) const {
    return static_cast<uint8_t>(Old & (Data | stuckMask(Address)));
  }
};

// The share of an operation's cell changes a cut at CutNs lets through, in [0, 1], for an
// operation that started at StartNs and would have ended at EndNs; Seed draws the window.
double cutShare(uint64_t StartNs, uint64_t EndNs, uint64_t CutNs, uint64_t Seed);

// Moves Cells from what they held (Before) towards what the operation would leave (After):
// each bit that differs takes its After value when its seeded point lies below Share.
// Before, After and Cells have one size.
void partialChange(std::span<const uint8_t> Before, std::span<const uint8_t> After, double Share, uint64_t Seed,
                   std::span<uint8_t> Cells);

// A seed from the values that name one operation and one cut.
uint64_t mixSeed(uint64_t A, uint64_t B, uint64_t C = 0);

}  // namespace sim
