// DecompressBuffer on hand-built streams: the entry's size tests, both count widths, block and
// table edge cases, failed tables, and the bounds it keeps in the destination and the scratch.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>

#include "StreamBuilder.h"
#include "decompress/Decompress.h"

using namespace streams;

namespace {

constexpr uint8_t DestinationCanary = 0xEE;
constexpr uint8_t ScratchCanary = 0xCC;
constexpr size_t CanarySize = 64;

struct Result {
  EFI_STATUS Status;
  std::vector<uint8_t> Output;  // DestinationSize bytes
  bool DestinationCanaryIntact;
  bool ScratchCanaryIntact;
  bool ScratchUntouched;  // every scratch byte still holds the canary
};

// Calls the decoder with the source in a buffer of exactly SourceSize bytes, a destination
// and a scratch followed by canaries, and a destination prefilled with Prefill.
Result Decode(const std::vector<uint8_t> &Stream, uint32_t DestinationSize,
              uint32_t ScratchSize = DECOMPRESS_SCRATCH_SIZE, uint8_t Prefill = 0x5A, int64_t SourceSize = -1) {
  size_t Size = SourceSize >= 0 ? static_cast<size_t>(SourceSize) : Stream.size();
  std::vector<uint8_t> Source(Stream.begin(), Stream.begin() + std::min(Size, Stream.size()));
  Source.resize(Size, 0);
  std::vector<uint8_t> Destination(DestinationSize + CanarySize, DestinationCanary);
  std::fill(Destination.begin(), Destination.begin() + DestinationSize, Prefill);
  std::vector<uint8_t> Scratch(ScratchSize + CanarySize, ScratchCanary);
  EFI_STATUS Status = DecompressBuffer(Source.data(), static_cast<uint32_t>(Size), Destination.data(),
                                       DestinationSize, Scratch.data(), ScratchSize);
  Result R{Status, std::vector<uint8_t>(Destination.begin(), Destination.begin() + DestinationSize), true, true,
           true};
  for (size_t Index = DestinationSize; Index < Destination.size(); ++Index) {
    R.DestinationCanaryIntact &= Destination[Index] == DestinationCanary;
  }
  size_t Limit = std::max<size_t>(ScratchSize, DECOMPRESS_SCRATCH_SIZE);
  for (size_t Index = Limit; Index < Scratch.size(); ++Index) {
    R.ScratchCanaryIntact &= Scratch[Index] == ScratchCanary;
  }
  for (uint8_t Byte : Scratch) {
    R.ScratchUntouched &= Byte == ScratchCanary;
  }
  return R;
}

std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

std::vector<uint8_t> HelloStream() { return Build({AutoBlock(Literals("hello, logo"))}, 5); }

// ---------------------------------------------------------------------------------------------
// Entry tests
// ---------------------------------------------------------------------------------------------

struct EntryCase {
  const char *Name;
  std::vector<uint8_t> Stream;
  int64_t SourceSize;  // -1: the stream's size
  uint32_t DestinationSize;
  uint32_t ScratchSize;
  EFI_STATUS Expected;
};

std::vector<uint8_t> HeaderOnly(uint32_t CompressedSize, uint32_t UncompressedSize) {
  std::vector<uint8_t> Stream(8);
  PutLittleEndian32(Stream, 0, CompressedSize);
  PutLittleEndian32(Stream, 4, UncompressedSize);
  return Stream;
}

TEST(DecompressEntry, SizeTestsInOrder) {
  const std::vector<uint8_t> Hello = HelloStream();
  const uint32_t HelloSize = 11;
  const std::vector<EntryCase> Cases = {
      {"scratch one byte short", Hello, -1, HelloSize, DECOMPRESS_SCRATCH_SIZE - 1, EFI_INVALID_PARAMETER},
      {"scratch short is tested before the source", HeaderOnly(0, 0), 7, 0, DECOMPRESS_SCRATCH_SIZE - 1,
       EFI_INVALID_PARAMETER},
      {"source of 7 bytes", Hello, 7, HelloSize, DECOMPRESS_SCRATCH_SIZE, EFI_INVALID_PARAMETER},
      {"uncompressed size 0, sizes otherwise wrong", HeaderOnly(0xFFFFFFFF, 0), 8, 1234, DECOMPRESS_SCRATCH_SIZE,
       EFI_SUCCESS},
      {"source exactly compressed size + 8", Hello, static_cast<int64_t>(Hello.size()), HelloSize,
       DECOMPRESS_SCRATCH_SIZE, EFI_SUCCESS},
      {"source one byte below compressed size + 8", Hello, static_cast<int64_t>(Hello.size()) - 1, HelloSize,
       DECOMPRESS_SCRATCH_SIZE, EFI_INVALID_PARAMETER},
      {"compressed size 2^32 - 8 does not wrap", HeaderOnly(0xFFFFFFF8, 5), 8, 5, DECOMPRESS_SCRATCH_SIZE,
       EFI_INVALID_PARAMETER},
      {"compressed size 2^32 - 1 does not wrap", HeaderOnly(0xFFFFFFFF, 5), 8, 5, DECOMPRESS_SCRATCH_SIZE,
       EFI_INVALID_PARAMETER},
      {"destination one byte too large", Hello, -1, HelloSize + 1, DECOMPRESS_SCRATCH_SIZE, EFI_INVALID_PARAMETER},
      {"destination one byte too small", Hello, -1, HelloSize - 1, DECOMPRESS_SCRATCH_SIZE, EFI_INVALID_PARAMETER},
      {"larger scratch", Hello, -1, HelloSize, DECOMPRESS_SCRATCH_SIZE + 100, EFI_SUCCESS},
  };
  for (const EntryCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Result R = Decode(C.Stream, C.DestinationSize, C.ScratchSize, 0x5A, C.SourceSize);
    EXPECT_EQ(R.Status, C.Expected);
    EXPECT_TRUE(R.DestinationCanaryIntact);
    EXPECT_TRUE(R.ScratchCanaryIntact);
    if (C.Expected == EFI_SUCCESS && C.Stream.size() > 8) {
      EXPECT_EQ(R.Output, Bytes("hello, logo"));
    } else {
      // A refused call (and the empty output) writes neither the destination nor the scratch.
      EXPECT_EQ(R.Output, std::vector<uint8_t>(C.DestinationSize, 0x5A));
      EXPECT_TRUE(R.ScratchUntouched);
    }
  }
}

TEST(DecompressEntry, ScratchBeyondItsMinimumIsNotTouched) {
  Result R = Decode(HelloStream(), 11, DECOMPRESS_SCRATCH_SIZE + 256);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_TRUE(R.ScratchCanaryIntact);
  EXPECT_FALSE(R.ScratchUntouched);
}

// ---------------------------------------------------------------------------------------------
// Streams that decode
// ---------------------------------------------------------------------------------------------

std::vector<Token> Repeat(std::vector<Token> Tokens, int Times) {
  std::vector<Token> All;
  for (int Index = 0; Index < Times; ++Index) {
    All.insert(All.end(), Tokens.begin(), Tokens.end());
  }
  return All;
}

struct StreamCase {
  const char *Name;
  std::vector<Block> Blocks;
  int Width;
};

std::vector<Token> Concat(std::vector<std::vector<Token>> Parts) {
  std::vector<Token> All;
  for (auto &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// Lengths 1, 2, ..., 15, 16, 16 over the given symbols: a complete code whose longest codes
// run past either lookup table.
std::vector<uint8_t> SkewedLengths(int SymbolCount, const std::vector<int> &Symbols) {
  std::vector<uint8_t> Lengths(SymbolCount, 0);
  for (size_t Index = 0; Index < Symbols.size(); ++Index) {
    Lengths[Symbols[Index]] = static_cast<uint8_t>(std::min<size_t>(Index + 1, 16));
  }
  return Lengths;
}

std::vector<Block> SkewedBlocks() {
  // Char symbols: literals 'a'..'o' and match lengths 3, 4 (symbols 256, 257) in a skewed
  // code with codes of 13 to 16 bits; a skewed position code over 17 position symbols; a
  // skewed extra code with codes up to 16 bits carries the char lengths.
  std::vector<int> CharSymbols;
  for (int Symbol = 'a'; Symbol <= 'o'; ++Symbol) {
    CharSymbols.push_back(Symbol);
  }
  CharSymbols.push_back(257);
  CharSymbols.push_back(256);
  Block B;
  std::vector<int> ExtraSymbols = {5, 4, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 2};
  B.Extra.Lengths = SkewedLengths(19, ExtraSymbols);
  B.Char.Lengths = SkewedLengths(510, CharSymbols);
  std::vector<int> PositionSymbols;
  for (int Symbol = 0; Symbol < 17; ++Symbol) {
    PositionSymbols.push_back(Symbol);
  }
  B.Position.Lengths = SkewedLengths(31, PositionSymbols);
  B.Tokens = Literals("abcdefghijklmno");
  // Long codes: 'o' (16 bits), match 4 (16 bits), match 3 (15 bits); distances up to 2^15.
  for (int Round = 0; Round < 40; ++Round) {
    B.Tokens.push_back(Lit(static_cast<uint8_t>('a' + Round % 15)));
    B.Tokens.push_back(Match(3 + Round % 2, static_cast<uint32_t>(Round % 14)));
  }
  B.Tokens.push_back(Match(4, 15));
  return {B};
}

std::vector<Token> PseudoRandomTokens(uint32_t Seed, int Count, uint32_t MaxDistance) {
  std::mt19937 Random(Seed);
  std::vector<Token> Tokens;
  uint32_t Produced = 0;
  while (static_cast<int>(Tokens.size()) < Count) {
    if (Produced < 16 || Random() % 3 != 0) {
      Tokens.push_back(Lit(static_cast<uint8_t>(Random() % 40 + 'A')));
      Produced += 1;
    } else {
      uint32_t Limit = std::min(Produced, MaxDistance);
      uint32_t Distance = Random() % 4 == 0 ? Random() % 8 : Random() % Limit;
      int Length = 3 + static_cast<int>(Random() % (Random() % 5 == 0 ? 254 : 20));
      Tokens.push_back(Match(Length, Distance));
      Produced += static_cast<uint32_t>(Length);
    }
  }
  return Tokens;
}

// The most bits a symbol pass can take from one refill, with the next lookup right after:
// runs of 12-bit literal codes (up to nine in a row; four of them are 48 bits), and 12-bit
// match codes with an 8-bit position code and 15 or 16 extra distance bits. Char code:
// 'a'..'h' of 1 to 8 bits, then 16 codes of 12 bits ('W'..'Z' and matches of 3 to 14 bytes);
// position code: symbols 1 to 7 of 1 to 7 bits, 16 and 17 of 8 bits.
Block LongestCodesBlock() {
  Block B;
  B.Char.Lengths.assign(CharSymbols, 0);
  for (int Index = 0; Index < 8; ++Index) {
    B.Char.Lengths['a' + Index] = static_cast<uint8_t>(Index + 1);
  }
  for (int Symbol = 'W'; Symbol <= 'Z'; ++Symbol) {
    B.Char.Lengths[Symbol] = 12;
  }
  for (int Length = 3; Length <= 14; ++Length) {
    B.Char.Lengths[Length + 253] = 12;
  }
  B.Position.Lengths.assign(PositionSymbols, 0);
  for (int Symbol = 1; Symbol <= 7; ++Symbol) {
    B.Position.Lengths[Symbol] = static_cast<uint8_t>(Symbol);
  }
  B.Position.Lengths[16] = 8;
  B.Position.Lengths[17] = 8;
  std::mt19937 Random(7);
  B.Tokens = Literals("abcdefgh");
  uint32_t Produced = 8;
  // Short distances until the output reaches past 2^16, then the far ones.
  while (Produced < 70000) {
    const uint32_t Distance = 1 + Random() % std::min<uint32_t>(Produced - 1, 120);
    B.Tokens.push_back(Match(14, Distance));
    Produced += 14;
  }
  for (int Round = 0; Round < 3000; ++Round) {
    const int Run = 1 + static_cast<int>(Random() % 9);
    for (int Index = 0; Index < Run; ++Index) {
      B.Tokens.push_back(Lit(static_cast<uint8_t>('W' + Random() % 4)));
    }
    const int Length = 3 + static_cast<int>(Random() % 12);
    B.Tokens.push_back(Match(Length, 32768 + Random() % 32768));
    B.Tokens.push_back(Match(3 + static_cast<int>(Random() % 12), 65536 + Random() % 4000));
  }
  return B;
}

TEST(DecompressStreams, DecodeToTheirTokens) {
  std::vector<Token> Periods = Literals("abcdefghijklmnopq");
  for (uint32_t Distance = 0; Distance <= 16; ++Distance) {
    for (int Length : {3, 7, 8, 9, 15, 16, 17, 31, 64, 256}) {
      Periods.push_back(Match(Length, Distance));
    }
  }
  // Runs of short-period matches: the same bytes at another phase, new bytes at the same
  // period, and periods alternating, each long enough to be stored from a built pattern.
  std::vector<Token> Repeats = Concat({Literals("abc"),
                                       {Match(40, 2)},
                                       Literals("cab"),
                                       {Match(50, 2)},
                                       Literals("xyz"),
                                       {Match(33, 2)},
                                       {Match(64, 5)},
                                       {Match(64, 2)},
                                       Literals("pq"),
                                       {Match(100, 1)},
                                       {Match(35, 6)},
                                       {Match(77, 6)},
                                       Literals("r"),
                                       {Match(47, 3)},
                                       {Match(256, 4)},
                                       {Match(32, 0)}});
  std::vector<Token> Small = Literals("0123456789ABCDEFGHIJKLMNOPQRSTUV");
  for (int Length = 3; Length <= 18; ++Length) {
    for (uint32_t Distance : {2U, 3U, 4U, 7U, 8U, 9U, 15U, 16U, 17U, 31U}) {
      Small.push_back(Match(Length, Distance));
    }
  }
  Block SingleA;
  SingleA.Char.Single = 0x41;
  SingleA.Position.Single = 0;
  SingleA.Tokens = Repeat({Lit(0x41)}, 300);
  Block Size0 = AutoBlock(Repeat(Literals("xyz"), 65536 / 3 + 1));
  Size0.Tokens.resize(65536);
  Size0.SizeField = 0;
  const std::vector<StreamCase> Cases = {
      {"literals", {AutoBlock(Literals("The quick brown fox jumps over the lazy dog"))}, 5},
      {"literal and a 256-byte match at distance 0", {AutoBlock({Lit('Q'), Match(256, 0)})}, 5},
      {"matches of every short period and length", {AutoBlock(Periods)}, 5},
      {"short periods at changing phases and bytes", {AutoBlock(Repeats)}, 5},
      {"short matches at every length up to 18", {AutoBlock(Small)}, 5},
      {"match from the very first byte",
       {AutoBlock({Lit('a'), Lit('b'), Lit('c'), Match(200, 2), Match(10, 202)})},
       5},
      {"three blocks",
       {AutoBlock(Literals("one ")), AutoBlock({Lit('t'), Match(5, 0)}), AutoBlock(Literals("3"))},
       5},
      {"count-0 char set: 0x41 from no bits, then a block", {SingleA, AutoBlock(Literals("end"))}, 5},
      {"block size 0 is 65536 symbols", {Size0, AutoBlock(Literals("after"))}, 5},
      {"long codes through the node pool", SkewedBlocks(), 5},
      {"12-bit codes after the most bits a pass takes", {LongestCodesBlock()}, 5},
      {"long random stream, far distances",
       {AutoBlock(PseudoRandomTokens(1, 5000, 1U << 29)), AutoBlock(PseudoRandomTokens(2, 3000, 1U << 29))},
       5},
      {"4-bit count: matches", {AutoBlock(PseudoRandomTokens(3, 4000, 1U << 13))}, 4},
      {"runs of one 256-byte match, continued into the next block",
       {AutoBlock(Concat({Literals("abc"), Repeat({Match(256, 2)}, 20), Repeat({Match(256, 5)}, 3)})),
        AutoBlock(Concat({Repeat({Match(256, 2)}, 4), {Lit('d')}, Repeat({Match(256, 0)}, 6)}))},
       5},
  };
  for (const StreamCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Expected = Expand(C.Blocks);
    std::vector<uint8_t> Stream = Build(C.Blocks, C.Width);
    Result R = Decode(Stream, static_cast<uint32_t>(Expected.size()));
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Output, Expected);
    EXPECT_TRUE(R.DestinationCanaryIntact);
    EXPECT_TRUE(R.ScratchCanaryIntact);
  }
}

TEST(DecompressStreams, SingleSymbolBlockConsumesNoBits) {
  // 'A' from a count-0 char set for five symbols; the next block header follows at once.
  BitWriter W;
  W.Put(5, 16);
  W.Put(0, 5), W.Put(0, 5);     // extra: single symbol 0
  W.Put(0, 9), W.Put(0x41, 9);  // char: single symbol 0x41
  W.Put(0, 5), W.Put(0, 5);     // position: single symbol 0
  W.Put(1, 16);
  W.Put(0, 5), W.Put(0, 5);
  W.Put(0, 9), W.Put('z', 9);
  W.Put(0, 5), W.Put(0, 5);
  Result R = Decode(WithHeader(W.Bytes, 6), 6);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Bytes("AAAAAz"));
}

TEST(DecompressStreams, OutputStopsAtTheUncompressedSize) {
  std::vector<Block> Blocks = {AutoBlock({Lit('a'), Lit('b'), Match(256, 1), Lit('c'), Match(100, 0)})};
  std::vector<uint8_t> Full = Expand(Blocks);
  for (uint32_t Size : {1U, 2U, 3U, 100U, 257U, 258U, 259U, 300U}) {
    SCOPED_TRACE(Size);
    Result R = Decode(Build(Blocks, 5, Size), Size);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Output, std::vector<uint8_t>(Full.begin(), Full.begin() + Size));
    EXPECT_TRUE(R.DestinationCanaryIntact);
  }
}

