#include "codec/Parse.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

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

// Threads for parts 1 to Count - 1 of a job, each running Run(T); part 0 is the caller's own. A part no thread
// could be started for is left to the caller (started() says which). Every thread is joined before this goes.
class PartThreads {
 public:
  template <typename Fn>
  PartThreads(unsigned Count, Fn &Run) {
    try {
      for (unsigned T = 1; T < Count; ++T) Workers_.emplace_back([&Run, T] { Run(T); });
    } catch (const std::system_error &) {
    }
  }
  PartThreads(const PartThreads &) = delete;
  PartThreads &operator=(const PartThreads &) = delete;
  ~PartThreads() {
    for (std::thread &W : Workers_)
      if (W.joinable()) W.join();
  }
  bool started(unsigned T) const { return T != 0 && T - 1 < Workers_.size(); }
  void join(unsigned T) { Workers_[T - 1].join(); }

 private:
  std::vector<std::thread> Workers_;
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

namespace {

// The matches one thread finds over [Begin, End): what MatchFinder::find gives at each position it looked at,
// in increasing position.
struct Scan {
  std::vector<uint32_t> At;     // positions looked at
  std::vector<uint32_t> Start;  // their matches: Matches[Start[i] .. Start[i + 1])
  std::vector<Match> Matches;
};

// Below this many bytes a part of the input is not worth a thread of its own: every thread first enters the
// input before its part into its own finder, a few nanoseconds a byte.
constexpr uint32_t MinScanBytes = 256 * 1024;
// Below this a whole input is searched by one thread: the parts' threads would cost about what they save.
constexpr uint32_t MinThreadedBytes = 1024 * 1024;
constexpr unsigned MaxScanThreads = 8;

MatchFinder finderFor(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts) {
  return MatchFinder(Data, MaxDistance, Opts.MaxChain, Opts.NiceLength,
                     Opts.Best ? BestShortChain : MatchFinder::DefaultShortChain,
                     Opts.Best ? std::min(MaxDistance, BestShortWindow) : MatchFinder::DefaultShortWindow,
                     Opts.Best ? BestFarChain : MatchFinder::DefaultFarChain);
}

// Symbol counts of the parse that takes the longest match at each position, else a literal, counted as the
// positions' matches are put into the cache.
class Greedy {
 public:
  Greedy(std::span<const uint8_t> Data, MatchCache &Cache) : Data(Data), Cache(Cache) {
    Cache.GreedyChar.assign(format::CharSymbols, 1);
    Cache.GreedyPosition.assign(format::PositionSlots, 1);
  }
  // The Count matches M at At, in increasing position.
  void at(uint32_t At, const Match *M, unsigned Count) {
    if (At != Next) return;
    if (Count != 0 && worthMatching(M[Count - 1])) {
      ++Cache.GreedyChar[M[Count - 1].Length + format::MatchSymbolBias];
      ++Cache.GreedyPosition[positionSymbol(M[Count - 1].Distance)];
      Next += M[Count - 1].Length;
    } else {
      ++Cache.GreedyChar[Data[At]];
      ++Next;
    }
  }

