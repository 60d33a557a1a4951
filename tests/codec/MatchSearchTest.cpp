#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/Format.h"
#include "codec/MatchFinder.h"
#include "codec/Parse.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec::Match;
using codec::MatchFinder;
using codec::Variant;

Bytes noise(size_t N, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  Bytes B(N);
  for (uint8_t &X : B) X = static_cast<uint8_t>(Rng());
  return B;
}

void put(Bytes &B, size_t At, const std::string &Text) { std::memcpy(B.data() + At, Text.data(), Text.size()); }

struct SearchInput {
  std::string Name;
  Bytes Data;
};

// Inputs where the cuts between the parts land in the middle of things: runs whose matches of 256 bytes step over
// a cut, short periods, repeats from beyond the cached window, and the short matches of a gradient.
std::vector<SearchInput> searchInputs() {
  std::vector<SearchInput> Inputs;
  {
    std::mt19937 Rng(11);
    Bytes B;
    while (B.size() < 400 * 1000) {
      const unsigned Period = 1 + Rng() % 8;
      Bytes Pattern;
      for (unsigned I = 0; I < Period; ++I) Pattern.push_back(static_cast<uint8_t>(Rng() % 5));
      const size_t Length = 200 + Rng() % 5000;
      for (size_t I = 0; I < Length; ++I) B.push_back(Pattern[I % Period]);
      for (unsigned I = Rng() % 3; I != 0; --I) B.push_back(static_cast<uint8_t>(Rng()));
    }
    Inputs.push_back({"broken runs of periods 1 to 8", B});
  }
  {
    Bytes B(300 * 1000, 0x5A);
    Bytes Tail = noise(4000, 12);
    B.insert(B.end(), Tail.begin(), Tail.end());
    Inputs.push_back({"one run over every cut", B});
  }
  {
    Bytes B = noise(700 * 1000, 13);
    // Blocks repeated from 300,000 bytes back (past the cached window), 200,000 and 60,000.
    for (size_t At = 310 * 1000; At + 3000 < B.size(); At += 37 * 1000) {
      const size_t Back = At % 3 == 0 ? 300 * 1000 : At % 3 == 1 ? 200 * 1000 : 60 * 1000;
      std::memcpy(B.data() + At, B.data() + At - Back, 3000);
    }
    Inputs.push_back({"noise with far repeats", B});
  }
  {
    Bytes B;
    for (unsigned Y = 0; Y < 240; ++Y) {
      for (unsigned X = 0; X < 640; ++X) {
        B.push_back(static_cast<uint8_t>((X + Y) * 255 / 879));
        B.push_back(static_cast<uint8_t>(Y * 255 / 239));
        B.push_back(static_cast<uint8_t>(128 + X * 127 / 639));
      }
    }
    Inputs.push_back({"diagonal gradient", B});
  }
  return Inputs;
}

void expectSameCache(const codec::MatchCache &Want, const codec::MatchCache &Got) {
  ASSERT_EQ(Want.Start, Got.Start) << "positions looked at, or their match counts";
  ASSERT_EQ(Want.Matches.size(), Got.Matches.size());
  for (size_t I = 0; I < Want.Matches.size(); ++I) {
    ASSERT_EQ(Want.Matches[I].Length, Got.Matches[I].Length) << "match " << I;
    ASSERT_EQ(Want.Matches[I].Distance, Got.Matches[I].Distance) << "match " << I;
  }
  EXPECT_EQ(Want.GreedyChar, Got.GreedyChar);
  EXPECT_EQ(Want.GreedyPosition, Got.GreedyPosition);
}

// One finder over the whole input, position after position: a position inside a match of NiceLength or more is
// entered but not looked at.
codec::MatchCache oneFinder(const Bytes &Data, uint32_t MaxDistance, const codec::Options &Opts) {
  codec::MatchCache Cache;
  Cache.Nice = Opts.NiceLength;
  Cache.Start.assign(Data.size() + 1, 0);
  MatchFinder Finder(Data, MaxDistance, Opts.MaxChain, Opts.NiceLength);
  Match Found[codec::format::MaxMatch];
  const uint32_t Size = static_cast<uint32_t>(Data.size());
  for (uint32_t Pos = 0; Pos < Size;) {
    const unsigned Count = Finder.find(Pos, Found);
    Finder.insert(Pos);
    Cache.Start[Pos] = static_cast<uint32_t>(Cache.Matches.size());
    Cache.Matches.insert(Cache.Matches.end(), Found, Found + Count);
    const uint32_t End =
        Count != 0 && Found[Count - 1].Length >= Opts.NiceLength ? Pos + Found[Count - 1].Length : Pos + 1;
    for (uint32_t I = Pos + 1; I < End; ++I) {
      Finder.insert(I);
      Cache.Start[I] = static_cast<uint32_t>(Cache.Matches.size());
    }
    Pos = End;
  }
  Cache.Start[Size] = static_cast<uint32_t>(Cache.Matches.size());
  return Cache;
}