TEST(DecompressStreams, OutputStopsInsideARunOfIdenticalMatches) {
  std::vector<Block> Blocks = {AutoBlock(Concat({Literals("xyz"), Repeat({Match(256, 2)}, 8)}))};
  std::vector<uint8_t> Full = Expand(Blocks);
  for (uint32_t Size : {259U, 515U, 700U, 1027U, 2050U}) {
    SCOPED_TRACE(Size);
    Result R = Decode(Build(Blocks, 5, Size), Size);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Output, std::vector<uint8_t>(Full.begin(), Full.begin() + Size));
    EXPECT_TRUE(R.DestinationCanaryIntact);
  }
}

// A flat picture is one long run of 256-byte matches over a short repeat (a pixel of two to
// four bytes). The run may be filled as one copy: every byte of it, from any start in the
// destination's 16-byte lines, with any length left over at its end, and a second run over
// the same repeat after another byte, must be the repeat's bytes; a size inside the run stops
// it there.
TEST(DecompressStreams, LongRunsOfIdenticalMatchesRepeatTheirPeriod) {
  for (uint32_t Period : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U, 11U, 16U, 17U}) {
    for (int Shift : {0, 1, 5, 9, 13, 15}) {
      for (int Times : {1, 2, 3, 7, 16, 17}) {
        SCOPED_TRACE(testing::Message()
                     << "period " << Period << ", shift " << Shift << ", " << Times << " matches");
        std::vector<Token> Lead;
        for (uint32_t Index = 0; Index < Period + static_cast<uint32_t>(Shift); Index++) {
          Lead.push_back(Lit(static_cast<uint8_t>('a' + Index % 26)));
        }
        std::vector<Block> Blocks = {AutoBlock(Concat({Lead,
                                                       Repeat({Match(256, Period - 1)}, Times),
                                                       {Lit('#')},
                                                       Repeat({Match(256, Period - 1)}, Times),
                                                       Literals("end")}))};
        std::vector<uint8_t> Full = Expand(Blocks);
        const uint32_t Whole = static_cast<uint32_t>(Full.size());
        for (uint32_t Size : {Whole, Whole - 4, Whole - 20, Whole / 2 + 7}) {
          SCOPED_TRACE(Size);
          Result R = Decode(Build(Blocks, 5, Size), Size);
          ASSERT_EQ(R.Status, EFI_SUCCESS);
          EXPECT_EQ(R.Output, std::vector<uint8_t>(Full.begin(), Full.begin() + Size));
          EXPECT_TRUE(R.DestinationCanaryIntact);
        }
      }
    }
  }
}

