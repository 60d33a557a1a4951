/*
 * Turns a run of tokens into one block of the stream, in three stages: tokens are counted into a
 * histogram, codes are derived from the counts, then tables and symbols are written. The
 * character/length lengths become runs, and the extra code is built from those runs, so the stages
 * cannot be reordered. Table output is templated on the sink, so the code that writes a block also
 * measures it and the two cannot drift apart. A token whose symbol the histogram never counted may
 * have a zero-length code and would silently write no bits.
 */
#include "codec/BlockCoder.h"

#include <algorithm>

#include "codec/Huffman.h"

namespace codec {

void BlockHistogram::add(const Token &T) {
  // A match counts in both sets but is one symbol of the block, so Symbols grows by one per token.
  ++Char[T.charSymbol()];
  if (T.isMatch()) ++Position[positionSymbol(T.Distance)];
  ++Symbols;
}

void BlockHistogram::add(const BlockHistogram &Other) {
  for (unsigned S = 0; S < format::CharSymbols; ++S) Char[S] += Other.Char[S];
  for (unsigned P = 0; P < format::PositionSlots; ++P) Position[P] += Other.Position[P];
  Symbols += Other.Symbols;
}

SetCode setCodeFromLengths(std::vector<uint8_t> Lengths, unsigned Count) {
  SetCode Code;
  Code.Single = false;
  // The canonical codes must be computed before Lengths is moved from on the next line.
  Code.Codes = canonicalCodes(Lengths);
  Code.Lengths = std::move(Lengths);
  Code.Count = Count;
  return Code;
}

SetCode setCodeFor(std::span<const uint64_t> Frequencies, unsigned MaxLength) {
  std::vector<uint8_t> Lengths = limitedCodeLengths(Frequencies, MaxLength);
  unsigned Used = 0;
  unsigned Last = 0;
  for (unsigned S = 0; S < Frequencies.size(); ++S) {
    if (Frequencies[S] != 0) {
      ++Used;
      Last = S;
    }
  }
  // Single stays true from its default. The all-zero lengths make each symbol cost no bits, while
  // lookups by symbol stay in range. With no used symbol at all, symbol 0 is sent.
  if (Used < 2) {
    SetCode Code;
    Code.Symbol = static_cast<uint16_t>(Used == 1 ? Last : 0);
    Code.Lengths.assign(Frequencies.size(), 0);
    Code.Codes.assign(Frequencies.size(), 0);
    return Code;
  }
  // Trailing zero lengths are not sent: if the last used symbol is 300, Count is 301.
  return setCodeFromLengths(std::move(Lengths), Last + 1);
}

namespace {

// The character/length code lengths up to the count, as extra-set symbols: zero runs and lengths 1..16.
std::vector<LengthRun> lengthRuns(const SetCode &Char) {
  std::vector<LengthRun> Runs;
  if (Char.Single) return Runs;
  unsigned I = 0;
  while (I < Char.Count) {
    if (Char.Lengths[I] != 0) {
      // Symbols 0 to 2 stand for zero runs, so length 1 becomes symbol 3 and length 16 becomes 18.
      Runs.push_back({static_cast<uint8_t>(Char.Lengths[I] + 2), 0, 0});
      ++I;
      continue;
    }
    unsigned Zeros = 0;
    while (I + Zeros < Char.Count && Char.Lengths[I + Zeros] == 0) ++Zeros;
    I += Zeros;
    // Long runs are split greedily. 600 zeros give a run of 531 (extra value 511, the most 9 bits
    // hold) and one of 69 (extra value 49). 19 zeros fit neither form whole, so they go as a run
    // of 18 and a single zero.
    while (Zeros != 0) {
      if (Zeros >= 20) {
        const unsigned Take = std::min(Zeros, 531U);
        Runs.push_back({2, static_cast<uint16_t>(Take - 20), 9});
        Zeros -= Take;
      } else if (Zeros >= 3) {
        const unsigned Take = std::min(Zeros, 18U);
        Runs.push_back({1, static_cast<uint16_t>(Take - 3), 4});
        Zeros -= Take;
      } else {
        Runs.push_back({0, 0, 0});
        --Zeros;
      }
    }
  }
  return Runs;
}

// A short-set length: 3 bits for 0..6; 7 and above as 111, one 1-bit per step above 7, and a 0-bit.
template <typename Sink>
void putShortLength(Sink &Out, unsigned Length) {
  if (Length < 7) {
    Out.put(Length, 3);
    return;
  }
  // Length 9 has two steps above 7, so 111 is followed by 110; length 7 is 111 and a lone 0.
  Out.put(7, 3);
  const unsigned Ones = Length - 7;
  Out.put(((1U << Ones) - 1) << 1, Ones + 1);
}

// Extra set (special index 3) or position set (no special index).
template <typename Sink>
void putShortSet(Sink &Out, const SetCode &Code, unsigned CountBits, unsigned Special) {
  if (Code.Single) {
    Out.put(0, CountBits);
    Out.put(Code.Symbol, CountBits);
    return;
  }
  Out.put(Code.Count, CountBits);
  unsigned I = 0;
  while (I < Code.Count) {
    putShortLength(Out, Code.Lengths[I]);
    ++I;
    if (I == Special) {
      unsigned Zeros = 0;
      while (Zeros < format::ShortZeroRunMax && I + Zeros < Code.Count && Code.Lengths[I + Zeros] == 0) ++Zeros;
      Out.put(Zeros, 2);
      I += Zeros;
    }
  }
}

template <typename Sink>
void putCharSet(Sink &Out, const BlockCode &Code) {
  if (Code.Char.Single) {
    Out.put(0, format::CharCountBits);
    Out.put(Code.Char.Symbol, format::CharCountBits);
    return;
  }
  Out.put(Code.Char.Count, format::CharCountBits);
  for (const LengthRun &Run : Code.CharLengthRuns) {
    // When the extra set is in its single form its lengths are zero, so only the run's extra bits
    // are written.
    Out.put(Code.Extra.Codes[Run.Symbol], Code.Extra.Lengths[Run.Symbol]);
    Out.put(Run.Extra, Run.ExtraBits);
  }
}

template <typename Sink>
uint64_t putTables(Sink &Out, const BlockCode &Code, uint32_t Symbols, Variant V) {
  Out.put(Symbols & 0xFFFF, format::BlockSizeBits);  // 65536 is written as 0
  putShortSet(Out, Code.Extra, format::ExtraCountBits, format::ExtraSpecialIndex);
  putCharSet(Out, Code);
  const uint64_t PositionStart = Out.bitCount();
  putShortSet(Out, Code.Position, format::positionCountBits(V), 0);
  return PositionStart;
}

}  // namespace

namespace {

unsigned usedSymbols(std::span<const uint64_t> Frequencies) {
  return static_cast<unsigned>(
      std::count_if(Frequencies.begin(), Frequencies.end(), [](uint64_t F) { return F != 0; }));
}

// The extra set codes the character/length lengths, and is itself sent as 3-bit-or-longer lengths: a length limit
// below the optimal code's depth can save more in the table than it costs in the runs. Every limit the set's
// symbols leave room for is weighed.
void chooseExtraCode(BlockCode &Code, Variant V, TableEffort Effort) {
  uint64_t ExtraFrequency[format::ExtraSymbols] = {};
  for (const LengthRun &Run : Code.CharLengthRuns) ++ExtraFrequency[Run.Symbol];
  Code.Extra = setCodeFor(ExtraFrequency, format::MaxCodeLength);
  if (Code.Extra.Single || Effort == TableEffort::Estimate) return;
  const unsigned Used = usedSymbols(ExtraFrequency);
  // The character and position tables are the same under each limit, so comparing whole-table
  // sizes weighs just the extra set's lengths and the runs coded with it.
  uint64_t Best = blockTableBits(Code, V);
  SetCode Chosen = Code.Extra;
  // A prefix code of depth Limit has at most 2^Limit codes: with 5 used symbols the last limit
  // tried is 3. On a tie the longer limit stays.
  for (unsigned Limit = format::MaxCodeLength - 1; Limit != 0 && (1U << Limit) >= Used; --Limit) {
    Code.Extra = setCodeFor(ExtraFrequency, Limit);
    const uint64_t Bits = blockTableBits(Code, V);
    if (Bits < Best) {
      Best = Bits;
      Chosen = Code.Extra;
    }
  }
  Code.Extra = std::move(Chosen);
}

BlockCode blockCodeWith(const BlockHistogram &Histogram, Variant V, unsigned CharLimit, TableEffort Effort) {
  BlockCode Code;
  if (Effort == TableEffort::Estimate) {
    // Sizing needs the lengths only; canonical codes for 510 symbols would be most of the estimate's time.
    Code.Char.Lengths = limitedCodeLengths(Histogram.Char, CharLimit);
    unsigned Used = 0, Last = 0;
    for (unsigned S = 0; S < format::CharSymbols; ++S) {
      if (Histogram.Char[S] != 0) {
        ++Used;
        Last = S;
      }
    }
    // The same rule as in setCodeFor, so the estimate picks the same form and Count as the full
    // code.
    Code.Char.Single = Used < 2;
    Code.Char.Symbol = static_cast<uint16_t>(Used == 1 ? Last : 0);
    Code.Char.Count = Used < 2 ? 0 : Last + 1;
  } else {
    Code.Char = setCodeFor(Histogram.Char, CharLimit);
  }
  Code.Position = setCodeFor(std::span(Histogram.Position, format::positionSymbols(V)), format::MaxCodeLength);
  // Just the variant's symbols were coded; padding to all slots lets blockSymbolBits index each
  // one. Count is unchanged, so the padding is never sent.
  Code.Position.Lengths.resize(format::PositionSlots, 0);
  Code.Position.Codes.resize(format::PositionSlots, 0);
  Code.CharLengthRuns = lengthRuns(Code.Char);
  chooseExtraCode(Code, V, Effort);
  return Code;
}

}  // namespace

BlockCode blockCodeFor(const BlockHistogram &Histogram, Variant V, TableEffort Effort) {
  BlockCode Best = blockCodeWith(Histogram, V, format::MaxCodeLength, Effort);
  if (Effort != TableEffort::Thorough || Best.Char.Single) return Best;
  // Shorter character/length codes are flatter: their lengths come in longer runs of equal values, which cost
  // less to send, for a few more bits in the symbols.
  uint64_t BestBits = blockTableBits(Best, V) + blockSymbolBits(Best, Histogram);
  const unsigned Used = usedSymbols(Histogram.Char);
  // Each limit rebuilds the runs and the extra code too, since both follow from the character
  // lengths. 300 used symbols stop the search at 9, as 2^8 is too few.
  for (unsigned Limit = format::MaxCodeLength - 1; Limit >= 8 && (1U << Limit) >= Used; --Limit) {
    BlockCode Code = blockCodeWith(Histogram, V, Limit, Effort);
    const uint64_t Bits = blockTableBits(Code, V) + blockSymbolBits(Code, Histogram);
    if (Bits < BestBits) {
      BestBits = Bits;
      Best = std::move(Code);
    }
  }
  return Best;
}

void setPositionCode(BlockCode &Code, SetCode Position) {
  Position.Lengths.resize(format::PositionSlots, 0);
  Position.Codes.resize(format::PositionSlots, 0);
  Code.Position = std::move(Position);
}

uint64_t blockTableBits(const BlockCode &Code, Variant V) {
  BitCounter Counter;
  // The symbol count has a fixed width, so 0 measures the same as the real count.
  putTables(Counter, Code, 0, V);
  return Counter.bitCount();
}

uint64_t blockSymbolBits(const BlockCode &Code, const BlockHistogram &Histogram) {
  uint64_t Bits = 0;
  for (unsigned S = 0; S < format::CharSymbols; ++S) Bits += Histogram.Char[S] * Code.Char.Lengths[S];
  for (unsigned P = 0; P < format::PositionSlots; ++P) {
    // A position costs its code plus the raw distance bits of its slot, which are paid even when
    // the code itself takes none.
    Bits += Histogram.Position[P] * (Code.Position.Lengths[P] + positionExtraBits(P));
  }
  return Bits;
}

// Tokens must number 1 to 65536: the count field keeps 16 bits, so a larger run would be written
// with a wrong count.
uint64_t writeBlock(BitWriter &Out, std::span<const Token> Tokens, const BlockCode &Code, Variant V) {
  const uint64_t PositionStart = putTables(Out, Code, static_cast<uint32_t>(Tokens.size()), V);
  for (const Token &T : Tokens) {
    const unsigned C = T.charSymbol();
    Out.put(Code.Char.Codes[C], Code.Char.Lengths[C]);
    if (T.isMatch()) {
      const unsigned P = positionSymbol(T.Distance);
      Out.put(Code.Position.Codes[P], Code.Position.Lengths[P]);
      const unsigned Extra = positionExtraBits(P);
      // The low bits of the distance follow the slot's code uncoded; a slot with no extra bits
      // adds nothing.
      Out.put(T.Distance & ((1U << Extra) - 1), Extra);
    }
  }
  return PositionStart;
}

}  // namespace codec
