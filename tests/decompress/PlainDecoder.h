// The logo decoder written the plain way, step for step: a bit reader that moves one byte at a time, one table
// lookup per symbol, byte-at-a-time copies. It is the yardstick the driver's DecompressBuffer is held to: the same
// status and the same destination bytes for any input (the differential tests and the fuzz target), and the
// time the plain procedure takes (the benchmark's worst case).
//
// Where the plain procedure would not end (a node walk caught in a cycle of stale nodes from earlier tables), it
// gives up after as many steps as the driver does and reports the table error the driver reports; an escaped
// code length whose terminating 0 lies beyond the 32 buffered bits consumes those 32 bits, as in the driver.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace plain {

constexpr uint32_t ScratchSize = 13376;
constexpr uint64_t Success = 0;
constexpr uint64_t InvalidParameter = 0x8000000000000002ULL;

class Decoder {
 public:
  // Same arguments and results as DecompressBuffer; the state lives in this object, not in a scratch.
  uint64_t decompress(const void *Source, uint32_t SourceSize, void *Destination, uint32_t DestinationSize,
                      uint32_t Scratch) {
    if (Scratch < ScratchSize || SourceSize < 8) return InvalidParameter;
    const uint8_t *Bytes = static_cast<const uint8_t *>(Source);
    const uint32_t Compressed = le32(Bytes), Original = le32(Bytes + 4);
    if (Original == 0) return Success;
    if (uint64_t{SourceSize} < uint64_t{Compressed} + 8) return InvalidParameter;
    if (DestinationSize != Original) return InvalidParameter;
    for (uint8_t Width : {uint8_t{5}, uint8_t{4}}) {
      S = State{};
      S.In = Bytes + 8;
      S.Out = static_cast<uint8_t *>(Destination);
      S.InRemaining = Compressed;
      S.Original = Original;
      S.PositionWidth = Width;
      fillBits(32);
      decodeBlocks();
      if (S.BadTable == 0) break;
    }
    return S.BadTable != 0 ? InvalidParameter : Success;
  }

 private:
  static constexpr uint16_t NChar = 510, NExtra = 19, NPosition = 31, Pool = 2 * NChar - 1, Fail = 0xFFFF;

  struct State {
    const uint8_t *In = nullptr;
    uint8_t *Out = nullptr;
    uint32_t OutPos = 0, InPos = 0;
    uint16_t BitCount = 0;
    uint32_t BitBuf = 0, SubBitBuf = 0;
    uint16_t BlockSize = 0;
    uint32_t InRemaining = 0, Original = 0;
    uint16_t BadTable = 0;
    uint16_t Left[Pool] = {}, Right[Pool] = {};
    uint8_t CharLen[NChar] = {}, ShortLen[NPosition] = {};
    uint16_t CharTable[4096] = {}, ShortTable[256] = {};
    uint8_t PositionWidth = 5;
  };
  State S;

  static uint32_t le32(const uint8_t *B) { return B[0] | B[1] << 8 | B[2] << 16 | uint32_t{B[3]} << 24; }

  void fillBits(uint16_t N) {
    S.BitBuf = static_cast<uint32_t>(uint64_t{S.BitBuf} << N);
    while (N > S.BitCount) {
      N = static_cast<uint16_t>(N - S.BitCount);
      S.BitBuf |= static_cast<uint32_t>(uint64_t{S.SubBitBuf} << N);
      if (S.InRemaining > 0) {
        S.InRemaining--;
        S.SubBitBuf = S.In[S.InPos++];
      } else {
        S.SubBitBuf = 0;
      }
      S.BitCount = 8;
    }
    S.BitCount = static_cast<uint16_t>(S.BitCount - N);
    S.BitBuf |= S.SubBitBuf >> S.BitCount;
  }

  uint32_t getBits(uint16_t N) {
    const uint32_t V = N == 0 ? 0 : S.BitBuf >> (32 - N);
    fillBits(N);
    return V;
  }

  // The symbol of a set with lookup width K and node threshold M, its code consumed; Fail for a cycle.
  uint32_t decodeSymbol(const uint16_t *Table, const uint8_t *Lengths, uint32_t K, uint32_t M) {
    uint32_t E = Table[S.BitBuf >> (32 - K)];
    uint32_t Mask = 1U << (31 - K), Steps = 0;
    while (E >= M) {
      if (++Steps > 32 - K + Pool) return Fail;
      E = (S.BitBuf & Mask) != 0 ? S.Right[E] : S.Left[E];
      Mask >>= 1;
    }
    fillBits(Lengths[E]);
    return E;
  }