TEST(DecompressStreams, PastTheCompressedSizeTheStreamIsZeroBits) {
  // 'A' holds the all-zero code: a compressed size that ends right after "CBC" still yields
  // the 400 'A's that follow, and the source is never read past that size.
  Block B;
  B.Char.Lengths = CompleteLengths(510, {'A', 'B', 'C'});
  B.Position.Single = 0;
  B.Tokens = Literals("CBC");
  B.SizeField = 0;
  BitWriter W;
  PutBlock(W, B, 5);
  std::string Expected = "CBC" + std::string(400, 'A');
  // Bytes past the compressed size, inside the source, are not part of the stream.
  std::vector<uint8_t> Stream = WithHeader(W.Bytes, static_cast<uint32_t>(Expected.size()));
  Stream.resize(Stream.size() + 16, 0xFF);
  Result R = Decode(Stream, static_cast<uint32_t>(Expected.size()));
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Bytes(Expected));

  // With no bit stream at all the stream is all zero bits: blocks of 65536 literal zeros.
  Result Empty = Decode(HeaderOnly(0, 70000), 70000);
  ASSERT_EQ(Empty.Status, EFI_SUCCESS);
  EXPECT_EQ(Empty.Output, std::vector<uint8_t>(70000, 0));
}

// ---------------------------------------------------------------------------------------------
// Count widths
// ---------------------------------------------------------------------------------------------

