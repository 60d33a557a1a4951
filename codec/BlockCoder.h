// One block of the stream: its 16-bit symbol count, the three code tables, then its symbols.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/BitWriter.h"
#include "codec/Compress.h"
#include "codec/Token.h"

namespace codec {

// Symbol statistics of a run of tokens.
struct BlockHistogram {
  uint64_t Char[format::CharSymbols] = {};
  uint64_t Position[format::PositionSlots] = {};
  uint32_t Symbols = 0;

  void add(const Token &T);
  void add(const BlockHistogram &Other);
};

// The code of one set as written in a block's tables.
struct SetCode {
  // Count-0 form: every code of the set decodes to Symbol and takes no bits.
  bool Single = true;
  uint16_t Symbol = 0;
  // Otherwise the lengths written, Count of them (at least up to the last used symbol), and the canonical codes.
  std::vector<uint8_t> Lengths;
  std::vector<uint16_t> Codes;
  unsigned Count = 0;
};

// A set code for the frequencies: the single-symbol form for fewer than two used symbols, else optimal lengths
// limited to MaxLength.
SetCode setCodeFor(std::span<const uint64_t> Frequencies, unsigned MaxLength);

// The same code written with Count lengths (trailing zero lengths), or a code from given lengths.
SetCode setCodeFromLengths(std::vector<uint8_t> Lengths, unsigned Count);

// One symbol of the extra set coding the character/length code lengths, with its further bits.
struct LengthRun {
  uint8_t Symbol;
  uint16_t Extra;
  uint8_t ExtraBits;
};

struct BlockCode {
  SetCode Char;
  SetCode Extra;
  SetCode Position;
  std::vector<LengthRun> CharLengthRuns;
};

// How hard blockCodeFor looks at the ways to send a block's tables.
enum class TableEffort {
  // The optimal codes as they are, for weighing block cuts, where blockCodeFor runs thousands of times: the
  // character/length set gets its lengths but no canonical codes, so such a code sizes a block but cannot write it.
  Estimate,
  Normal,    // the extra set's length limit chosen for the fewest table bits
  Thorough,  // also the character/length code under shorter limits, when its table saves more than symbols lose
};

BlockCode blockCodeFor(const BlockHistogram &Histogram, Variant V, TableEffort Effort = TableEffort::Normal);

// Replaces the position code of a block (the extra and character codes stay).
void setPositionCode(BlockCode &Code, SetCode Position);

// Bits of the block header and tables, and of the block's symbols under its code.
uint64_t blockTableBits(const BlockCode &Code, Variant V);
uint64_t blockSymbolBits(const BlockCode &Code, const BlockHistogram &Histogram);

// Writes one block; returns the bit offset in Out at which its position-set table starts.
uint64_t writeBlock(BitWriter &Out, std::span<const Token> Tokens, const BlockCode &Code, Variant V);

}  // namespace codec
