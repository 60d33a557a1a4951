#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LogoSet.h"
#include "codec/Compress.h"
#include "codec/Decompress.h"
#include "decompress/Decompress.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec::Parse;
using codec::Variant;

const char *name(Variant V) { return V == Variant::Tiano ? "Tiano" : "UEFI"; }

// The compressor checks its own output unless told not to; the tests switch that off and decode themselves, so a
// fault in the self-check cannot hide a fault in the stream.
codec::Options unchecked(Parse P = Parse::Optimal) {
  codec::Options O;
  O.Parsing = P;
  O.Verify = false;
  return O;
}

uint32_t u32At(const Bytes &B, size_t At) {
  return uint32_t{B[At]} | uint32_t{B[At + 1]} << 8 | uint32_t{B[At + 2]} << 16 | uint32_t{B[At + 3]} << 24;
}

// Stream, when given, receives the stream checked.
void expectRoundTrip(const Bytes &Data, Variant V, const codec::Options &Opts, const std::string &What,
                     Bytes *Stream = nullptr) {
  SCOPED_TRACE(What + " / " + name(V) + (Opts.Parsing == Parse::Lazy ? " / lazy" : " / optimal") +
               (Opts.Best ? " / best" : ""));
  const Bytes Packed = codec::compress(Data, V, Opts);
  if (Stream != nullptr) *Stream = Packed;
  ASSERT_GE(Packed.size(), 8U);
  EXPECT_EQ(u32At(Packed, 0), Packed.size() - 8) << "compressed-size field";
  EXPECT_EQ(u32At(Packed, 4), Data.size()) << "uncompressed-size field";
  // The driver's logo loader sizes the destination from the header and passes exactly 13376 bytes of scratch.
  Bytes Out(Data.size());
  Bytes Scratch(DECOMPRESS_SCRATCH_SIZE);
  ASSERT_EQ(DecompressBuffer(Packed.data(), static_cast<UINT32>(Packed.size()), Out.data(),
                             static_cast<UINT32>(Out.size()), Scratch.data(), DECOMPRESS_SCRATCH_SIZE),
            EFI_SUCCESS);
  EXPECT_TRUE(Out == Data) << "decoded bytes differ from the input";
}

void expectRoundTrip(const Bytes &Data, Variant V, Parse P, const std::string &What) {
  expectRoundTrip(Data, V, unchecked(P), What);
}

Bytes randomBytes(size_t N, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  Bytes B(N);
  for (uint8_t &X : B) X = static_cast<uint8_t>(Rng());
  return B;
}

// Words drawn from a small vocabulary: compressible, but with many short matches and literals, so that the
// symbol count passes one block's 65,536 many times over.
Bytes text(size_t N, uint32_t Seed) {
  static const char *Words[] = {"boot",   "logo",       "flash",  "volume",  "firmware",
                                "driver", "block",      "erase",  "program", "verify",
                                "SPI",    "descriptor", "region", "capsule", "badging"};
  std::mt19937 Rng(Seed);
  std::string S;
  while (S.size() < N) {
    S += Words[Rng() % std::size(Words)];
    S += (Rng() % 7 == 0) ? ".\n" : " ";
    if (Rng() % 5 == 0) S += std::to_string(Rng() % 100000);
  }
  S.resize(N);
  return Bytes(S.begin(), S.end());
}

struct EdgeInput {
  const char *Name;
  Bytes Data;
};

// Runs of repeating patterns of one to eight bytes, each cut off after fewer than MaxRun bytes by a random one.
Bytes brokenRuns(size_t Size, unsigned MaxRun) {
  std::mt19937 Rng(4);
  Bytes Patterns[8][4];
  for (unsigned P = 0; P < 8; ++P) {
    for (Bytes &Pattern : Patterns[P]) {
      for (unsigned I = 0; I <= P; ++I) Pattern.push_back(static_cast<uint8_t>(Rng() % 6));
    }
  }
  Bytes B;
  while (B.size() < Size) {
    const Bytes &Pattern = Patterns[Rng() % 8][Rng() % 4];
    const size_t Length = Rng() % MaxRun;
    for (size_t I = 0; I < Length; ++I) B.push_back(Pattern[I % Pattern.size()]);
    B.push_back(static_cast<uint8_t>(Rng()));
  }
  return B;
}