TEST(DecompressWidths, FailedTianoAttemptLeavesItsBytesUntilTheUefiAttemptRewritesThem) {
  // Block 1 reads the same in both widths up to its position set, written as a 4-bit single
  // symbol (8 zero bits); the 5-bit attempt reads 10 bits there and so decodes the block's
  // one-bit symbols two bits late. Its block 2 is a valid 'C' block; the 4-bit attempt's
  // block 2 starts two bits earlier and has an extra set that fails. So the 4-bit attempt
  // writes 8 bytes and fails; the 5-bit attempt's 'C's remain behind them.
  BitWriter W;
  W.Put(8, 16);
  W.Put(4, 5), W.Put(0, 3), W.Put(0, 3), W.Put(1, 3), W.Put(0, 2), W.Put(1, 3);  // extra: t2, t3 one bit
  W.Put(0x43, 9), W.Put(0, 1), W.Put(0x41 - 20, 9), W.Put(1, 1), W.Put(1, 1);    // 'A' and 'B' one bit
  W.Put(0, 4), W.Put(0, 4);                                                      // position: 4-bit single 0
  const int Symbols[10] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1};                        // 4-bit reads 0..7
  for (int Bit : Symbols) {
    W.Put(static_cast<uint32_t>(Bit), 1);
  }
  W.Put(0x0005, 16);                      // 5-bit block 2: 5 symbols; 4-bit: extra count 8, fails
  W.Put(0, 5), W.Put(0, 5);               // extra single 0
  W.Put(0, 9), W.Put('C', 9);             // char single 'C'
  W.Put(0, 5), W.Put(0, 5);               // position single 0
  W.Put(1, 16), W.Put(2, 5);              // 5-bit block 3: extra with two lengths ...
  W.Put(1, 3), W.Put(2, 3), W.Put(0, 2);  // ... 1 and 2, an under-full code: fails
  Result R = Decode(WithHeader(W.Bytes, 20), 20, DECOMPRESS_SCRATCH_SIZE, '.');
  EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(R.Output, Bytes("ABBABAABCCCCC......."));
  EXPECT_TRUE(R.DestinationCanaryIntact);
}

