#include "codec/Huffman.h"

#include <algorithm>
#include <cassert>

namespace codec {

namespace {

// One item of a package-merge list: a leaf (one symbol) or a package of two items of the previous list.
struct Item {
  uint64_t Weight;
  int32_t Leaf;   // symbol, or -1 for a package
  int32_t First;  // for a package: index of its first item in the previous list (the second follows it)
};

void countLeaves(const std::vector<std::vector<Item>> &Lists, size_t Level, size_t Index,
                 std::vector<uint8_t> &Lengths) {
  const Item &It = Lists[Level][Index];
  if (It.Leaf >= 0) {
    ++Lengths[static_cast<size_t>(It.Leaf)];
    return;
  }
  countLeaves(Lists, Level - 1, static_cast<size_t>(It.First), Lengths);
  countLeaves(Lists, Level - 1, static_cast<size_t>(It.First) + 1, Lengths);
}

}  // namespace

std::vector<uint8_t> limitedCodeLengths(std::span<const uint64_t> Frequencies, unsigned MaxLength) {
  std::vector<uint8_t> Lengths(Frequencies.size(), 0);
  std::vector<Item> Leaves;
  for (size_t S = 0; S < Frequencies.size(); ++S) {
    if (Frequencies[S] != 0) Leaves.push_back({Frequencies[S], static_cast<int32_t>(S), -1});
  }
  if (Leaves.size() < 2) return Lengths;
  assert(MaxLength < 32 && Leaves.size() <= (size_t{1} << MaxLength));
  std::stable_sort(Leaves.begin(), Leaves.end(), [](const Item &A, const Item &B) { return A.Weight < B.Weight; });

  // List of level k holds the leaves merged with the packages of list k-1; a leaf chosen from list k gets one
  // bit of length for every list it appears in down the chain.
  std::vector<std::vector<Item>> Lists;
  Lists.push_back(Leaves);
  for (unsigned Level = 1; Level < MaxLength; ++Level) {
    const std::vector<Item> &Previous = Lists.back();
    std::vector<Item> Packages;
    for (size_t I = 0; I + 1 < Previous.size(); I += 2) {
      Packages.push_back({Previous[I].Weight + Previous[I + 1].Weight, -1, static_cast<int32_t>(I)});
    }
    std::vector<Item> Merged;
    Merged.reserve(Leaves.size() + Packages.size());
    std::merge(Leaves.begin(), Leaves.end(), Packages.begin(), Packages.end(), std::back_inserter(Merged),
               [](const Item &A, const Item &B) { return A.Weight < B.Weight; });
    Lists.push_back(std::move(Merged));
  }
  const size_t Chosen = 2 * Leaves.size() - 2;
  for (size_t I = 0; I < Chosen; ++I) countLeaves(Lists, Lists.size() - 1, I, Lengths);
  return Lengths;
}

std::vector<uint16_t> canonicalCodes(std::span<const uint8_t> Lengths) {
  uint32_t Count[33] = {};
  for (uint8_t L : Lengths) ++Count[L];
  Count[0] = 0;
  uint32_t Next[33] = {};
  uint32_t Code = 0;
  for (unsigned L = 1; L <= 32; ++L) {
    Code = (Code + Count[L - 1]) << 1;
    Next[L] = Code;
  }
  std::vector<uint16_t> Codes(Lengths.size(), 0);
  for (size_t S = 0; S < Lengths.size(); ++S) {
    if (Lengths[S] != 0) Codes[S] = static_cast<uint16_t>(Next[Lengths[S]]++);
  }
  return Codes;
}

bool fillsCodeSpace(std::span<const uint8_t> Lengths) {
  uint64_t Sum = 0;
  for (uint8_t L : Lengths) {
    if (L > 16) return false;
    if (L != 0) Sum += uint64_t{1} << (16 - L);
  }
  return Sum == (uint64_t{1} << 16);
}

}  // namespace codec