 private:
  std::span<const uint8_t> Data;
  MatchCache &Cache;
  uint32_t Next = 0;  // the next position that parse takes a token at
};

// How often a thread looks whether its work is still wanted.
constexpr uint32_t CancelCheckBytes = 4096;

// What find() gives at a position depends only on the positions entered before it, and every position is
// entered, looked at or not. So a thread that first enters the input before Begin sees at each position of its
// part the matches one finder over the whole input would. It looks at Begin, then at every position the
// tokens from there lead to: past the end of each match of NiceLength or more, else at the next byte.
// Finder has entered the input up to Begin, and enters it up to End. Stops early, with what it has, once
// Cancelled is set.
Scan scanPart(uint32_t Begin, uint32_t End, MatchFinder &Finder, unsigned Nice,
              const std::atomic<bool> &Cancelled) {
  Scan Part;
  Part.Matches.reserve(size_t{End - Begin} * 2 + 16);
  Match Found[format::MaxMatch];
  uint32_t Next = Begin;
  for (uint32_t Pos = Begin; Pos < End; ++Pos) {
    if (Pos % CancelCheckBytes == 0 && Cancelled.load(std::memory_order_relaxed)) break;
    if (Pos == Next) {
      const unsigned Count = Finder.find(Pos, Found);
      Part.At.push_back(Pos);
      Part.Start.push_back(static_cast<uint32_t>(Part.Matches.size()));
      Part.Matches.insert(Part.Matches.end(), Found, Found + Count);
      Next = Pos + (Count != 0 && Found[Count - 1].Length >= Nice ? Found[Count - 1].Length : 1);
    }
    Finder.insert(Pos);
  }
  Part.Start.push_back(static_cast<uint32_t>(Part.Matches.size()));
  return Part;
}

}  // namespace

MatchCache findMatches(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts,
                       PassProgress Pass) {
  // The search takes most of the time: on a large input the default mode runs it on several threads, each over
  // one part. The thorough one keeps every link of the input in each finder, and on pictures made of long
  // matches, where the tokens rarely meet the positions a thread began at, that costs more than it saves.
  const unsigned Parts = Opts.Best || Data.size() < MinThreadedBytes
                             ? 1
                             : std::clamp<unsigned>(std::min<uint64_t>(std::thread::hardware_concurrency(),
                                                                       Data.size() / MinScanBytes),
                                                    1, MaxScanThreads);
  return findMatches(Data, MaxDistance, Opts, Pass, Parts);
}

MatchCache findMatches(std::span<const uint8_t> Data, uint32_t MaxDistance, const Options &Opts, PassProgress Pass,
                       unsigned PartCount) {
  Reporter Report(Opts, Pass);
  const uint32_t Size = static_cast<uint32_t>(Data.size());
  MatchCache Cache;
  Cache.Nice = std::clamp(Opts.NiceLength, format::MinMatch, format::MaxMatch);

  // Every part has at least a byte; the parts are joined into the same matches one thread would find.
  const unsigned Threads = std::clamp<unsigned>(PartCount, 1, std::max(Size, 1U));
  if (Threads == 1) {
    Cache.Start.assign(size_t{Size} + 1, 0);
    Cache.Matches.reserve(Data.size() * 2 + 16);
    Greedy Count(Data, Cache);
    MatchFinder Finder = finderFor(Data, MaxDistance, Opts);
    Match Found[format::MaxMatch];
    for (uint32_t Pos = 0; Pos < Size;) {
      Report.at(Pos);
      const unsigned N = Finder.find(Pos, Found);
      Finder.insert(Pos);
      Cache.Start[Pos] = static_cast<uint32_t>(Cache.Matches.size());
      Cache.Matches.insert(Cache.Matches.end(), Found, Found + N);
      Count.at(Pos, Found, N);
      const uint32_t End = N != 0 && Found[N - 1].Length >= Cache.Nice ? Pos + Found[N - 1].Length : Pos + 1;
      for (uint32_t I = Pos + 1; I < End; ++I) {
        Finder.insert(I);
        Cache.Start[I] = static_cast<uint32_t>(Cache.Matches.size());
        Count.at(I, nullptr, 0);
      }
      Pos = End;
    }
    Cache.Start[Size] = static_cast<uint32_t>(Cache.Matches.size());
    return Cache;
  }
  std::vector<uint32_t> Bounds(Threads + 1);
  for (unsigned T = 0; T <= Threads; ++T) Bounds[T] = static_cast<uint32_t>(uint64_t{Size} * T / Threads);
  // The first part is scanned here, and its finder then goes on where the tokens meet positions a later part's
  // thread did not look at (below).
  MatchFinder Own = finderFor(Data, MaxDistance, Opts);
  std::vector<Scan> Parts(Threads);
  std::vector<std::exception_ptr> Failed(Threads);
  std::vector<std::atomic<bool>> Done(Threads);       // the part's thread has ended
  std::vector<std::atomic<bool>> Cancelled(Threads);  // its part is looked at here instead
  auto run = [&](unsigned T) {
    try {
      if (T == 0) {
        Parts[T] = scanPart(0, Bounds[1], Own, Cache.Nice, Cancelled[0]);
      } else {
        MatchFinder Finder = finderFor(Data, MaxDistance, Opts);
        // Positions more than the window back are never a candidate from the part: the finder turns them away
        // by distance, so a finder that never saw them finds the same. The UEFI window is 16 KiB; Tiano's
        // reaches the start of any input.
        const uint64_t Reach = uint64_t{MaxDistance} + 1;
        const uint32_t First = Bounds[T] > Reach ? static_cast<uint32_t>(Bounds[T] - Reach) : 0;
        for (uint32_t Pos = First; Pos < Bounds[T] && !Cancelled[T].load(std::memory_order_relaxed); ++Pos) {
          Finder.insert(Pos);
        }
        Parts[T] = scanPart(Bounds[T], Bounds[T + 1], Finder, Cache.Nice, Cancelled[T]);
      }
    } catch (...) {
      Failed[T] = std::current_exception();
    }
    Done[T].store(true, std::memory_order_release);
  };
  // A part no thread could be started for is scanned here when its turn comes.
  PartThreads Workers(Threads, run);
  // In one part the finder below looks at every position itself.
  if (Threads != 1) run(0);

  Cache.Start.assign(size_t{Size} + 1, 0);
  // Pictures with many short matches have two or so a position; growing the list past that copies it, and
  // pages not touched cost nothing.
  Cache.Matches.reserve(Data.size() * 2 + 16);
  Greedy Counted(Data, Cache);
  // A match of NiceLength or more that runs into the next part skips the position that part began at, and the
  // tokens may then meet positions its thread did not look at: those are looked at here, by the first part's
  // finder entering the input up to them, until the tokens meet the thread's positions again.
  uint32_t OwnEntered = Threads != 1 ? Bounds[1] : 0;
  Match OwnFound[format::MaxMatch];
  uint32_t Pos = 0;
  // Each part is joined on as soon as its thread is done, while the later ones still run. In a picture made of
  // long matches the tokens rarely meet the positions a thread began at: once they have not met them in one
  // part, a later part whose thread is still at work is looked at here rather than waited for.
  bool OwnFinding = Threads == 1;  // the last position was looked at here
  const Scan Empty;
  for (unsigned T = 0; T < Threads; ++T) {
    bool Use = T == 0 || !OwnFinding || Done[T].load(std::memory_order_acquire);
    if (Workers.started(T)) {
      if (!Use) Cancelled[T].store(true, std::memory_order_relaxed);
      Workers.join(T);
    } else if (T != 0 && Use) {
      run(T);
    }
    if (Use && Failed[T]) std::rethrow_exception(Failed[T]);
    const Scan &Part = Use ? Parts[T] : Empty;
    size_t Index = 0;  // in Part.At
    while (Pos < Bounds[T + 1]) {
      Report.at(Pos);
      while (Index < Part.At.size() && Part.At[Index] < Pos) ++Index;
      const Match *Found;
      unsigned Count;
      OwnFinding = Index == Part.At.size() || Part.At[Index] != Pos;
      if (!OwnFinding) {
        Found = Part.Matches.data() + Part.Start[Index];
        Count = Part.Start[Index + 1] - Part.Start[Index];
      } else {
        for (; OwnEntered < Pos; ++OwnEntered) Own.insert(OwnEntered);
        Found = OwnFound;
        Count = Own.find(Pos, OwnFound);
      }
      Cache.Start[Pos] = static_cast<uint32_t>(Cache.Matches.size());
      Cache.Matches.insert(Cache.Matches.end(), Found, Found + Count);
      Counted.at(Pos, Found, Count);
      if (Count != 0 && Found[Count - 1].Length >= Cache.Nice) {
        const uint32_t End = Pos + Found[Count - 1].Length;
        for (uint32_t I = Pos + 1; I < End; ++I) {
          Cache.Start[I] = static_cast<uint32_t>(Cache.Matches.size());
          Counted.at(I, nullptr, 0);
        }
        Pos = End;
        continue;
      }
      ++Pos;
    }
    Parts[T] = Scan{};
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

namespace {

// The cheapest path over [Begin, End), from a token boundary at Begin to one at End: no token runs past End.
// InPart: [Begin, End) is a part of the input, and matches are cut short at its end; else it is the whole.
template <bool InPart>
std::vector<Token> parseRange(std::span<const uint8_t> Data, const MatchCache &Cache,
                              std::span<const PricedRange> Ranges, bool Sparse, uint32_t PartBegin, uint32_t End,
                              Reporter *Report) {
  const uint32_t Begin = InPart ? PartBegin : 0;
  constexpr uint32_t Unreached = std::numeric_limits<uint32_t>::max();
  // Path[i]: the cheapest bits to produce the bytes from Begin to Begin + i, and the length of the token that
  // ends there on that path (1 for a literal). Its distance is the one of the cached match at i - Length that
  // covers Length: one array a position, which the relaxations below touch together.
  struct Node {
    uint32_t Cost;
    uint32_t Length;
  };
  std::vector<Node> Path(size_t{End - Begin} + 1, Node{Unreached, 1});
  Path[0].Cost = 0;

  auto relax = [&](uint32_t To, uint32_t Bits, uint32_t Length) {
    if (Bits < Path[To - Begin].Cost) Path[To - Begin] = {Bits, Length};
  };

  uint32_t Pos = Begin;
  size_t Range = 0;
  while (Pos < End) {
    if (Report != nullptr) Report->at(Pos);
    // A token is priced by the range it starts in.
    while (Range + 1 < Ranges.size() && Ranges[Range + 1].Begin <= Pos) ++Range;
    const SymbolPrices &Prices = Ranges[Range].Prices;
    const uint32_t Here = Path[Pos - Begin].Cost;
    const Match *Found = Cache.Matches.data() + Cache.Start[Pos];
    const unsigned Count = Cache.Start[Pos + 1] - Cache.Start[Pos];
    const uint32_t Room = InPart ? End - Pos : UINT32_MAX;
    relax(Pos + 1, Here + Prices.Char[Data[Pos]], 1);
    if (Count != 0 && Found[Count - 1].Length >= Cache.Nice && Found[Count - 1].Length <= Room) {
      // A long match is taken whole: the positions inside it have no matches of their own.
      const Match &Long = Found[Count - 1];
      relax(Pos + Long.Length,
            Here + Prices.Char[Long.Length + format::MatchSymbolBias] +
                Prices.Position[positionSymbol(Long.Distance)],
            Long.Length);
      Pos += Long.Length;
      continue;
    }
    Node *From = Path.data() + (Pos - Begin);
    const uint32_t *LengthPrice = Prices.Char + format::MatchSymbolBias;
    auto relaxLength = [&](uint32_t Length, uint32_t Bits) {
      Bits += LengthPrice[Length];
      if (Bits < From[Length].Cost) From[Length] = {Bits, Length};
    };
    uint32_t Shorter = format::MinMatch - 1;
    for (unsigned K = 0; K < Count && Shorter < Room; ++K) {
      const Match &M = Found[K];
      // Cut short where the range ends; the match's own shorter lengths copy from the same place.
      const uint32_t Longest = std::min(M.Length, Room);
      const uint32_t Distance = Here + Prices.Position[positionSymbol(M.Distance)];
      // Between a match's shortest and longest few lengths the default mode relaxes every SparseStride-th only:
      // every length up to Head, then every SparseStride-th below Tail, then every one again.
      const uint32_t Head = Sparse ? std::min(Shorter + SparseHead, Longest + 1) : Longest + 1;
      const uint32_t Tail = Longest > SparseTail ? Longest - SparseTail : 0;
      uint32_t Length = Shorter + 1;
      for (; Length < Head; ++Length) relaxLength(Length, Distance);
      for (; Length < Tail; Length += SparseStride) relaxLength(Length, Distance);
      for (; Length <= Longest; ++Length) relaxLength(Length, Distance);
      Shorter = Longest;
    }
    ++Pos;
  }

  std::vector<Token> Tokens;
  for (uint32_t At = End; At != Begin;) {
    const uint32_t Length = Path[At - Begin].Length;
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

// The default mode parses a large input in parts of about this size at once, each from a token boundary at its
// start to one at its end; forcing those few boundaries costs a few bits each.
constexpr uint32_t MinParseBytes = 512 * 1024;
constexpr unsigned MaxParseParts = 8;

}  // namespace

std::vector<Token> optimalParse(std::span<const uint8_t> Data, const MatchCache &Cache,
                                std::span<const PricedRange> Ranges, const Options &Opts, PassProgress Pass) {
  Reporter Report(Opts, Pass);
  const uint32_t Size = static_cast<uint32_t>(Data.size());
  // The number of parts follows from the size alone, so the stream does not depend on the machine.
  const unsigned Parts = Opts.Best || Data.size() < MinThreadedBytes
                             ? 1
                             : std::clamp<unsigned>(Size / MinParseBytes, 1, MaxParseParts);
  if (Parts == 1) return parseRange<false>(Data, Cache, Ranges, !Opts.Best, 0, Size, &Report);

  // A part begins where the search looked for matches and found some: inside a long match the positions have
  // none, and a part that began there would start with literals.
  std::vector<uint32_t> Bounds(Parts + 1, Size);
  Bounds[0] = 0;
  for (unsigned T = 1; T < Parts; ++T) {
    uint32_t At = static_cast<uint32_t>(uint64_t{Size} * T / Parts);
    const uint32_t Stop = static_cast<uint32_t>(uint64_t{Size} * (T + 1) / Parts);
    while (At < Stop && Cache.Start[At] == Cache.Start[At + 1]) ++At;
    Bounds[T] = std::max(At, Bounds[T - 1]);
  }
  std::vector<std::vector<Token>> Pieces(Parts);
  std::vector<std::exception_ptr> Failed(Parts);
  auto run = [&](unsigned T) {
    try {
      // Each part starts at the price range it begins in.
      size_t First = 0;
      while (First + 1 < Ranges.size() && Ranges[First + 1].Begin <= Bounds[T]) ++First;
      Pieces[T] = parseRange<true>(Data, Cache, Ranges.subspan(First), true, Bounds[T], Bounds[T + 1], nullptr);
    } catch (...) {
      Failed[T] = std::current_exception();
    }
  };
  PartThreads Workers(Parts, run);
  run(0);
  std::vector<Token> Tokens;
  for (unsigned T = 0; T < Parts; ++T) {
    if (Workers.started(T)) {
      Workers.join(T);
    } else if (T != 0) {
      run(T);
    }
    if (Failed[T]) std::rethrow_exception(Failed[T]);
    // Progress as the parts are done, a step at a time.
    for (uint64_t At = Bounds[T]; At < Bounds[T + 1]; At += ProgressStep) Report.at(static_cast<uint32_t>(At));
    Tokens.insert(Tokens.end(), Pieces[T].begin(), Pieces[T].end());
    Pieces[T] = {};
  }
  return Tokens;
}

}  // namespace codec