TEST(DecompressWidths, UefiStreamDecodesAfterTheTianoAttemptFails) {
  std::vector<Block> Blocks = {AutoBlock(Concat({Literals("abcabcabc"), {Match(40, 2), Match(30, 8)}})),
                               AutoBlock({Lit('z'), Match(12, 0), Match(9, 5)})};
  std::vector<uint8_t> Expected = Expand(Blocks);
  Result R = Decode(Build(Blocks, 4), static_cast<uint32_t>(Expected.size()));
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Expected);
}

// ---------------------------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------------------------

TEST(DecompressFailures, MatchBeforeTheOutputStartFailsBothAttempts) {
  // 'A' (code 0) and a 3-byte match (code 1) with single position symbol 5: the match at
  // output position 1 reaches 6 bytes back. The 4-bit attempt reads the position single as
  // 1, which still reaches before the start.
  Block B;
  B.Char.Lengths = CompleteLengths(510, {'A', 256});
  B.Position.Single = 5;
  B.Tokens = {Lit('A')};
  B.SizeField = 2;
  BitWriter W;
  PutBlock(W, B, 5);
  W.Put(1, 1);  // the match
  Result R = Decode(WithHeader(W.Bytes, 10), 10, DECOMPRESS_SCRATCH_SIZE, '.');
  EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(R.Output, Bytes("A........."));

  // One byte back from position 1 is the first byte: allowed.
  B.Position.Single = 0;
  BitWriter Ok;
  PutBlock(Ok, B, 5);
  Ok.Put(1, 1);
  Result Good = Decode(WithHeader(Ok.Bytes, 4), 4);
  EXPECT_EQ(Good.Status, EFI_SUCCESS);
  EXPECT_EQ(Good.Output, Bytes("AAAA"));
}

