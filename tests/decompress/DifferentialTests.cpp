// DecompressBuffer against the plain decoder on streams that reach the driver's fast paths and their edges:
// random token streams of both count widths, the same streams damaged (bits flipped, bytes cut, sizes changed),
// and runs of blocks that keep stale tables. The status and every destination byte must agree.
#include <gtest/gtest.h>

#include <random>

#include "PlainDecoder.h"
#include "StreamBuilder.h"
#include "decompress/Decompress.h"

using namespace streams;

namespace {

struct Outcome {
  uint64_t Status;
  std::vector<uint8_t> Output;
  friend bool operator==(const Outcome &, const Outcome &) = default;
};

// Both decoders on one buffer; the destination is sized from the header (capped) and prefilled alike.
std::pair<Outcome, Outcome> BothDecode(const std::vector<uint8_t> &Stream) {
  uint32_t Size = Stream.size() >= 8 ? static_cast<uint32_t>(Stream[4] | Stream[5] << 8 | Stream[6] << 16) : 0;
  std::vector<uint8_t> Driver(Size, 0x5A), Plain(Size, 0x5A);
  std::vector<uint8_t> Scratch(DECOMPRESS_SCRATCH_SIZE);
  const uint64_t A = DecompressBuffer(Stream.data(), static_cast<uint32_t>(Stream.size()), Driver.data(), Size,
                                      Scratch.data(), DECOMPRESS_SCRATCH_SIZE);
  const uint64_t B = plain::decompress(Stream.data(), static_cast<uint32_t>(Stream.size()), Plain.data(), Size);
  return {{A, Driver}, {B, Plain}};
}

// Literals and matches that exercise the driver's copy paths: short periods, runs of 256-byte repeats,
// non-overlapping moves of every length, far distances.
std::vector<Token> RandomTokens(std::mt19937 &Rng, size_t Count, uint32_t MaxDistance) {
  std::vector<Token> Tokens = {Lit(static_cast<uint8_t>(Rng()))};
  size_t Produced = 1;
  while (Tokens.size() < Count) {
    const uint32_t Kind = Rng() % 8;
    if (Kind < 3 || Produced < 2) {
      Tokens.push_back(Lit(static_cast<uint8_t>(Kind == 0 ? Rng() : 'a' + Rng() % 4)));
      ++Produced;
      continue;
    }
    const uint32_t Limit = static_cast<uint32_t>(std::min<size_t>(Produced, MaxDistance));
    uint32_t Distance = Kind == 3 ? Rng() % std::min<uint32_t>(Limit, 8) : Rng() % Limit;
    int Length = Kind == 4 ? 256 : 3 + static_cast<int>(Rng() % 254);
    if (Kind == 5) {
      // The same match again: a run the driver repeats without lookups.
      Tokens.push_back(Match(256, Distance % std::min<uint32_t>(Limit, 4)));
      Tokens.push_back(Tokens.back());
      Produced += 512;
      continue;
    }
    Tokens.push_back(Match(Length, Distance));
    Produced += static_cast<size_t>(Length);
  }
  return Tokens;
}

// Distances reach the widest position code of each width (a 4-bit count codes 15 position symbols).
std::vector<Block> RandomBlocks(std::mt19937 &Rng, int Width) {
  std::vector<Block> Blocks;
  const int Count = 1 + static_cast<int>(Rng() % 3);
  for (int I = 0; I < Count; ++I)
    Blocks.push_back(AutoBlock(RandomTokens(Rng, 20 + Rng() % 400, Width == 5 ? 40000 : 16383)));
  return Blocks;
}

std::vector<uint8_t> RandomStream(std::mt19937 &Rng, int Width) { return Build(RandomBlocks(Rng, Width), Width); }

TEST(DecompressDifferential, RandomStreamsOfBothWidthsDecodeAlike) {
  std::mt19937 Rng(1);
  for (int Case = 0; Case < 200; ++Case) {
    const int Width = Case % 2 == 0 ? 5 : 4;
    const std::vector<Block> Blocks = RandomBlocks(Rng, Width);
    auto [Driver, Plain] = BothDecode(Build(Blocks, Width));
    // A 5-bit stream is its tokens; a 4-bit one is whatever the 5-bit attempt makes of it, unless that fails.
    if (Width == 5) {
      ASSERT_EQ(Plain.Status, 0U) << "case " << Case;
      ASSERT_EQ(Plain.Output, Expand(Blocks)) << "case " << Case;
    }
    ASSERT_EQ(Driver, Plain) << "case " << Case;
  }
}

TEST(DecompressDifferential, DamagedStreamsFailOrDecodeAlike) {
  std::mt19937 Rng(2);
  int Refused = 0;
  for (int Case = 0; Case < 3000; ++Case) {
    std::vector<uint8_t> Stream = RandomStream(Rng, Case % 3 == 0 ? 4 : 5);
    switch (Case % 4) {
      case 0:  // a few bits flipped in the bit stream
        for (int Flip = 1 + Rng() % 4; Flip > 0; --Flip)
          Stream[8 + Rng() % (Stream.size() - 8)] ^= 1U << (Rng() % 8);
        break;
      case 1:  // a run of random bytes laid over the stream
        for (size_t At = 8 + Rng() % (Stream.size() - 8), N = 1 + Rng() % 16; N > 0 && At < Stream.size(); --N)
          Stream[At++] = static_cast<uint8_t>(Rng());
        break;
      case 2:  // cut short, the compressed size kept or made to match
        Stream.resize(8 + Rng() % (Stream.size() - 8));
        if (Rng() % 2 != 0) PutLittleEndian32(Stream, 0, static_cast<uint32_t>(Stream.size() - 8));
        break;
      default:  // an uncompressed size below or above the stream's
        PutLittleEndian32(Stream, 4, 1 + Rng() % 20000);
        break;
    }
    auto [Driver, Plain] = BothDecode(Stream);
    Refused += Plain.Status != 0 ? 1 : 0;
    ASSERT_EQ(Driver, Plain) << "case " << Case;
  }
  // The damage reaches the failure paths, not only the decoding ones.
  EXPECT_GT(Refused, 100);
}

TEST(DecompressDifferential, BlocksThatKeepStaleCharTablesDecodeAlike) {
  // A real block, then blocks whose char codes leave the earlier entries (empty, under-full, filled twice), each
  // decoding a few symbols through them with its own lengths, then a real block again.
  std::mt19937 Rng(3);
  for (int Case = 0; Case < 200; ++Case) {
    BitWriter W;
    PutBlock(W, AutoBlock(Literals("stale tables")), 5);
    for (int B = 0; B < 40; ++B) {
      Block Stale;
      Stale.Char.Lengths = std::vector<uint8_t>(CharSymbols, 0);
      const uint32_t Kind = Rng() % 3;
      if (Kind == 0) Stale.Char.Count = 1 + static_cast<int>(Rng() % 510);
      for (int N = Kind == 0 ? 0 : 1 + static_cast<int>(Rng() % 6); N > 0; --N)
        Stale.Char.Lengths[Rng() % 300] = static_cast<uint8_t>(1 + Rng() % (Kind == 1 ? 16 : 2));
      Stale.Position.Single = static_cast<int>(Rng() % 3);
      Stale.SizeField = 1 + static_cast<int>(Rng() % 12);
      PutBlock(W, Stale, 5);
      W.Put(static_cast<uint32_t>(Rng()), 32);  // the block's symbols, whatever they decode to
    }
    PutBlock(W, AutoBlock(Literals("end")), 5);
    auto [Driver, Plain] = BothDecode(WithHeader(W.Bytes, 4000));
    ASSERT_EQ(Driver, Plain) << "case " << Case;
  }
}

}  // namespace
