#include "codec/Parse.h"

#include <algorithm>
#include <limits>

#include "codec/Huffman.h"
#include "codec/MatchFinder.h"

namespace codec {

namespace {

// A 3-byte match this far back costs more than three literals in practice.
constexpr uint32_t ShortMatchMaxDistance = 8191;

// The thorough search walks the 3-byte chains this far, over this much of the window: it finds the 4- and 5-byte
// matches behind the nearest one that noisy pictures live on. Each step there is a cache miss; a megabyte is
// about 180 rows of a 1920-pixel logo, and a whole 1920x1080 window would take ten times as long for half a
// percent.
constexpr unsigned BestShortChain = 64;
constexpr uint32_t BestShortWindow = 1024 * 1024;
constexpr unsigned BestFarChain = 2;

// The default parse relaxes the first SparseHead and the last SparseTail lengths of a match and every
// SparseStride-th between: a tenth of the time on logos with long matches, for half a percent or so.
constexpr uint32_t SparseHead = 16;
constexpr uint32_t SparseTail = 8;
constexpr uint32_t SparseStride = 4;

bool worthMatching(const Match &M) { return M.Length > format::MinMatch || M.Distance <= ShortMatchMaxDistance; }

// Calls Options::Progress once Pos has passed the next step; one comparison per token otherwise.
class Reporter {
 public:
  Reporter(const Options &Opts, PassProgress Pass)
      : Fn(Opts.Progress ? &Opts.Progress : nullptr), Pass(Pass), Next(Fn ? ProgressStep : UINT64_MAX) {}
  void at(uint32_t Pos) {
    if (Pos < Next) return;
    (*Fn)(Pass.Base + Pos, Pass.Total);
    Next = uint64_t{Pos} + ProgressStep;
  }

