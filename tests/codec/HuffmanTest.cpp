#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "codec/Huffman.h"

namespace {

uint64_t weightedLength(const std::vector<uint64_t> &F, const std::vector<uint8_t> &L) {
  uint64_t Sum = 0;
  for (size_t I = 0; I < F.size(); ++I) Sum += F[I] * L[I];
  return Sum;
}

// Fibonacci frequencies give the deepest unlimited Huffman tree there is: n symbols, depth n - 1.
std::vector<uint64_t> fibonacci(size_t N) {
  std::vector<uint64_t> F(N);
  F[0] = F[1] = 1;
  for (size_t I = 2; I < N; ++I) F[I] = F[I - 1] + F[I - 2];
  return F;
}

TEST(CodecHuffman, FibonacciFrequenciesStayWithinSixteenBitsAndFillTheCodeSpace) {
  for (size_t N : {18, 30, 40}) {
    const std::vector<uint64_t> F = fibonacci(N);
    const std::vector<uint8_t> L = codec::limitedCodeLengths(F, 16);
    for (size_t I = 0; I < N; ++I) {
      EXPECT_GE(L[I], 1) << "symbol " << I;
      EXPECT_LE(L[I], 16) << "symbol " << I;
      if (I > 0) {
        EXPECT_LE(L[I], L[I - 1]) << "a more frequent symbol got a longer code";
      }
    }
    EXPECT_TRUE(codec::fillsCodeSpace(L)) << N << " symbols";
  }
  // Below the limit the code is the unlimited Huffman code: depth n - 1 and the known weighted length.
  const std::vector<uint64_t> F = fibonacci(12);
  const std::vector<uint8_t> L = codec::limitedCodeLengths(F, 16);
  EXPECT_EQ(L[0], 11);
  EXPECT_EQ(L[11], 1);
}

TEST(CodecHuffman, LimitedCodeIsNoWorseThanAnyOtherLimitedCode) {
  // 30 Fibonacci weights cannot be coded optimally in 16 bits without limiting; compare with two codes that
  // obviously fit: a nearly flat code and a family shaped like the unlimited code.
  const std::vector<uint64_t> F = fibonacci(30);
  const std::vector<uint8_t> L = codec::limitedCodeLengths(F, 16);
  std::vector<uint8_t> Flat(30, 5);
  Flat[28] = Flat[29] = 4;  // 28 codes of 5 bits and 2 of 4 bits fill 2^16 exactly
  ASSERT_TRUE(codec::fillsCodeSpace(Flat));
  EXPECT_LE(weightedLength(F, L), weightedLength(F, Flat));
  // A family of valid 16-bit codes shaped like the unlimited one: a chain of 1..Depth-1 bits for the most
  // frequent symbols, then a balanced subtree for the rest.
  uint64_t Best = UINT64_MAX;
  for (unsigned Depth = 1; Depth <= 15; ++Depth) {
    // Symbols 29..(30-Depth) get lengths 1..Depth-1 unary-style, the rest share a balanced subtree.
    std::vector<uint8_t> Try(30, 0);
    unsigned Next = 29;
    for (unsigned Len = 1; Len < Depth; ++Len) Try[Next--] = static_cast<uint8_t>(Len);
    const unsigned Rest = Next + 1;  // symbols 0..Next share 2^-(Depth-1) of the space
    unsigned Bits = 0;
    while ((1U << Bits) < Rest) ++Bits;
    if (Depth - 1 + Bits > 16) continue;
    // Balanced: (2^Bits - Rest) of them one bit shorter.
    const unsigned Short = (1U << Bits) - Rest;
    for (unsigned I = 0; I <= Next; ++I) {
      Try[I] = static_cast<uint8_t>(Depth - 1 + Bits - (I >= Rest - Short ? 1 : 0));
    }
    if (!codec::fillsCodeSpace(Try)) continue;
    Best = std::min(Best, weightedLength(F, Try));
  }
  ASSERT_NE(Best, UINT64_MAX);
  EXPECT_LE(weightedLength(F, L), Best);
}

TEST(CodecHuffman, FewerThanTwoSymbolsGetNoCode) {
  EXPECT_EQ(codec::limitedCodeLengths(std::vector<uint64_t>{0, 0, 0}, 16), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(codec::limitedCodeLengths(std::vector<uint64_t>{0, 9, 0}, 16), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(codec::limitedCodeLengths(std::vector<uint64_t>{0, 9, 1}, 16), (std::vector<uint8_t>{0, 1, 1}));
}

TEST(CodecHuffman, CanonicalCodesGoShorterFirstThenBySymbol) {
  // Lengths 2,1,3,3: symbol 1 -> 0, symbol 0 -> 10, symbols 2 and 3 -> 110 and 111.
  const std::vector<uint16_t> Codes = codec::canonicalCodes(std::vector<uint8_t>{2, 1, 3, 3});
  EXPECT_EQ(Codes, (std::vector<uint16_t>{0b10, 0b0, 0b110, 0b111}));
}

}  // namespace
