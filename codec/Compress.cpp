#include "codec/Compress.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

#include "codec/BitWriter.h"
#include "codec/BlockCoder.h"
#include "codec/Decompress.h"
#include "codec/Format.h"
#include "codec/Huffman.h"
#include "codec/MatchFinder.h"
#include "codec/Parse.h"

namespace codec {

namespace {

// Blocks are grown from segments: runs of at least UniformRun tokens of one character/length symbol and one
// position symbol (flat picture areas), and chunks of at most SplitChunk other tokens. A segment joins the block
// before it unless a block of its own costs fewer bits. A uniform run alone makes a block whose two sets are
// single symbols, and those take no bits at all: a flat area costs its block header and its distance bits.
constexpr size_t SplitChunk = 4096;
constexpr size_t UniformRun = 64;

struct Block {
  size_t Begin;
  size_t End;
};

BlockHistogram histogramOf(std::span<const Token> Tokens) {
  BlockHistogram H;
  for (const Token &T : Tokens) H.add(T);
  return H;
}

uint64_t blockBits(const BlockHistogram &H, Variant V) {
  BlockCode Code = blockCodeFor(H, V, TableEffort::Estimate);
  return blockTableBits(Code, V) + blockSymbolBits(Code, H);
}

uint32_t tokenClass(const Token &T) {
  return T.charSymbol() << 8 | (T.isMatch() ? positionSymbol(T.Distance) : 0xFF);
}

std::vector<Block> segments(std::span<const Token> Tokens) {
  std::vector<Block> Segments;
  size_t ChunkBegin = 0;
  size_t I = 0;
  while (I < Tokens.size()) {
    size_t RunEnd = I + 1;
    while (RunEnd < Tokens.size() && tokenClass(Tokens[RunEnd]) == tokenClass(Tokens[I])) ++RunEnd;
    if (RunEnd - I >= UniformRun) {
      if (ChunkBegin < I) Segments.push_back({ChunkBegin, I});
      for (size_t B = I; B < RunEnd; B += format::MaxBlockSymbols) {
        Segments.push_back({B, std::min(RunEnd, B + format::MaxBlockSymbols)});
      }
      ChunkBegin = RunEnd;
    } else if (RunEnd - ChunkBegin >= SplitChunk) {
      // Cut the chunk at its limit; the rest of this short run starts the next one.
      Segments.push_back({ChunkBegin, ChunkBegin + SplitChunk});
      ChunkBegin += SplitChunk;
      RunEnd = std::max(RunEnd, ChunkBegin);
    }
    I = RunEnd;
  }
  if (ChunkBegin < Tokens.size()) Segments.push_back({ChunkBegin, Tokens.size()});
  return Segments;
}

// The cheapest cut of the segments into blocks: Cost[j], the fewest bits for the first j segments, is the
// cheapest Cost[i] plus one block of segments i..j-1, over blocks of at most Window segments and MaxBlockSymbols
// symbols. A block's bits are its tables and its symbols under its own codes, so a cut is made only where a new
// table pays for itself.
struct Split {
  std::vector<Block> Blocks;
  uint64_t Bits = 0;  // the estimated bits of all blocks
};

Split splitBlocks(std::span<const Token> Tokens, Variant V, unsigned Window) {
  std::vector<Block> Blocks;
  if (Tokens.empty()) return {};
  const std::vector<Block> Parts = segments(Tokens);
  const size_t N = Parts.size();
  std::vector<BlockHistogram> Part(N);
  for (size_t K = 0; K < N; ++K)
    Part[K] = histogramOf(Tokens.subspan(Parts[K].Begin, Parts[K].End - Parts[K].Begin));
  constexpr uint64_t Unreached = UINT64_MAX;
  std::vector<uint64_t> Cost(N + 1, Unreached);
  std::vector<size_t> From(N + 1, 0);
  Cost[0] = 0;
  for (size_t J = 1; J <= N; ++J) {
    BlockHistogram Joined;
    for (size_t I = J; I-- > 0 && J - I <= Window;) {
      if (Joined.Symbols + Part[I].Symbols > format::MaxBlockSymbols) break;
      Joined.add(Part[I]);
      const uint64_t Bits = Cost[I] + blockBits(Joined, V);
      // Ties go to the longer block: fewer tables for the decoder to build.
      if (Bits <= Cost[J]) {
        Cost[J] = Bits;
        From[J] = I;
      }
    }
  }
  for (size_t J = N; J != 0; J = From[J]) Blocks.push_back({Parts[From[J]].Begin, Parts[J - 1].End});
  std::reverse(Blocks.begin(), Blocks.end());
  return {std::move(Blocks), Cost[N]};
}

// Prices for a further parse: each block's bytes priced by that block's own statistics.
std::vector<PricedRange> blockPrices(std::span<const Token> Tokens, const std::vector<Block> &Blocks) {
  std::vector<PricedRange> Ranges;
  uint32_t Byte = 0;
  for (const Block &B : Blocks) {
    std::span<const Token> Part = Tokens.subspan(B.Begin, B.End - B.Begin);
    Ranges.push_back({Byte, pricesOf(Part)});
    for (const Token &T : Part) Byte += T.isMatch() ? T.Length : 1;
  }
  return Ranges;
}

// The bits a parse's tokens cost at the prices it was made with, each token at the prices of the range it starts
// in.
uint64_t pricedBits(std::span<const Token> Tokens, std::span<const PricedRange> Ranges) {
  uint64_t Bits = 0;
  uint32_t Byte = 0;
  size_t Range = 0;
  for (const Token &T : Tokens) {
    while (Range + 1 < Ranges.size() && Ranges[Range + 1].Begin <= Byte) ++Range;
    const SymbolPrices &P = Ranges[Range].Prices;
    Bits += P.Char[T.charSymbol()];
    if (T.isMatch()) Bits += P.Position[positionSymbol(T.Distance)];
    Byte += T.isMatch() ? T.Length : 1;
  }
  return Bits;
}

// A pass whose blocks cost within this share of what its prices promised priced its input as its own codes do:
// another pass, priced by those codes, would find nearly the same path. Photo-like pictures, mostly literals
// whose statistics any parse shares, get there after one pass; logos with long matches need the second.
constexpr double ConvergedShare = 0.03;

constexpr unsigned SplitWindow = 16;
constexpr unsigned BestSplitWindow = 64;

// The settings a run uses: the thorough search raises the caller's to what it needs.
Options effective(const Options &Given) {
  Options O = Given;
  if (O.Best) {
    O.OptimalPasses = std::max(O.OptimalPasses, 4U);
    O.MaxChain = std::max(O.MaxChain, 4096U);
    O.NiceLength = format::MaxMatch;
  }
  return O;
}

// Pictures made mostly of long repeats: a logo on a flat or smooth background, the kind that packs into a few
// kilobytes to fit before the record in a ROM hole, where every byte saved is room for a larger or more colourful
// logo. Most of such an input lies inside matches of the nice length, which the parse takes whole, and only the
// positions around edges are left to visit: spending more on each of those (the commonest distances and every
// match length, below) costs the default mode up to 40 % more time there and saves up to 15 % of the stream.
// Photo-like pictures and dense gradients, visited nearly everywhere, keep the plain search.
constexpr uint32_t RepeatsShare = 4;  // visited positions at most 1 in 4

// The positions the parse visits: the first, then after each long match the position it ends at, else the next.
template <typename Fn>
void forEachVisited(const MatchCache &Cache, size_t Size, Fn &&Visit) {
  for (uint32_t Pos = 0; Pos < Size;) {
    const uint32_t Begin = Cache.Start[Pos], End = Cache.Start[Pos + 1];
    const uint32_t Longest = Begin != End ? Cache.Matches[End - 1].Length : 0;
    if (!Visit(Pos, Longest)) return;
    Pos += Longest >= Cache.Nice ? Longest : 1;
  }
}

bool mostlyLongRepeats(const MatchCache &Cache, size_t Size) {
  const uint64_t Most = Size / RepeatsShare;
  uint64_t Visited = 0;
  forEachVisited(Cache, Size, [&](uint32_t, uint32_t) { return ++Visited <= Most; });
  return Visited <= Most;
}

// In a flat run every candidate of the hash chain is another position of the same run: 128 of them never reach
// the row above, where a match would run on past the edge the run ends at. The distances that long matches take
// elsewhere in the picture are its row stride, the strides a pixel or two to either side (edges that slant) and
// the repeats of its marks; trying the commonest of them at every visited position finds the rows above behind
// any run. 32 leave room: on an 800x600 logo the row stride itself is only the 12th commonest, after the flat
// runs' own distances and the letters' spacing.
constexpr unsigned CommonDistances = 32;
constexpr uint32_t CommonMinLength = 8;  // shorter matches say little about the picture's layout

std::vector<uint32_t> commonDistances(const MatchCache &Cache, size_t Size) {
  std::vector<uint32_t> Taken;
  forEachVisited(Cache, Size, [&](uint32_t Pos, uint32_t) {
    for (uint32_t I = Cache.Start[Pos]; I != Cache.Start[Pos + 1]; ++I) {
      if (Cache.Matches[I].Length >= CommonMinLength) Taken.push_back(Cache.Matches[I].Distance);
    }
    return true;
  });
  std::sort(Taken.begin(), Taken.end());
  std::vector<std::pair<uint32_t, uint32_t>> Counted;  // uses, distance
  for (size_t I = 0; I < Taken.size();) {
    size_t J = I;
    while (J < Taken.size() && Taken[J] == Taken[I]) ++J;
    Counted.emplace_back(static_cast<uint32_t>(J - I), Taken[I]);
    I = J;
  }
  // The commonest first, equal counts in increasing distance.
  const size_t Keep = std::min<size_t>(Counted.size(), CommonDistances);
  std::partial_sort(
      Counted.begin(), Counted.begin() + static_cast<std::ptrdiff_t>(Keep), Counted.end(),
      [](const auto &A, const auto &B) { return A.first != B.first ? A.first > B.first : A.second < B.second; });
  std::vector<uint32_t> Distances;
  for (size_t I = 0; I < Keep; ++I) Distances.push_back(Counted[I].second);
  return Distances;
}

// Adds to each visited position the matches at the given distances that run longer than its longest. Its list
// stays as the parse reads it: in increasing length, each match the nearest one that long, so one that a nearer
// and longer match covers is dropped. A position a long match is added at ends the visiting of the positions it
// covers, as in the parse.
void addMatchesAt(MatchCache &Cache, std::span<const uint8_t> Data, std::span<const uint32_t> Distances) {
  const uint32_t Size = static_cast<uint32_t>(Data.size());
  struct Change {
    uint32_t Pos;
    uint32_t Begin;  // of its new list in Lists
    uint32_t Count;
  };
  std::vector<Change> Changes;
  std::vector<Match> Lists;
  std::vector<Match> Found;
  std::vector<Match> Joined;
  for (uint32_t Pos = 0; Pos < Size;) {
    const uint32_t Begin = Cache.Start[Pos], End = Cache.Start[Pos + 1];
    uint32_t Longest = Begin != End ? Cache.Matches[End - 1].Length : 0;
    const uint32_t Limit = std::min<uint32_t>(Size - Pos, format::MaxMatch);
    if (Longest < Limit && Longest < Cache.Nice) {
      const uint8_t *Here = Data.data() + Pos;
      Found.clear();
      for (const uint32_t D : Distances) {
        if (D >= Pos) continue;
        const uint8_t *There = Here - D - 1;
        if (There[Longest] != Here[Longest]) continue;  // a longer match agrees at the longest's end too
        const uint32_t Length = matchLength(There, Here, Limit);
        if (Length > Longest && Length >= format::MinMatch) Found.push_back({Length, D});
      }
      if (!Found.empty()) {
        Joined.assign(Cache.Matches.begin() + Begin, Cache.Matches.begin() + End);
        Joined.insert(Joined.end(), Found.begin(), Found.end());
        // Longest first, nearest first among equals; keep each that is nearer than every longer one.
        std::sort(Joined.begin(), Joined.end(), [](const Match &A, const Match &B) {
          return A.Length != B.Length ? A.Length > B.Length : A.Distance < B.Distance;
        });
        const uint32_t ListBegin = static_cast<uint32_t>(Lists.size());
        uint32_t Nearest = UINT32_MAX;
        for (const Match &M : Joined) {
          if (M.Distance >= Nearest) continue;
          Nearest = M.Distance;
          Lists.push_back(M);
        }
        std::reverse(Lists.begin() + ListBegin, Lists.end());
        Changes.push_back({Pos, ListBegin, static_cast<uint32_t>(Lists.size()) - ListBegin});
        Longest = Lists.back().Length;
      }
    }
    Pos += Longest >= Cache.Nice ? Longest : 1;
  }
  if (Changes.empty()) return;

  // The lists between two changed positions move as one by what the changes before them added.
  std::vector<Match> Matches;
  Matches.reserve(Cache.Matches.size() + Lists.size());
  uint32_t Copied = 0;  // old matches up to here are in place
  uint32_t Shift = 0;   // new start minus old start, modulo 2^32: a change can also drop matches
  size_t Shifted = 0;   // starts below this position are new
  for (const Change &C : Changes) {
    for (; Shifted <= C.Pos; ++Shifted) Cache.Start[Shifted] += Shift;
    const uint32_t OldBegin = Cache.Start[C.Pos] - Shift, OldEnd = Cache.Start[C.Pos + 1];
    Matches.insert(Matches.end(), Cache.Matches.begin() + Copied, Cache.Matches.begin() + OldBegin);
    Matches.insert(Matches.end(), Lists.begin() + C.Begin, Lists.begin() + C.Begin + C.Count);
    Copied = OldEnd;
    Shift += C.Count - (OldEnd - OldBegin);
  }
  for (; Shifted <= Size; ++Shifted) Cache.Start[Shifted] += Shift;
  Matches.insert(Matches.end(), Cache.Matches.begin() + Copied, Cache.Matches.end());
  Cache.Matches = std::move(Matches);
}

// Reads the stream as the decoder does, zero bits past its end.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> Bytes, uint64_t Bit) : Bytes_(Bytes), Bit_(Bit) {}
  uint32_t get(unsigned Count) {
    uint32_t Value = 0;
    for (unsigned I = 0; I < Count; ++I, ++Bit_) {
      const uint64_t Byte = Bit_ / 8;
      const uint32_t B = Byte < Bytes_.size() ? (Bytes_[Byte] >> (7 - Bit_ % 8)) & 1 : 0;
      Value = Value << 1 | B;
    }
    return Value;
  }