struct ExtraFailureCase {
  const char *Name;
  std::vector<uint8_t> Lengths;
};

TEST(DecompressFailures, BadExtraSetFailsBothAttempts) {
  // The extra set is read before the position count, so both attempts fail the same way.
  const std::vector<ExtraFailureCase> Cases = {
      {"length 17", {17, 1, 1}},
      {"length 30 beside a complete code", {1, 1, 0, 30}},
      {"under-full", {1, 2, 0, 0}},
      {"over-full", {1, 1, 1}},
      {"over-full by a multiple of the code space", {1, 1, 1, 1}},
  };
  for (const ExtraFailureCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    BitWriter W;
    W.Put(1, 16);
    LengthSet Extra;
    Extra.Lengths = C.Lengths;
    PutShortLengths(W, Extra, 5, 3);
    W.Put(0xFFFF, 16);
    Result R = Decode(WithHeader(W.Bytes, 3), 3, DECOMPRESS_SCRATCH_SIZE, '.');
    EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(R.Output, Bytes("..."));
    EXPECT_TRUE(R.ScratchCanaryIntact);
  }
}

TEST(DecompressFailures, FailedCharTableIsNotReported) {
  // Under-full (only 'A', one bit): the first block's table stays all zero, so every symbol is
  // the literal 0 and takes the length of symbol 0, none.
  Block UnderFull;
  UnderFull.Char.Lengths = std::vector<uint8_t>(510, 0);
  UnderFull.Char.Lengths['A'] = 1;
  UnderFull.Position.Single = 0;
  BitWriter W;
  PutBlock(W, UnderFull, 5);
  W.Put(0xFFFFFFFF, 32);
  Result R = Decode(WithHeader(W.Bytes, 5), 5);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, std::vector<uint8_t>(5, 0));

  // 'A', 'B', 'C', 'D' of one bit each over-fill the code space twice and pass the sum test;
  // 'C' runs off the table, which keeps 'A' at code 0 and 'B' at code 1.
  Block OverFull;
  OverFull.Char.Lengths = std::vector<uint8_t>(510, 0);
  for (int Symbol : {'A', 'B', 'C', 'D'}) {
    OverFull.Char.Lengths[Symbol] = 1;
  }
  OverFull.Position.Single = 0;
  BitWriter V;
  PutBlock(V, OverFull, 5);
  for (int Bit : {1, 0, 0, 1, 1, 0}) {
    V.Put(static_cast<uint32_t>(Bit), 1);
  }
  Result S = Decode(WithHeader(V.Bytes, 6), 6);
  EXPECT_EQ(S.Status, EFI_SUCCESS);
  EXPECT_EQ(S.Output, Bytes("BAABBA"));

  // A later block whose char table fails keeps the previous block's entries with its own
  // (here all-one) lengths: 'x' and 'y' at codes 0 and 1 as before.
  Block First = AutoBlock(Literals("xy"));
  Block Second = OverFull;
  Second.Char.Lengths = std::vector<uint8_t>(510, 0);
  Second.Char.Lengths['x'] = 1;  // under-full: fails at the sum test, table untouched
  BitWriter U;
  PutBlock(U, First, 5);
  PutBlock(U, Second, 5);
  for (int Bit : {1, 1, 0}) {
    U.Put(static_cast<uint32_t>(Bit), 1);
  }
  // 'y' now has length 0, so after the first 1-bit the same bits decode again.
  Result T = Decode(WithHeader(U.Bytes, 5), 5);
  EXPECT_EQ(T.Status, EFI_SUCCESS);
  EXPECT_EQ(T.Output, Bytes("xyyyy"));

  // An empty code (three zero lengths) builds without failing and writes no entry: the
  // previous entries stay, now with length 0, so no symbol consumes a bit.
  Block Empty = Second;
  Empty.Char.Lengths = std::vector<uint8_t>(510, 0);
  Empty.Char.Count = 3;
  BitWriter E;
  PutBlock(E, First, 5);
  PutBlock(E, Empty, 5);
  for (int Bit : {1, 0, 1, 0}) {
    E.Put(static_cast<uint32_t>(Bit), 1);
  }
  Result Q = Decode(WithHeader(E.Bytes, 6), 6);
  EXPECT_EQ(Q.Status, EFI_SUCCESS);
  EXPECT_EQ(Q.Output, Bytes("xyyyyy"));
}