std::vector<EdgeInput> edgeInputs() {
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0x00, 0xFF}},
      {"three equal bytes", {7, 7, 7}},
      {"all-equal 1 MiB", Bytes(size_t{1} << 20, 0xA5)},
      {"random 256 KiB", randomBytes(256 * 1024, 1)},
      {"text 600 KB, many blocks", text(600 * 1000, 2)},
      {"period-3 run 300 KB",
       [] {
         Bytes B(300 * 1000);
         for (size_t I = 0; I < B.size(); ++I) B[I] = static_cast<uint8_t>("\x10\x20\x30"[I % 3]);
         return B;
       }()},
      // Repeats of one to eight bytes cut off at varying lengths, the same pattern coming back later: most
      // positions have a near short match and farther longer ones, and the parse takes lengths from each.
      {"broken runs of periods 1 to 8", brokenRuns(200 * 1000, 80)},
      // Large enough to be parsed in parts, with matches running over every cut between them, some of them
      // taken whole.
      {"broken runs of periods 1 to 8, 2.5 MB", brokenRuns(2500 * 1000, 600)},
      // Rows of a flat logo: 1000 pixels of one colour with a bar of another whose edges move from row to row,
      // the last row cut inside the bar. The rows above are beyond the default search's reach from inside the
      // flat runs, so the common row distances add matches at the edges, up to the input's last byte.
      {"rows with moving edges, cut inside a bar",
       [] {
         constexpr size_t Width = 1000, Rows = 200;
         Bytes B;
         B.reserve(3 * Width * Rows);
         for (size_t Y = 0; Y < Rows; ++Y) {
           const size_t Left = 300 + Y * 7 % 13, Right = Left + 40 + Y % 5;
           for (size_t X = 0; X < Width; ++X) {
             const bool Bar = X >= Left && X < Right;
             for (uint8_t C : {uint8_t{0x20}, uint8_t{0x60}, uint8_t{0xA0}}) B.push_back(Bar ? C ^ 0xFF : C);
           }
         }
         B.resize(3 * (Width * Rows - (Width - 310)));  // the last row ends at pixel 310, inside its bar
         return B;
       }()},
      // Matches that reach 20,000 bytes back: beyond the UEFI variant's 16 KiB window, inside Tiano's.
      {"repeat at 20,000",
       [] {
         Bytes Head = randomBytes(20000, 3);
         Bytes B = Head;
         B.insert(B.end(), Head.begin(), Head.end());
         return B;
       }()},
  };
}

TEST(CodecCompress, EdgeInputsRoundTripInBothVariantsAndParses) {
  for (const EdgeInput &E : edgeInputs()) {
    for (Variant V : {Variant::Tiano, Variant::Uefi}) {
      for (Parse P : {Parse::Lazy, Parse::Optimal}) expectRoundTrip(E.Data, V, P, E.Name);
    }
  }
}

TEST(CodecCompress, EveryLogoOfTheSetRoundTripsInBothVariants) {
  for (const logoset::Logo &L : logoset::makeLogoSet()) {
    for (Variant V : {Variant::Tiano, Variant::Uefi}) expectRoundTrip(L.Bmp, V, Parse::Optimal, L.Name);
  }
}

// The thorough mode searches a superset of what the default does (longer chains, every 3-byte match, more passes
// and block layouts), so its streams decode to the same bytes and are never larger, in both variants; on the
// edge inputs too, where its other paths (one-symbol blocks, a long first block for UEFI) show.
TEST(CodecCompress, BestModeIsNeverLargerThanTheDefaultAndRoundTrips) {
  codec::Options Best = unchecked();
  Best.Best = true;
  for (const EdgeInput &E : edgeInputs()) {
    for (Variant V : {Variant::Tiano, Variant::Uefi}) expectRoundTrip(E.Data, V, Best, E.Name);
  }
  const std::vector<logoset::Logo> Set = logoset::makeLogoSet();
  for (size_t I : {size_t{0}, size_t{1}, size_t{3}}) {  // flat, a mark on flat colours, a gradient
    const logoset::Logo &L = Set.at(I);
    for (Variant V : {Variant::Tiano, Variant::Uefi}) {
      Bytes Default, Thorough;
      expectRoundTrip(L.Bmp, V, unchecked(), L.Name, &Default);
      expectRoundTrip(L.Bmp, V, Best, L.Name, &Thorough);
      EXPECT_LE(Thorough.size(), Default.size()) << L.Name << " / " << name(V);
    }
  }
  const Bytes Text = text(300 * 1000, 9);
  Bytes Default, Thorough;
  expectRoundTrip(Text, Variant::Tiano, unchecked(), "text", &Default);
  expectRoundTrip(Text, Variant::Tiano, Best, "text", &Thorough);
  EXPECT_LE(Thorough.size(), Default.size()) << "text";
}

