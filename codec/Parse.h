// Turning the input into literals and matches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/Compress.h"
#include "codec/Token.h"

namespace codec {

// Where a parse reports to Options::Progress: Base bytes of earlier passes, Total over all passes.
struct PassProgress {
  uint64_t Base = 0;
  uint64_t Total = 0;
};

// Greedy parse with one step of look-ahead: a match is put off by one byte when the next position has a longer
// one.
std::vector<Token> lazyParse(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts,
                             PassProgress Pass = {});

// Cost in bits of every character/length and position symbol, for choosing between parses.
struct SymbolPrices {
  uint32_t Char[format::CharSymbols];
  uint32_t Position[format::PositionSlots];
};

// Prices taken from the code lengths an earlier parse would get; every symbol gets a price, also unused ones.
SymbolPrices pricesOf(std::span<const Token> Tokens);

// The cheapest path through the matches found at each position under the given prices. Matches of NiceLength
// or more are taken as they are, which keeps long runs linear.
std::vector<Token> optimalParse(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts,
                                const SymbolPrices &Prices, PassProgress Pass = {});

}  // namespace codec