  uint16_t makeTable(uint16_t NSym, const uint8_t *Len, uint8_t Bits, uint16_t *Table) {
    uint16_t Count[17] = {}, Start[18] = {}, Weight[17] = {};
    for (uint16_t I = 0; I < NSym; I++) {
      if (Len[I] > 16) return Fail;
      Count[Len[I]]++;
    }
    Start[1] = 0;
    for (int I = 1; I <= 16; I++) Start[I + 1] = static_cast<uint16_t>(Start[I] + (Count[I] << (16 - I)));
    if (Start[17] != 0) return Fail;
    const int Ju = 16 - Bits;
    for (int I = 1; I <= Bits; I++) {
      Start[I] = static_cast<uint16_t>(Start[I] >> Ju);
      Weight[I] = static_cast<uint16_t>(1U << (Bits - I));
    }
    for (int I = Bits + 1; I <= 16; I++) Weight[I] = static_cast<uint16_t>(1U << (16 - I));
    const uint32_t Size = 1U << Bits;
    const uint32_t J = Start[Bits + 1] >> Ju;
    if (J != 0)
      for (uint32_t I = J; I < Size; I++) Table[I] = 0;
    uint16_t Avail = NSym;
    const uint16_t Mask = static_cast<uint16_t>(1U << (15 - Bits));
    for (uint16_t Sym = 0; Sym < NSym; Sym++) {
      const uint32_t L = Len[Sym];
      if (L == 0) continue;
      const uint16_t Next = static_cast<uint16_t>(Start[L] + Weight[L]);
      if (L <= Bits) {
        if (Next > Size) return Fail;
        for (uint32_t I = Start[L]; I < Next; I++) Table[I] = Sym;
      } else {
        uint16_t K = Start[L];
        uint16_t *P = &Table[K >> Ju];
        for (uint32_t I = L - Bits; I != 0; I--) {
          if (*P == 0) {
            if (Avail >= Pool) return Fail;
            S.Right[Avail] = S.Left[Avail] = 0;
            *P = Avail++;
          }
          P = (K & Mask) != 0 ? &S.Right[*P] : &S.Left[*P];
          K = static_cast<uint16_t>(K << 1);
        }
        *P = Sym;
      }
      Start[L] = Next;
    }
    return 0;
  }

  uint16_t readShortLengths(uint16_t N, uint8_t Width, uint16_t Special) {
    const uint32_t Count = getBits(Width);
    if (Count == 0) {
      const uint16_t C = static_cast<uint16_t>(getBits(Width));
      for (uint16_t &E : S.ShortTable) E = C;
      for (uint16_t I = 0; I < N; I++) S.ShortLen[I] = 0;
      return 0;
    }
    uint32_t I = 0;
    while (I < Count) {
      uint32_t V = S.BitBuf >> 29;
      if (V == 7) {
        for (uint32_t Mask = 1U << 28; (Mask & S.BitBuf) != 0; Mask >>= 1) V++;
      }
      const uint32_t Used = V < 7 ? 3 : V - 3;
      fillBits(static_cast<uint16_t>(Used > 32 ? 32 : Used));
      S.ShortLen[I++] = static_cast<uint8_t>(V);
      if (I == Special) {
        for (uint32_t Z = getBits(2); Z > 0; Z--) S.ShortLen[I++] = 0;
      }
    }
    while (I < N) S.ShortLen[I++] = 0;
    return makeTable(N, S.ShortLen, 8, S.ShortTable);
  }

  void readCharLengths() {
    const uint32_t Count = getBits(9);
    if (Count == 0) {
      const uint16_t C = static_cast<uint16_t>(getBits(9));
      std::memset(S.CharLen, 0, sizeof S.CharLen);
      for (uint16_t &E : S.CharTable) E = C;
      return;
    }
    uint32_t I = 0;
    while (I < Count) {
      const uint32_t T = decodeSymbol(S.ShortTable, S.ShortLen, 8, NExtra);
      if (T == Fail) {
        S.BadTable = Fail;
        return;
      }
      if (T <= 2) {
        const uint32_t Zeros = T == 0 ? 1 : T == 1 ? getBits(4) + 3 : getBits(9) + 20;
        for (uint32_t Z = 0; Z < Zeros; Z++, I++)
          if (I < NChar) S.CharLen[I] = 0;
      } else {
        if (I < NChar) S.CharLen[I] = static_cast<uint8_t>(T - 2);
        I++;
      }
    }
    while (I < NChar) S.CharLen[I++] = 0;
    makeTable(NChar, S.CharLen, 12, S.CharTable);
  }

  void decodeBlocks() {
    for (;;) {
      if (S.BlockSize == 0) {
        S.BlockSize = static_cast<uint16_t>(getBits(16));
        if ((S.BadTable = readShortLengths(NExtra, 5, 3)) != 0) return;
        readCharLengths();
        if (S.BadTable != 0) return;
        if ((S.BadTable = readShortLengths(NPosition, S.PositionWidth, 0xFFFF)) != 0) return;
      }
      S.BlockSize--;
      const uint32_t C = decodeSymbol(S.CharTable, S.CharLen, 12, NChar);
      if (C == Fail) {
        S.BadTable = Fail;
        return;
      }
      if (C < 256) {
        if (S.OutPos >= S.Original) return;
        S.Out[S.OutPos++] = static_cast<uint8_t>(C);
        continue;
      }
      uint32_t Length = C - 253;
      uint32_t P = decodeSymbol(S.ShortTable, S.ShortLen, 8, NPosition);
      if (P == Fail) {
        S.BadTable = Fail;
        return;
      }
      if (P >= 2) P = (1U << (P - 1)) + getBits(static_cast<uint16_t>(P - 1));
      if (uint64_t{P} + 1 > S.OutPos) {
        S.BadTable = Fail;
        return;
      }
      uint32_t From = S.OutPos - P - 1;
      for (; Length > 0 && S.OutPos < S.Original; Length--) S.Out[S.OutPos++] = S.Out[From++];
      if (S.OutPos >= S.Original) return;
    }
  }
};

// One decode with a fresh decoder (the state is 13 KiB, too large for the stack of a fuzzer thread).
inline uint64_t decompress(const void *Source, uint32_t SourceSize, void *Destination, uint32_t DestinationSize,
                           uint32_t Scratch = ScratchSize) {
  auto D = std::make_unique<Decoder>();
  return D->decompress(Source, SourceSize, Destination, DestinationSize, Scratch);
}

}  // namespace plain