// A logo packed for a ROM hole is packed with the default mode unless its maker asks for more: the default stays
// close to the thorough search on such logos. Their flat runs fill the hash chains with positions of the run
// itself, and a search that never reaches the rows above pays for every edge with short matches; that cost the
// default 15 % over --best on the 800x600 logo.
TEST(CodecCompress, DefaultModeIsCloseToBestOnLogosThatFitARomHole) {
  constexpr size_t RomHole = 8184;  // bytes before the record
  constexpr double Within = 1.08;
  const Bytes Logos[] = {logoset::makeLogoSet().at(1).Bmp, logoset::makeBootLogos().at(0).Picture.Bmp};
  codec::Options Best = unchecked();
  Best.Best = true;
  for (const Bytes &Logo : Logos) {
    for (Variant V : {Variant::Tiano, Variant::Uefi}) {
      Bytes Default, Thorough;
      expectRoundTrip(Logo, V, unchecked(), "logo", &Default);
      expectRoundTrip(Logo, V, Best, "logo", &Thorough);
      ASSERT_LE(Thorough.size(), RomHole) << name(V);
      EXPECT_LE(static_cast<double>(Default.size()), Within * static_cast<double>(Thorough.size()))
          << name(V) << ": default " << Default.size() << " bytes, --best " << Thorough.size();
    }
  }
}