TEST(DecompressFailures, CharCodeFilledTwiceDecodesAsItsTableIsLaidOver) {
  // The long codes of this set hang 465 nodes, nearly the whole pool, and the build completes:
  // each entry then holds the highest symbol whose range covers it, decoded with that
  // symbol's own length. Entries 0-1023: 'B' (1 bit) over 'A'; 1024-2047: 'C' (2 bits) over
  // 'B'; 2048-4095: symbol 509 (1 bit), a 256-byte match at distance 0, over the rest and the
  // roots of the long codes. A build cut short anywhere among the long codes would leave
  // 509 unwritten and the upper half to 'D'..'J' and the roots.
  Block B;
  B.Char.Lengths = TwiceFilledCharLengths();
  uint32_t Sum = 0;
  int LongCodes = 0;
  for (uint8_t Length : B.Char.Lengths) {
    Sum += Length != 0 ? 1U << (16 - Length) : 0;
    LongCodes += Length > 12 ? 1 : 0;
  }
  ASSERT_EQ(Sum, 2U << 16);
  ASSERT_EQ(LongCodes, 31 * 16);
  B.Position.Single = 0;
  B.SizeField = 8;
  BitWriter W;
  PutBlock(W, B, 5);
  // B C match B B C match C: a 0 read as 'B' needs another 0 behind it, 01 is 'C'.
  for (int Bit : {0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1}) {
    W.Put(static_cast<uint32_t>(Bit), 1);
  }
  std::string Run(256, 'C');
  std::string Expected = "BC" + Run + "BBC" + Run + "C";
  Result R =
      Decode(WithHeader(W.Bytes, static_cast<uint32_t>(Expected.size())), static_cast<uint32_t>(Expected.size()));
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Bytes(Expected));
  EXPECT_TRUE(R.DestinationCanaryIntact);
  EXPECT_TRUE(R.ScratchCanaryIntact);
}

