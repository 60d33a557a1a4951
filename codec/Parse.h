// Turning the input into literals and matches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/Compress.h"
#include "codec/MatchFinder.h"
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

// The matches the optimal parse looks at, found once and kept for every pass: at each position it visits, the
// matches MatchFinder::find gives there (each the nearest of its length); positions inside a match of
// NiceLength or more are skipped, as the parse takes such a match whole.
struct MatchCache {
  std::vector<uint32_t> Start;  // matches of position p: Matches[Start[p] .. Start[p + 1])
  std::vector<Match> Matches;
  unsigned Nice = format::MaxMatch;
  // Symbol counts of the parse that takes the longest match at each position, else a literal, counted while the
  // matches are found: walked afterwards, each step of that parse would wait on a cache miss.
  std::vector<uint64_t> GreedyChar;
  std::vector<uint64_t> GreedyPosition;
};

MatchCache findMatches(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts,
                       PassProgress Pass = {});

// The same with the input cut into Parts parts of about equal size, each searched on a thread of its own; the
// result is the same for any number of parts. The one above picks the number from the input's size and the
// machine's threads.
MatchCache findMatches(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts, PassProgress Pass,
                       unsigned Parts);

// The prices of the parse that takes the longest match at each position the cache holds, else a literal: what
// the first optimal pass is priced by.
SymbolPrices greedyPrices(const MatchCache &Cache);

// The cheapest path through the cached matches under the given prices. Matches of NiceLength or more are taken
// as they are, which keeps long runs linear. Without Options::Best an input of a megabyte or more is parsed in
// parts at once, each ending on a token boundary; how many follows from the input's size alone.
std::vector<Token> optimalParse(std::span<const uint8_t> Data, const MatchCache &Cache, const SymbolPrices &Prices,
                                const Options &Opts, PassProgress Pass = {});

// Prices for the bytes from Begin on, up to the next range's Begin: each block's own codes price its bytes.
struct PricedRange {
  uint32_t Begin;
  SymbolPrices Prices;
};

// The same under prices that change along the input; Ranges are in increasing Begin, the first at 0.
std::vector<Token> optimalParse(std::span<const uint8_t> Data, const MatchCache &Cache,
                                std::span<const PricedRange> Ranges, const Options &Opts, PassProgress Pass = {});

}  // namespace codec