// A caller showing progress on a large logo: every pass over the input reports as it goes, the values only grow,
// the last call is the total, and the stream is the same byte for byte as without a callback.
TEST(CodecCompress, ProgressGrowsToTheTotalAndLeavesTheStreamAlone) {
  const Bytes Logo = logoset::makeLogoSet().at(3).Bmp;  // a 1024x768 gradient: 2.3 MB, many steps per pass
  struct Case {
    const char *Name;
    Variant V;
    Parse P;
    unsigned OptimalPasses;
    unsigned Passes;  // over the input: the lazy parse, then each optimal pass
  };
  const Case Cases[] = {
      {"lazy", Variant::Tiano, Parse::Lazy, 1, 1},
      {"optimal", Variant::Tiano, Parse::Optimal, 1, 2},
      {"optimal twice", Variant::Uefi, Parse::Optimal, 2, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    codec::Options Opts = unchecked(C.P);
    Opts.OptimalPasses = C.OptimalPasses;
    const Bytes Quiet = codec::compress(Logo, C.V, Opts);
    std::vector<std::pair<uint64_t, uint64_t>> Calls;
    Opts.Progress = [&](uint64_t Done, uint64_t Total) { Calls.emplace_back(Done, Total); };
    EXPECT_EQ(codec::compress(Logo, C.V, Opts), Quiet);
    const uint64_t Total = uint64_t{Logo.size()} * C.Passes;
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.back(), std::make_pair(Total, Total));
    // Every pass reports once per step it passes, so the count shows each pass took part.
    EXPECT_GE(Calls.size(), C.Passes * (Logo.size() / (2 * codec::ProgressStep)));
    for (size_t I = 0; I < Calls.size(); ++I) {
      EXPECT_EQ(Calls[I].second, Total) << "call " << I;
      if (I == 0) continue;
      EXPECT_GT(Calls[I].first, Calls[I - 1].first) << "call " << I;
      // A step apart, so that reporting costs nothing next to the parse.
      if (I + 1 != Calls.size()) {
        EXPECT_GE(Calls[I].first - Calls[I - 1].first, uint64_t{codec::ProgressStep}) << "call " << I;
      }
    }
  }
  // Nothing to parse: only the closing call.
  std::vector<std::pair<uint64_t, uint64_t>> Calls;
  codec::Options Opts = unchecked();
  Opts.Progress = [&](uint64_t Done, uint64_t Total) { Calls.emplace_back(Done, Total); };
  codec::compress(Bytes{}, Variant::Tiano, Opts);
  EXPECT_EQ(Calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
}

TEST(CodecCompress, SizesShowTheCodesAtWork) {
  // 1 MiB of one byte: a literal, then 4096 matches of 256 bytes at distance 0 in a block whose character/length
  // and position sets are single symbols, so the matches take no bits at all.
  const Bytes Flat(size_t{1} << 20, 0xA5);
  EXPECT_LT(codec::compress(Flat, Variant::Tiano, unchecked()).size(), 64U);
  // A 3-byte pixel repeated: matches at distance 2 cost only their one further distance bit.
  Bytes Pixel(300 * 1000);
  for (size_t I = 0; I < Pixel.size(); ++I) Pixel[I] = static_cast<uint8_t>("\x10\x20\x30"[I % 3]);
  EXPECT_LT(codec::compress(Pixel, Variant::Uefi, unchecked()).size(), 300U * 1000 / 256 / 8 + 64);
  // Incompressible input grows only by its block tables: under 1 %.
  const Bytes Noise = randomBytes(256 * 1024, 4);
  EXPECT_LT(codec::compress(Noise, Variant::Tiano, unchecked()).size(), Noise.size() + Noise.size() / 100);
  // The second copy costs almost nothing in Tiano (window of 1 GiB), and close to a full copy in UEFI (16 KiB).
  Bytes Twice = randomBytes(20000, 5);
  Twice.insert(Twice.end(), Twice.begin(), Twice.end());
  EXPECT_LT(codec::compress(Twice, Variant::Tiano, unchecked()).size(), 20500U);
  EXPECT_GT(codec::compress(Twice, Variant::Uefi, unchecked()).size(), 30000U);
}

TEST(CodecCompress, SeveralBlocksWhenTheSymbolsExceedOneBlock) {
  // 64 KiB of random bytes are 65,536 literals, then 136 KB of bytes 0..15 whose codes are half as long: the
  // statistics change where the first block is full, so the cut pays there and nowhere inside the noise (a cut
  // costs a table of 256 lengths): 65,536 symbols, which the 16-bit block-size field holds as 0.
  Bytes Noise = randomBytes(65536, 6);
  for (uint8_t B : randomBytes(136 * 1000, 7)) Noise.push_back(B & 0x0F);
  const Bytes Packed = codec::compress(Noise, Variant::Tiano, unchecked());
  EXPECT_EQ(Packed[8] << 8 | Packed[9], 0);
  expectRoundTrip(Noise, Variant::Tiano, Parse::Optimal, "random 200 KB");
}

TEST(CodecCompress, UefiStreamsDecodeAsUefiForManySmallInputs) {
  // The decoder reads every stream with a 5-bit position count first and only falls back to 4 bits on a table
  // error, so a UEFI stream whose first block also builds under the 5-bit reading would decode to the wrong
  // bytes or be refused. Short inputs give the first block few and varied table bits, where that happens most.
  std::mt19937 Rng(7);
  for (unsigned I = 0; I < 600; ++I) {
    Bytes Data(1 + Rng() % 40);
    const unsigned Alphabet = 1 + Rng() % 6;
    for (uint8_t &B : Data) B = static_cast<uint8_t>('a' + Rng() % Alphabet);
    expectRoundTrip(Data, Variant::Uefi, I % 2 ? Parse::Lazy : Parse::Optimal, "small input " + std::to_string(I));
    if (HasFailure()) break;
  }
  for (unsigned B = 0; B < 256; ++B) {
    expectRoundTrip(Bytes{static_cast<uint8_t>(B)}, Variant::Uefi, Parse::Optimal, "byte " + std::to_string(B));
    if (HasFailure()) break;
  }
}

TEST(CodecCompress, SkewedByteFrequenciesNeedTheSixteenBitLimit) {
  // Byte i occurs Fibonacci(i) times, in random order: unlimited Huffman codes would be 24 bits deep, beyond what
  // the decoder's tables hold.
  std::vector<uint64_t> F(25);
  F[0] = F[1] = 1;
  for (size_t I = 2; I < F.size(); ++I) F[I] = F[I - 1] + F[I - 2];
  Bytes Data;
  for (size_t I = 0; I < F.size(); ++I) Data.insert(Data.end(), F[I], static_cast<uint8_t>(I * 10));
  std::shuffle(Data.begin(), Data.end(), std::mt19937(8));
  for (Variant V : {Variant::Tiano, Variant::Uefi}) expectRoundTrip(Data, V, Parse::Lazy, "Fibonacci bytes");
}

TEST(CodecDecompress, HelperUsesTheHeaderSizeAndRefusesBrokenBuffers) {
  const Bytes Data = text(5000, 9);
  const Bytes Packed = codec::compress(Data, Variant::Tiano);
  EXPECT_EQ(codec::decompress(Packed), Data);
  EXPECT_EQ(codec::uncompressedSize(Packed), Data.size());
  EXPECT_THROW(codec::decompress(Bytes(7, 0)), codec::CodecError);
  Bytes Truncated(Packed.begin(), Packed.end() - 1);  // one byte short of the compressed size
  EXPECT_THROW(codec::decompress(Truncated), codec::CodecError);
}

}  // namespace