TEST(DecompressFailures, CycleOfStaleNodesEndsTheAttempt) {
  // Block 1's position code leaves node 31 with left child 20. Block 2's char code over-fills
  // the code space twice: symbol 20's one-bit range holds the root slot of the 13-bit code of
  // symbol 31, so that code is hung below "node" 20, as its left child. In block 3 the extra
  // set is the single symbol 20, which is read as node 20: 20 -> 31 -> 20 -> ... on zero bits.
  BitWriter W;
  Block One;
  One.Char.Lengths = CompleteLengths(510, {'A', 'B'});
  One.Position.Lengths = std::vector<uint8_t>(31, 0);
  for (int Symbol = 0; Symbol < 8; ++Symbol) {
    One.Position.Lengths[Symbol] = static_cast<uint8_t>(Symbol + 1);
  }
  One.Position.Lengths[20] = 9;
  One.Position.Lengths[21] = 9;
  One.Tokens = Literals("A");
  PutBlock(W, One, 5);

  Block Two;
  Two.Char.Lengths = std::vector<uint8_t>(510, 0);
  const int Lengths[] = {1, 2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int Symbol = 0; Symbol < 14; ++Symbol) {
    Two.Char.Lengths[Symbol] = static_cast<uint8_t>(Lengths[Symbol]);
  }
  Two.Char.Lengths[20] = 1;
  Two.Char.Lengths[31] = 13;
  Two.Char.Lengths[32] = 14;
  Two.Char.Lengths[33] = 14;
  Two.Position.Single = 0;
  Two.SizeField = 1;
  PutBlock(W, Two, 5);
  W.Put(0, 2);  // table entry 0 is symbol 1: the literal 0x01

  W.Put(1, 16);
  W.Put(0, 5), W.Put(20, 5);  // extra: single symbol 20
  W.Put(1, 9);                // one char length to read: walks the cycle
  Result R = Decode(WithHeader(W.Bytes, 10), 10, DECOMPRESS_SCRATCH_SIZE, '.');
  EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(R.DestinationCanaryIntact);
  EXPECT_TRUE(R.ScratchCanaryIntact);
}

}  // namespace