 private:
  std::span<const uint8_t> Bytes_;
  uint64_t Bit_;
};

// Whether the position-set table of a block, read with a 5-bit count from bit PositionStart of the stream, could
// build. The decoder tries that reading first and takes its result whenever the first block's tables build, so
// a UEFI stream is only sound when this is false for its first block. A count of 0 (a single symbol) always
// builds, as does a set of lengths that fills the code space or sums to a multiple of it (an all-zero set, or an
// over-full one whose failure would depend on the decoder's table bounds); a length above 16 or any other sum
// cannot build.
bool fiveBitPositionSetBuilds(std::span<const uint8_t> Stream, uint64_t PositionStart) {
  BitReader Reader(Stream, PositionStart);
  const unsigned Count = Reader.get(5);
  if (Count == 0) return true;
  uint64_t Sum = 0;
  for (unsigned I = 0; I < Count; ++I) {
    unsigned Length = Reader.get(3);
    if (Length == 7) {
      while (Length <= format::MaxCodeLength && Reader.get(1) == 1) ++Length;
    }
    if (Length > format::MaxCodeLength) return false;
    if (Length != 0) Sum += uint64_t{1} << (format::MaxCodeLength - Length);
  }
  return Sum % (uint64_t{1} << format::MaxCodeLength) == 0;
}

// Position codes that decode the block's symbols as well as the optimal one, for the search below: the optimal
// lengths and other length limits, each with every count from the last used symbol to the largest the 4-bit
// count holds; for a set with at most one used symbol, every single-symbol form and every two-symbol code
// holding it.
std::vector<SetCode> positionAlternatives(const BlockHistogram &H, Variant V) {
  const unsigned Symbols = format::positionSymbols(V);
  std::span<const uint64_t> Frequencies(H.Position, Symbols);
  std::vector<SetCode> Alternatives;
  unsigned Used = 0;
  unsigned UsedSymbol = 0;
  for (unsigned P = 0; P < Symbols; ++P) {
    if (Frequencies[P] != 0) {
      ++Used;
      UsedSymbol = P;
    }
  }
  auto withEveryCount = [&](const std::vector<uint8_t> &Lengths) {
    unsigned Last = 0;
    for (unsigned P = 0; P < Lengths.size(); ++P) {
      if (Lengths[P] != 0) Last = P;
    }
    for (unsigned Count = Last + 1; Count <= Symbols; ++Count)
      Alternatives.push_back(setCodeFromLengths(Lengths, Count));
  };
  if (Used <= 1) {
    // A set no match uses may name any symbol, including the one just past the 4-bit range.
    const unsigned SingleLimit = Used == 0 ? Symbols + 1 : Symbols;
    for (unsigned C = 0; C < SingleLimit; ++C) {
      if (Used == 1 && C != UsedSymbol) continue;
      SetCode Single;
      Single.Symbol = static_cast<uint16_t>(C);
      Single.Lengths.assign(Symbols, 0);
      Single.Codes.assign(Symbols, 0);
      Alternatives.push_back(Single);
    }
    for (unsigned A = 0; A < Symbols; ++A) {
      for (unsigned B = A + 1; B < Symbols; ++B) {
        if (Used == 1 && A != UsedSymbol && B != UsedSymbol) continue;
        std::vector<uint8_t> Lengths(Symbols, 0);
        Lengths[A] = Lengths[B] = 1;
        withEveryCount(Lengths);
      }
    }
    return Alternatives;
  }
  std::vector<std::vector<uint8_t>> Seen;
  for (unsigned Limit = format::MaxCodeLength; Limit != 0 && (1U << Limit) >= Used; --Limit) {
    std::vector<uint8_t> Lengths = limitedCodeLengths(Frequencies, Limit);
    if (std::find(Seen.begin(), Seen.end(), Lengths) != Seen.end()) continue;
    Seen.push_back(Lengths);
    withEveryCount(Lengths);
  }
  return Alternatives;
}

void putHeader(std::vector<uint8_t> &Out, uint32_t CompressedSize, uint32_t UncompressedSize) {
  for (uint32_t Field : {CompressedSize, UncompressedSize}) {
    for (unsigned Shift = 0; Shift < 32; Shift += 8) Out.push_back(static_cast<uint8_t>(Field >> Shift));
  }
}

struct Stream {
  std::vector<uint8_t> Bits;
  uint64_t FirstPositionStart;
};

// The 5-bit reading of a position set takes at most a 5-bit count and 31 lengths of up to 13 bits.
constexpr uint64_t FiveBitReadingBits = 5 + 31 * 13;

// Writes the blocks, the first one with the given position code if there is one. With Prefix set it stops once
// the stream holds the bits a 5-bit reading of the first position set can reach.
Stream writeStream(std::span<const Token> Tokens, const std::vector<Block> &Blocks, Variant V, bool Thorough,
                   const std::optional<SetCode> &FirstPosition, bool Prefix = false) {
  BitWriter Out;
  uint64_t FirstPositionStart = 0;
  for (size_t I = 0; I < Blocks.size(); ++I) {
    std::span<const Token> Part = Tokens.subspan(Blocks[I].Begin, Blocks[I].End - Blocks[I].Begin);
    BlockCode Code = blockCodeFor(histogramOf(Part), V, Thorough ? TableEffort::Thorough : TableEffort::Normal);
    if (I == 0 && FirstPosition) setPositionCode(Code, *FirstPosition);
    const uint64_t PositionStart = writeBlock(Out, Part, Code, V);
    if (I == 0) FirstPositionStart = PositionStart;
    if (Prefix && Out.bitCount() >= FirstPositionStart + FiveBitReadingBits) break;
  }
  return {Out.finish(), FirstPositionStart};
}

// A UEFI block layout whose first block the decoder's 5-bit reading rejects. The 5-bit reading sees the same bits
// as the 4-bit one up to the position-set count of the first block; from there it takes one more count bit and
// reads lengths out of the position table and the symbols after it. Whether those lengths build a table depends
// only on the bits from that point, so the first block's position set is rewritten with codes that decode the
// block equally well (other counts, other length limits, other single-symbol or two-symbol forms) until the
// 5-bit reading fails; when none does, the first block is made shorter, which changes its tables and symbols.
// For a first block without matches this ends at once: a single-symbol set naming 9 to 15 reads, with 5 bits,
// as a count of 1 and a non-zero length, which cannot fill the code space.
struct UefiLayout {
  std::vector<Block> Blocks;
  std::optional<SetCode> FirstPosition;
};

std::optional<UefiLayout> uefiLayout(std::span<const Token> Tokens, std::vector<Block> Blocks, bool Thorough) {
  auto rejected = [&](const std::optional<SetCode> &FirstPosition) {
    const Stream S = writeStream(Tokens, Blocks, Variant::Uefi, Thorough, FirstPosition, true);
    return !fiveBitPositionSetBuilds(S.Bits, S.FirstPositionStart);
  };
  for (;;) {
    if (rejected(std::nullopt)) return UefiLayout{Blocks, std::nullopt};
    const Block First = Blocks.front();
    const BlockHistogram H = histogramOf(Tokens.subspan(First.Begin, First.End - First.Begin));
    for (SetCode &Alternative : positionAlternatives(H, Variant::Uefi)) {
      if (rejected(Alternative)) return UefiLayout{Blocks, std::move(Alternative)};
    }
    const size_t Length = First.End - First.Begin;
    if (Length < 2) return std::nullopt;
    const size_t Split = First.Begin + Length / 2;
    Blocks.front().End = Split;
    Blocks.insert(Blocks.begin() + 1, Block{Split, First.End});
  }
}

}  // namespace