TEST(CodecMatchSearch, AnyNumberOfPartsFindsWhatOneFinderFinds) {
  for (const SearchInput &In : searchInputs()) {
    for (Variant V : {Variant::Tiano, Variant::Uefi}) {
      const uint32_t MaxDistance = codec::format::maxDistance(V);
      for (bool Best : {false, true}) {
        codec::Options Opts;
        Opts.Best = Best;
        if (Best) Opts.MaxChain = 4096;
        const codec::MatchCache Whole = codec::findMatches(In.Data, MaxDistance, Opts, {}, 1);
        if (!Best) {
          SCOPED_TRACE(In.Name + (V == Variant::Tiano ? " / Tiano" : " / UEFI") + " / one part against a finder");
          codec::MatchCache Plain = oneFinder(In.Data, MaxDistance, Opts);
          Plain.GreedyChar = Whole.GreedyChar;
          Plain.GreedyPosition = Whole.GreedyPosition;
          expectSameCache(Plain, Whole);
        }
        for (unsigned Parts : {2U, 3U, 7U}) {
          SCOPED_TRACE(In.Name + (V == Variant::Tiano ? " / Tiano" : " / UEFI") + (Best ? " / best" : "") + " / " +
                       std::to_string(Parts) + " parts");
          expectSameCache(Whole, codec::findMatches(In.Data, MaxDistance, Opts, {}, Parts));
        }
      }
    }
  }
}

// A longer match lies at the far end of a window, behind nearer candidates that match one byte less: the walk
// has to follow their links to reach it, so those links must still be held when the window is full.
struct EdgeCase {
  const char *Name;
  uint32_t MaxDistance;
  std::vector<uint32_t> Nearer;  // distances of the candidates one byte shorter, nearest first
  uint32_t Far;                  // distance of the longer one
  unsigned Length;               // its length
  bool Found;                    // whether it is within reach; if not, the nearest shorter one is the longest
};

TEST(CodecMatchSearch, TheLongerMatchAtTheWindowsEdgeIsFoundAndNotBeyond) {
  const uint32_t Tiano = codec::format::maxDistance(Variant::Tiano);
  const uint32_t Uefi = codec::format::maxDistance(Variant::Uefi);
  const std::vector<EdgeCase> Cases = {
      // 3-byte candidates are walked over the last 65,536 bytes.
      {"5 bytes behind 4-byte ones, short window", Tiano, {20000, 65000, 65400}, 65530, 5, true},
      {"5 bytes just past the short window", Tiano, {20000, 65000}, 65540, 5, false},
      // Candidates of six bytes or more are walked over the last 262,144 bytes.
      {"8 bytes behind 7-byte ones, cached window", Tiano, {100000, 261000, 262000}, 262140, 8, true},
      {"5 bytes behind 4-byte ones, UEFI window", Uefi, {5000, 16000, 16200}, 16383, 5, true},
      {"8 bytes behind 7-byte ones, UEFI window", Uefi, {5000, 16000, 16200}, 16383, 8, true},
      {"8 bytes just past the UEFI window", Uefi, {5000, 16000}, 16384, 8, false},
  };
  for (const EdgeCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Deep enough into the input that the links are held in rings smaller than it.
    const uint32_t Pos = C.Far + 1200 * 1000;
    Bytes Data = noise(Pos + 100, 21);
    const std::string Key = "QWERTYUIOP";
    // The query and the longer candidate agree on Length bytes, the nearer ones on Length - 1.
    put(Data, Pos, Key.substr(0, C.Length) + "!");
    put(Data, Pos - C.Far - 1, Key.substr(0, C.Length) + "?");
    for (uint32_t D : C.Nearer) put(Data, Pos - D - 1, Key.substr(0, C.Length - 1) + "#");
    MatchFinder Finder(Data, C.MaxDistance, 128, 256);
    for (uint32_t I = 0; I < Pos; ++I) Finder.insert(I);
    Match Found[codec::format::MaxMatch];
    const unsigned Count = Finder.find(Pos, Found);
    for (unsigned I = 0; I < Count; ++I) {
      ASSERT_LE(Found[I].Distance, C.MaxDistance);
      ASSERT_EQ(std::memcmp(Data.data() + Pos, Data.data() + Pos - Found[I].Distance - 1, Found[I].Length), 0)
          << "a reported match that does not match";
    }
    ASSERT_NE(Count, 0U);
    const Match &Longest = Found[Count - 1];
    EXPECT_EQ(Longest.Length, C.Found ? C.Length : C.Length - 1);
    EXPECT_EQ(Longest.Distance, C.Found ? C.Far : C.Nearer.front());
  }
}

}  // namespace
