// Length-limited canonical Huffman codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace codec {

// Optimal code lengths no longer than MaxLength for the given symbol frequencies (package-merge). Symbols of
// frequency 0 get length 0. With fewer than two used symbols every length is 0: such a set has no prefix code
// that fills the code space and is written in the single-symbol form instead.
std::vector<uint8_t> limitedCodeLengths(std::span<const uint64_t> Frequencies, unsigned MaxLength);

// Canonical codes for the lengths: shorter lengths first, within one length in increasing symbol order; the
// code of a symbol is its low Lengths[s] bits.
std::vector<uint16_t> canonicalCodes(std::span<const uint8_t> Lengths);

// True when the lengths (0 = absent) fill the 2^16 code space exactly.
bool fillsCodeSpace(std::span<const uint8_t> Lengths);

}  // namespace codec