 private:
  const std::function<void(uint64_t, uint64_t)> *Fn;
  PassProgress Pass;
  uint64_t Next;
};

}  // namespace

std::vector<Token> lazyParse(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts,
                             PassProgress Pass) {
  Reporter Report(Opts, Pass);
  std::vector<Token> Tokens;
  Tokens.reserve(Data.size() / 4 + 16);
  MatchFinder Finder(Data, MaxDistance, Opts.MaxChain, Opts.NiceLength);
  Match Found[format::MaxMatch];
  const uint32_t Size = static_cast<uint32_t>(Data.size());

  auto bestAt = [&](uint32_t Pos) -> Match {
    unsigned Count = Finder.find(Pos, Found);
    if (Count == 0 || !worthMatching(Found[Count - 1])) return {0, 0};
    return Found[Count - 1];
  };

  uint32_t Pos = 0;
  Match Current = Size != 0 ? bestAt(0) : Match{0, 0};
  while (Pos < Size) {
    Report.at(Pos);
    Finder.insert(Pos);
    if (Current.Length == 0) {
      Tokens.push_back(Token::literal(Data[Pos]));
      ++Pos;
      if (Pos < Size) Current = bestAt(Pos);
      continue;
    }
    if (Current.Length < Opts.NiceLength && Pos + 1 < Size) {
      Match Next = bestAt(Pos + 1);
      if (Next.Length > Current.Length) {
        Tokens.push_back(Token::literal(Data[Pos]));
        ++Pos;
        Current = Next;
        continue;
      }
    }
    Tokens.push_back(Token::match(Current.Length, Current.Distance));
    for (uint32_t I = Pos + 1; I < Pos + Current.Length; ++I) Finder.insert(I);
    Pos += Current.Length;
    Current = Pos < Size ? bestAt(Pos) : Match{0, 0};
  }
  return Tokens;
}

namespace {

// Prices from symbol counts, each count one more than the symbol's uses: that keeps the price of an unused symbol
// finite and above the used ones.
SymbolPrices pricesFrom(std::span<const uint64_t> CharFrequency, std::span<const uint64_t> PositionFrequency) {
  std::vector<uint8_t> CharLengths = limitedCodeLengths(CharFrequency, format::MaxCodeLength);
  std::vector<uint8_t> PositionLengths = limitedCodeLengths(PositionFrequency, format::MaxCodeLength);
  SymbolPrices Prices;
  for (unsigned S = 0; S < format::CharSymbols; ++S) Prices.Char[S] = CharLengths[S];
  for (unsigned P = 0; P < format::PositionSlots; ++P)
    Prices.Position[P] = PositionLengths[P] + positionExtraBits(P);
  return Prices;
}

}  // namespace

SymbolPrices pricesOf(std::span<const Token> Tokens) {
  std::vector<uint64_t> CharFrequency(format::CharSymbols, 1);
  std::vector<uint64_t> PositionFrequency(format::PositionSlots, 1);
  for (const Token &T : Tokens) {
    ++CharFrequency[T.charSymbol()];
    if (T.isMatch()) ++PositionFrequency[positionSymbol(T.Distance)];
  }
  return pricesFrom(CharFrequency, PositionFrequency);
}

MatchCache findMatches(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts,
                       PassProgress Pass) {
  Reporter Report(Opts, Pass);
  const uint32_t Size = static_cast<uint32_t>(Data.size());
  MatchCache Cache;
  Cache.Nice = std::clamp(Opts.NiceLength, format::MinMatch, format::MaxMatch);
  Cache.Start.assign(size_t{Size} + 1, 0);
  // Pictures with many short matches have two or so a position; growing the list past that copies it, and
  // pages not touched cost nothing.
  Cache.Matches.reserve(Data.size() * 2 + 16);
  Cache.GreedyChar.assign(format::CharSymbols, 1);
  Cache.GreedyPosition.assign(format::PositionSlots, 1);
  uint32_t GreedyAt = 0;  // the next position the longest-match parse takes a token at
  auto greedy = [&](uint32_t At, const Match *M, unsigned Count) {
    if (At != GreedyAt) return;
    if (Count != 0 && worthMatching(M[Count - 1])) {
      ++Cache.GreedyChar[M[Count - 1].Length + format::MatchSymbolBias];
      ++Cache.GreedyPosition[positionSymbol(M[Count - 1].Distance)];
      GreedyAt += M[Count - 1].Length;
    } else {
      ++Cache.GreedyChar[Data[At]];
      ++GreedyAt;
    }
  };
  MatchFinder Finder(Data, MaxDistance, Opts.MaxChain, Opts.NiceLength,
                     Opts.Best ? BestShortChain : MatchFinder::DefaultShortChain,
                     Opts.Best ? std::min(MaxDistance, BestShortWindow) : MatchFinder::DefaultShortWindow,
                     Opts.Best ? BestFarChain : MatchFinder::DefaultFarChain);
  Match Found[format::MaxMatch];
  uint32_t Pos = 0;
  while (Pos < Size) {
    Report.at(Pos);
    const unsigned Count = Finder.find(Pos, Found);
    Finder.insert(Pos);
    Cache.Start[Pos] = static_cast<uint32_t>(Cache.Matches.size());
    Cache.Matches.insert(Cache.Matches.end(), Found, Found + Count);
    greedy(Pos, Found, Count);
    if (Count != 0 && Found[Count - 1].Length >= Cache.Nice) {
      const uint32_t End = Pos + Found[Count - 1].Length;
      for (uint32_t I = Pos + 1; I < End; ++I) {
        Finder.insert(I);
        Cache.Start[I] = static_cast<uint32_t>(Cache.Matches.size());
        greedy(I, nullptr, 0);
      }
      Pos = End;
      continue;
    }
    ++Pos;
  }
  Cache.Start[Size] = static_cast<uint32_t>(Cache.Matches.size());
  return Cache;
}

SymbolPrices greedyPrices(const MatchCache &Cache) { return pricesFrom(Cache.GreedyChar, Cache.GreedyPosition); }

std::vector<Token> optimalParse(std::span<const uint8_t> Data, const MatchCache &Cache, const SymbolPrices &Prices,
                                const Options &Opts, PassProgress Pass) {
  const PricedRange Whole{0, Prices};
  return optimalParse(Data, Cache, std::span(&Whole, 1), Opts, Pass);
}

std::vector<Token> optimalParse(std::span<const uint8_t> Data, const MatchCache &Cache,
                                std::span<const PricedRange> Ranges, const Options &Opts, PassProgress Pass) {
  Reporter Report(Opts, Pass);
  const uint32_t Size = static_cast<uint32_t>(Data.size());
  constexpr uint32_t Unreached = std::numeric_limits<uint32_t>::max();
  // Path[i]: the cheapest bits to produce the first i bytes, and the length of the token that ends there on that
  // path (1 for a literal). Its distance is the one of the cached match at i - Length that covers Length: one
  // array a position, which the relaxations below touch together.
  struct Node {
    uint32_t Cost;
    uint32_t Length;
  };
  std::vector<Node> Path(size_t{Size} + 1, Node{Unreached, 1});
  Path[0].Cost = 0;

  auto relax = [&](uint32_t To, uint32_t Bits, uint32_t Length) {
    if (Bits < Path[To].Cost) Path[To] = {Bits, Length};
  };

  const bool Sparse = !Opts.Best;
  uint32_t Pos = 0;
  size_t Range = 0;
  while (Pos < Size) {
    Report.at(Pos);
    // A token is priced by the range it starts in.
    while (Range + 1 < Ranges.size() && Ranges[Range + 1].Begin <= Pos) ++Range;
    const SymbolPrices &Prices = Ranges[Range].Prices;
    const uint32_t Here = Path[Pos].Cost;
    const Match *Found = Cache.Matches.data() + Cache.Start[Pos];
    const unsigned Count = Cache.Start[Pos + 1] - Cache.Start[Pos];
    relax(Pos + 1, Here + Prices.Char[Data[Pos]], 1);
    if (Count != 0 && Found[Count - 1].Length >= Cache.Nice) {
      // A long match is taken whole: the positions inside it have no matches of their own.
      const Match &Long = Found[Count - 1];
      relax(Pos + Long.Length,
            Here + Prices.Char[Long.Length + format::MatchSymbolBias] +
                Prices.Position[positionSymbol(Long.Distance)],
            Long.Length);
      Pos += Long.Length;
      continue;
    }
    Node *From = Path.data() + Pos;
    const uint32_t *LengthPrice = Prices.Char + format::MatchSymbolBias;
    auto relaxLength = [&](uint32_t Length, uint32_t Bits) {
      Bits += LengthPrice[Length];
      if (Bits < From[Length].Cost) From[Length] = {Bits, Length};
    };
    uint32_t Shorter = format::MinMatch - 1;
    for (unsigned K = 0; K < Count; ++K) {
      const Match &M = Found[K];
      const uint32_t Distance = Here + Prices.Position[positionSymbol(M.Distance)];
      // Between a match's shortest and longest few lengths the default mode relaxes every SparseStride-th only:
      // every length up to Head, then every SparseStride-th below Tail, then every one again.
      const uint32_t Head = Sparse ? std::min(Shorter + SparseHead, M.Length + 1) : M.Length + 1;
      const uint32_t Tail = M.Length > SparseTail ? M.Length - SparseTail : 0;
      uint32_t Length = Shorter + 1;
      for (; Length < Head; ++Length) relaxLength(Length, Distance);
      for (; Length < Tail; Length += SparseStride) relaxLength(Length, Distance);
      for (; Length <= M.Length; ++Length) relaxLength(Length, Distance);
      Shorter = M.Length;
    }
    ++Pos;
  }

  std::vector<Token> Tokens;
  for (uint32_t At = Size; At != 0;) {
    const uint32_t Length = Path[At].Length;
    At -= Length;
    if (Length == 1) {
      Tokens.push_back(Token::literal(Data[At]));
      continue;
    }
    // Each cached match stands for the lengths above the one before it.
    const Match *M = Cache.Matches.data() + Cache.Start[At];
    while (M->Length < Length) ++M;
    Tokens.push_back(Token::match(Length, M->Distance));
  }
  std::reverse(Tokens.begin(), Tokens.end());
  return Tokens;
}

}  // namespace codec
