// DecompressBuffer against the plain decoder on streams like those of photo-like pictures: long blocks of
// literals and short matches from near and far, which the driver decodes in its fast loop, whole and damaged so
// that decoding stops inside that loop. The status and every destination byte must agree.
#include <gtest/gtest.h>

#include <random>

#include "PlainDecoder.h"
#include "StreamBuilder.h"
#include "decompress/Decompress.h"

using namespace streams;

namespace {

// Mostly matches of 3 to 8 bytes (a pixel or two) and some up to 32, a quarter of them from the last 24 bytes.
std::vector<Token> PictureTokens(std::mt19937 &Rng, size_t Count, uint32_t MaxDistance) {
  std::vector<Token> Tokens = {Lit(static_cast<uint8_t>(Rng()))};
  size_t Produced = 1;
  while (Tokens.size() < Count) {
    const uint32_t Kind = Rng() % 4;
    if (Kind == 0 || Produced < 2) {
      Tokens.push_back(Lit(static_cast<uint8_t>(Rng())));
      ++Produced;
      continue;
    }
    const uint32_t Limit = static_cast<uint32_t>(std::min<size_t>(Produced, MaxDistance));
    const uint32_t Distance = Kind == 1 ? Rng() % std::min<uint32_t>(Limit, 24) : Rng() % Limit;
    const int Length = 3 + static_cast<int>(Rng() % (Kind == 3 ? 30 : 6));
    Tokens.push_back(Match(Length, Distance));
    Produced += static_cast<size_t>(Length);
  }
  return Tokens;
}

TEST(DecompressPictureStreams, DecodeAlikeWholeAndDamaged) {
  // Damage ends an attempt in the fast loop (a distance before the output, a code through stale nodes) or cuts
  // the stream short; the bytes past the stop must keep what the destination held.
  std::mt19937 Rng(4);
  int Refused = 0;
  for (int Case = 0; Case < 400; ++Case) {
    const int Width = Case % 3 == 0 ? 4 : 5;
    std::vector<Block> Blocks;
    for (int Count = 1 + static_cast<int>(Rng() % 3); Count > 0; --Count)
      Blocks.push_back(AutoBlock(PictureTokens(Rng, 64 + Rng() % 3000, Width == 5 ? 200000 : 16383)));
    std::vector<uint8_t> Stream = Build(Blocks, Width);
    const bool Damaged = Case % 2 != 0;
    if (Damaged) {
      for (int Flip = 1 + static_cast<int>(Rng() % 3); Flip > 0; --Flip)
        Stream[8 + Rng() % (Stream.size() - 8)] ^= static_cast<uint8_t>(1U << (Rng() % 8));
      if (Case % 4 == 3) Stream.resize(8 + Rng() % (Stream.size() - 8));
    }
    const uint32_t Size = static_cast<uint32_t>(Stream[4] | Stream[5] << 8 | Stream[6] << 16);
    std::vector<uint8_t> Driver(Size, 0x5A), Plain(Size, 0x5A);
    std::vector<uint8_t> Scratch(DECOMPRESS_SCRATCH_SIZE);
    const uint64_t DriverStatus = DecompressBuffer(Stream.data(), static_cast<uint32_t>(Stream.size()),
                                                   Driver.data(), Size, Scratch.data(), DECOMPRESS_SCRATCH_SIZE);
    const uint64_t PlainStatus =
        plain::decompress(Stream.data(), static_cast<uint32_t>(Stream.size()), Plain.data(), Size);
    if (!Damaged && Width == 5) {
      ASSERT_EQ(PlainStatus, 0U) << "case " << Case;
      ASSERT_EQ(Plain, Expand(Blocks)) << "case " << Case;
    }
    ASSERT_EQ(DriverStatus, PlainStatus) << "case " << Case;
    ASSERT_EQ(Driver, Plain) << "case " << Case;
    Refused += PlainStatus != 0 ? 1 : 0;
  }
  // The damage reaches the failure paths, not only the decoding ones.
  EXPECT_GT(Refused, 20);
}

}  // namespace
