// Constants of the logo compression format: an 8-byte header, then blocks of canonical-Huffman-coded LZ77 symbols.
#pragma once

#include <cstdint>

#include "codec/Compress.h"

namespace codec::format {

inline constexpr uint32_t HeaderSize = 8;  // compressed size, uncompressed size: little-endian u32 each

inline constexpr unsigned BlockSizeBits = 16;  // a block-size field of 0 means 65536 symbols
inline constexpr uint32_t MaxBlockSymbols = 65536;

// Character/length set: literals 0..255, then match lengths 3..256 as symbols 256..509.
inline constexpr unsigned CharSymbols = 510;
inline constexpr unsigned LiteralSymbols = 256;
inline constexpr unsigned CharCountBits = 9;
inline constexpr unsigned MinMatch = 3;
inline constexpr unsigned MaxMatch = 256;
inline constexpr unsigned MatchSymbolBias = 253;  // symbol = length + 253

// Extra set: codes the character/length code lengths. 0: one zero length; 1: 3..18 zeros (4 more bits);
// 2: 20..531 zeros (9 more bits); 3..18: length 1..16.
inline constexpr unsigned ExtraSymbols = 19;
inline constexpr unsigned ExtraCountBits = 5;
inline constexpr unsigned ExtraSpecialIndex = 3;  // after the third length, 2 bits of zero run (0..3)
inline constexpr unsigned ShortZeroRunMax = 3;

// Position set: symbol p is the distance for p < 2, else 2^(p-1) plus p-1 further bits.
inline constexpr unsigned PositionSlots = 31;

inline constexpr unsigned MaxCodeLength = 16;

// Width of the position-set count: 5 bits (Tiano) or 4 bits (UEFI).
constexpr unsigned positionCountBits(Variant V) { return V == Variant::Tiano ? 5 : 4; }

// Symbols a count of that width can give lengths to: the count is at most 2^w - 1, so symbols 0..2^w - 2.
constexpr unsigned positionSymbols(Variant V) {
  return (1U << positionCountBits(V)) - 1 < PositionSlots ? (1U << positionCountBits(V)) - 1 : PositionSlots;
}

// The largest distance value the position set reaches: symbol p carries values up to 2^p - 1. A match copies
// from (distance + 1) bytes back, so the window is 2^pmax bytes: 16 KiB for the UEFI variant, 1 GiB for Tiano.
constexpr uint32_t maxDistance(Variant V) { return (uint32_t{1} << (positionSymbols(V) - 1)) - 1; }

}  // namespace codec::format
