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

// Unlimited Huffman code lengths, in place, for weights sorted in increasing order (Moffat and Katajainen's
// in-place method): the first pass builds the tree as parent links, the second turns them into internal-node
// depths, the third hands out leaf depths. Afterwards A[i] is the length of the i-th weight.
void huffmanLengthsInPlace(std::vector<uint64_t> &A) {
  const size_t N = A.size();
  A[0] += A[1];
  size_t Root = 0, Leaf = 2;
  for (size_t Next = 1; Next < N - 1; ++Next) {
    if (Leaf >= N || A[Root] < A[Leaf]) {
      A[Next] = A[Root];
      A[Root++] = Next;
    } else {
      A[Next] = A[Leaf++];
    }
    if (Leaf >= N || (Root < Next && A[Root] < A[Leaf])) {
      A[Next] += A[Root];
      A[Root++] = Next;
    } else {
      A[Next] += A[Leaf++];
    }
  }
  A[N - 2] = 0;
  for (size_t Next = N - 2; Next-- > 0;) A[Next] = A[A[Next]] + 1;
  int64_t Available = 1, Used = 0, Depth = 0;
  int64_t RootIndex = static_cast<int64_t>(N) - 2, NextIndex = static_cast<int64_t>(N) - 1;
  while (Available > 0) {
    while (RootIndex >= 0 && A[static_cast<size_t>(RootIndex)] == static_cast<uint64_t>(Depth)) {
      ++Used;
      --RootIndex;
    }
    while (Available > Used) {
      A[static_cast<size_t>(NextIndex--)] = static_cast<uint64_t>(Depth);
      --Available;
    }
    Available = 2 * Used;
    ++Depth;
    Used = 0;
  }
}

}  // namespace

std::vector<uint8_t> limitedCodeLengths(std::span<const uint64_t> Frequencies, unsigned MaxLength) {
  std::vector<uint8_t> Lengths(Frequencies.size(), 0);
  // The used symbols in increasing weight, equal weights in symbol order, sorted as one key each: weight above
  // the symbol. Frequencies count symbols of an input of at most 4 GiB, far below the weight field's limit.
  constexpr unsigned SymbolBits = 16;
  assert(Frequencies.size() <= (size_t{1} << SymbolBits));
  std::vector<uint64_t> Keys;
  Keys.reserve(Frequencies.size());
  for (size_t S = 0; S < Frequencies.size(); ++S) {
    if (Frequencies[S] == 0) continue;
    assert(Frequencies[S] < (uint64_t{1} << (64 - SymbolBits)));
    Keys.push_back(Frequencies[S] << SymbolBits | S);
  }
  if (Keys.size() < 2) return Lengths;
  assert(MaxLength < 32 && Keys.size() <= (size_t{1} << MaxLength));
  std::sort(Keys.begin(), Keys.end());
  auto symbolOf = [](uint64_t Key) { return static_cast<size_t>(Key & ((uint64_t{1} << SymbolBits) - 1)); };

  // The plain Huffman code when it fits, which it nearly always does; package-merge only when it does not.
  std::vector<uint64_t> Plain(Keys.size());
  for (size_t I = 0; I < Keys.size(); ++I) Plain[I] = Keys[I] >> SymbolBits;
  huffmanLengthsInPlace(Plain);
  if (Plain.front() <= MaxLength) {
    for (size_t I = 0; I < Keys.size(); ++I) Lengths[symbolOf(Keys[I])] = static_cast<uint8_t>(Plain[I]);
    return Lengths;
  }

  std::vector<Item> Leaves;
  Leaves.reserve(Keys.size());
  for (uint64_t Key : Keys) Leaves.push_back({Key >> SymbolBits, static_cast<int32_t>(symbolOf(Key)), -1});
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