std::vector<uint8_t> compress(std::span<const uint8_t> Data, Variant V, const Options &Given) {
  if (Data.size() > UINT32_MAX) throw CodecError("input larger than the 32-bit size field holds");
  const uint32_t MaxDistance = format::maxDistance(V);
  const Options Opts = effective(Given);
  // Blocks of up to this many segments are weighed against each other when the blocks are cut.
  const unsigned Window = Opts.Best ? BestSplitWindow : SplitWindow;

  // The match search takes most of the time, then the parses; progress counts each pass over the input once.
  const unsigned OptimalPasses = Opts.Parsing == Parse::Optimal ? std::max(Opts.OptimalPasses, 1U) : 0;
  const uint64_t Total = uint64_t{Data.size()} * (1 + OptimalPasses);
  std::vector<Token> Tokens;
  Split Cut;
  if (OptimalPasses == 0) {
    Tokens = lazyParse(Data, MaxDistance, Opts, {0, Total});
    Cut = splitBlocks(Tokens, V, Window);
  } else {
    // The first pass is priced by the longest-match parse, the later ones by the blocks the pass before makes:
    // each block's bytes at the prices of that block's own codes. The default mode stops once a pass has
    // converged; the thorough one runs every pass.
    auto parsed = [&](const MatchCache &Cache, const Options &With) {
      std::pair<std::vector<Token>, Split> Out;
      auto &[Parsed, Cuts] = Out;
      std::vector<PricedRange> Ranges{{0, greedyPrices(Cache)}};
      for (unsigned Pass = 0; Pass < OptimalPasses; ++Pass) {
        if (Pass != 0) Ranges = blockPrices(Parsed, Cuts.Blocks);
        Parsed = optimalParse(Data, Cache, Ranges, With, {Data.size() * (Pass + 1), Total});
        Cuts = splitBlocks(Parsed, V, Window);
        if (Opts.Best || Pass + 1 == OptimalPasses) continue;
        const double Promised = static_cast<double>(pricedBits(Parsed, Ranges));
        if (std::abs(static_cast<double>(Cuts.Bits) - Promised) <= ConvergedShare * Promised) break;
      }
      return Out;
    };
    MatchCache Cache = findMatches(Data, MaxDistance, Opts, {0, Total});
    if (!mostlyLongRepeats(Cache, Data.size())) {
      std::tie(Tokens, Cut) = parsed(Cache, Opts);
    } else {
      // The thorough search's own chains mostly reach the rows above already, and a long match added at a
      // position is taken whole, passing over the matches after it: it keeps the smaller of the two parses. The
      // one without the added matches reports no progress, so the calls still only grow towards the total.
      std::optional<std::pair<std::vector<Token>, Split>> Plain;
      if (Opts.Best) {
        Options Quiet = Opts;
        Quiet.Progress = nullptr;
        Plain = parsed(Cache, Quiet);
      }
      addMatchesAt(Cache, Data, commonDistances(Cache, Data.size()));
      // The parse also weighs every length of every match, as the thorough one does everywhere.
      Options EveryLength = Opts;
      EveryLength.Best = true;
      std::tie(Tokens, Cut) = parsed(Cache, EveryLength);
      if (Plain && Plain->second.Bits < Cut.Bits) std::tie(Tokens, Cut) = std::move(*Plain);
    }
  }
  // Every block costs the decoder its table builds, so blocks are only cut where the joining above finds that a
  // cut pays; finer cuts that would save a few bits more slow decoding down far more.
  const std::vector<Block> &Blocks = Cut.Blocks;

  Stream S{{}, 0};
  if (!Blocks.empty()) {
    if (V == Variant::Uefi) {
      std::optional<UefiLayout> Layout = uefiLayout(Tokens, Blocks, Opts.Best);
      if (!Layout) throw CodecError("no UEFI block layout that the 5-bit reading rejects");
      S = writeStream(Tokens, Layout->Blocks, V, Opts.Best, Layout->FirstPosition);
    } else {
      S = writeStream(Tokens, Blocks, V, Opts.Best, std::nullopt);
    }
  }
  if (S.Bits.size() > UINT32_MAX - format::HeaderSize) throw CodecError("compressed stream exceeds 4 GiB");

  std::vector<uint8_t> Out;
  Out.reserve(format::HeaderSize + S.Bits.size());
  putHeader(Out, static_cast<uint32_t>(S.Bits.size()), static_cast<uint32_t>(Data.size()));
  Out.insert(Out.end(), S.Bits.begin(), S.Bits.end());

  if (Opts.Verify) {
    const std::vector<uint8_t> Back = decompress(Out);
    if (!std::equal(Back.begin(), Back.end(), Data.begin(), Data.end())) {
      throw CodecError("compressed stream does not decode back to the input");
    }
  }
  if (Opts.Progress) Opts.Progress(Total, Total);
  return Out;
}

}  // namespace codec
