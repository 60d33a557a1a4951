// Decoder of the logo compression format: block-wise LZ77 with canonical Huffman codes.
//
// The block tables are read with the literal bit reader (FillBits/GetBits on DecoderState).
// The symbol loop of a block runs on a 64-bit copy of the bit stream held in registers; it is
// loaded from DecoderState when a block's symbols start and written back, in the reader's own
// terms, before the next block's tables are read, so both readers see one and the same stream.
#include "decompress/Decompress.h"

#include "common/Memory.h"

namespace {

constexpr UINT16 CharSymbolCount = 510;  // 256 literals + 254 match lengths (3..256)
constexpr UINT16 ExtraSymbolCount = 19;
constexpr UINT16 PositionSymbolCount = 31;
constexpr UINT16 NodePoolSize = 2 * CharSymbolCount - 1;
constexpr UINT8 CharTableBits = 12;
constexpr UINT8 ShortTableBits = 8;
constexpr UINT8 ExtraCountWidth = 5;
constexpr UINT8 CharCountWidth = 9;
constexpr UINT8 MaxCodeLength = 16;
constexpr UINT16 ExtraSpecialIndex = 3;
constexpr UINT16 NoSpecialIndex = 0xFFFF;
constexpr UINT16 MatchLengthBias = 253;  // symbol 256 is a match of 3 bytes
constexpr UINT16 TableFailure = 0xFFFF;
constexpr UINT8 TianoCountWidth = 5;
constexpr UINT8 UefiCountWidth = 4;
constexpr UINT32 HeaderSize = 8;
// Matches from this length up are checked for a run of the same match.
constexpr UINT32 RepeatMinLength = 256;
// While an attempt runs, each char table entry holds its symbol (or node) above the symbol's
// code length (0 for a node), so that one load gives both and the length sits where the
// processor's shift takes its count from. The table is built in this form and returned to
// the plain one when decoding ends.
constexpr UINT32 EntrySymbolShift = 6;
constexpr UINT32 EntryLengthMask = (1U << EntrySymbolShift) - 1;
constexpr UINT32 FirstMatchEntry = 256U << EntrySymbolShift;
constexpr UINT32 FirstNodeEntry = static_cast<UINT32>(CharSymbolCount) << EntrySymbolShift;
constexpr UINT32 FirstPositionNodeEntry = static_cast<UINT32>(PositionSymbolCount) << EntrySymbolShift;

// A walk down the node pool visits at most 32 - k bits of the bit buffer and then, with
// nothing left to test, follows left children only; a left walk longer than the pool has
// nodes is a cycle. Stale nodes of earlier tables can form one, so the walk is bounded and
// such a code is a table failure instead of a hang. No walk that ends is cut short.
constexpr UINT32 WalkLimit(UINT8 TableBits) { return 32U - TableBits + NodePoolSize; }

struct DecoderState {
  const UINT8 *InputBase;
  UINT8 *OutputBase;
  UINT32 OutputPosition;
  UINT32 InputPosition;
  UINT16 BitCount;
  UINT32 BitBuffer;
  UINT32 SubBuffer;
  UINT16 BlockRemaining;
  UINT32 InputRemaining;
  UINT32 UncompressedSize;
  UINT16 TableError;
  UINT16 LeftChildren[NodePoolSize];
  UINT16 RightChildren[NodePoolSize];
  UINT8 CharLengths[CharSymbolCount];
  UINT8 ShortLengths[PositionSymbolCount];
  UINT16 CharTable[1U << CharTableBits];
  UINT16 ShortTable[1U << ShortTableBits];
  UINT8 PositionCountWidth;
};

static_assert(sizeof(DecoderState) <= DECOMPRESS_SCRATCH_SIZE, "the decoder state must fit the minimum scratch");

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bit reader on DecoderState
// ---------------------------------------------------------------------------------------------

// Advances the stream by Count bits (0 to 32); past the compressed size zero bytes are fed.
static void FillBits(DecoderState *State, UINT16 Count) {
  // 64-bit shifts: a shift by 32 empties a 32-bit value instead of being undefined.
  State->BitBuffer = static_cast<UINT32>(static_cast<UINT64>(State->BitBuffer) << Count);
  while (Count > State->BitCount) {
    Count = static_cast<UINT16>(Count - State->BitCount);
    State->BitBuffer |= static_cast<UINT32>(static_cast<UINT64>(State->SubBuffer) << Count);
    if (State->InputRemaining > 0) {
      State->InputRemaining--;
      State->SubBuffer = State->InputBase[State->InputPosition];
      State->InputPosition++;
    } else {
      State->SubBuffer = 0;
    }
    State->BitCount = 8;
  }
  State->BitCount = static_cast<UINT16>(State->BitCount - Count);
  State->BitBuffer |= State->SubBuffer >> State->BitCount;
}

static UINT32 GetBits(DecoderState *State, UINT16 Count) {
  UINT32 Value = Count == 0 ? 0 : State->BitBuffer >> (32 - Count);
  FillBits(State, Count);
  return Value;
}

// Follows the node pool from a table entry at or above Threshold, testing the bits of Window
// below the TableBits looked-up ones. Returns the symbol, or TableFailure for a cycle.
static __attribute__((noinline)) UINT32 WalkNodes(const DecoderState *State, UINT32 Entry, UINT32 Threshold,
                                                  UINT32 Window, UINT8 TableBits) {
  UINT32 Mask = 1U << (31 - TableBits);
  UINT32 Steps = 0;
  while (Entry >= Threshold) {
    if (++Steps > WalkLimit(TableBits)) {
      return TableFailure;
    }
    Entry = (Window & Mask) != 0 ? State->RightChildren[Entry] : State->LeftChildren[Entry];
    Mask >>= 1;
  }
  return Entry;
}

// ---------------------------------------------------------------------------------------------
// Table construction
// ---------------------------------------------------------------------------------------------

// With PackEntries the table's entries take the char table's packed form (see
// EntrySymbolShift); the pool's children are always plain.
// Exact, when given, tells whether the lengths fill the 16-bit code space exactly, without
// wrapping: only such a build writes every table entry.
static UINT16 MakeDecodeTable(DecoderState *State, UINT16 SymbolCount, const UINT8 *Lengths, UINT8 TableBits,
                              UINT16 *Table, BOOLEAN PackEntries = FALSE, BOOLEAN *Exact = nullptr) {
  const UINT32 Shift = PackEntries ? EntrySymbolShift : 0;
  UINT16 Count[MaxCodeLength + 1];
  UINT16 Start[MaxCodeLength + 2];
  UINT16 Weight[MaxCodeLength + 1];
  for (UINT32 Index = 0; Index <= MaxCodeLength; Index++) {
    Count[Index] = 0;
  }
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    if (Lengths[Symbol] > MaxCodeLength) {
      return TableFailure;
    }
    Count[Lengths[Symbol]]++;
  }

  // The code space is 16 bits wide and the sums wrap in 16 bits: a set that over-fills it by
  // a multiple of 65536 passes here and is caught below when a short code runs off the table.
  Start[1] = 0;
  UINT32 Space = 0;
  for (UINT32 Length = 1; Length <= MaxCodeLength; Length++) {
    Space += static_cast<UINT32>(Count[Length]) << (16 - Length);
    Start[Length + 1] = static_cast<UINT16>(Start[Length] + (static_cast<UINT32>(Count[Length]) << (16 - Length)));
  }
  if (Exact != nullptr) {
    *Exact = Space == 0x10000U;
  }
  if (Start[MaxCodeLength + 1] != 0) {
    return TableFailure;
  }

  const UINT32 JuBits = 16U - TableBits;
  for (UINT32 Length = 1; Length <= TableBits; Length++) {
    Start[Length] = static_cast<UINT16>(Start[Length] >> JuBits);
    Weight[Length] = static_cast<UINT16>(1U << (TableBits - Length));
  }
  for (UINT32 Length = TableBits + 1U; Length <= MaxCodeLength; Length++) {
    Weight[Length] = static_cast<UINT16>(1U << (16 - Length));
  }

  // Entries from the first long code upwards become the roots of the longer codes.
  const UINT32 TableSize = 1U << TableBits;
  UINT32 FirstRoot = static_cast<UINT32>(Start[TableBits + 1]) >> JuBits;
  if (FirstRoot != 0) {
    for (UINT32 Index = FirstRoot; Index < TableSize; Index++) {
      Table[Index] = 0;
    }
  }

  // New nodes take the indexes from SymbolCount to NodePoolSize - 1; one past them would land
  // unseen in the right children, so the bound below stays although no length set is known
  // to reach it. A short set has at most 31 codes of at most 8 nodes each (248 of at least
  // 988). A complete char code of n symbols has n - 1 inner nodes, at most 509. A char set
  // that fills the code space more than once (the 16-bit sum wraps to 0) is complete codes
  // laid over each other: all but the last of codes up to 12 bits only (a longer one would
  // leave the last more than 4096 codes to fill its space), the last holding every long code.
  // Those need what they would in a complete code, except where they are hung after an
  // earlier code's symbol over their roots: they then go below that symbol, shared by all
  // roots. A search over such sets and symbol orders, in one block and after another block's
  // nodes, found none needing more than 472.
  UINT16 Avail = SymbolCount;
  const UINT16 Mask = static_cast<UINT16>(1U << (15 - TableBits));
  for (UINT16 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    UINT32 Length = Lengths[Symbol];
    if (Length == 0) {
      continue;
    }
    UINT16 Next = static_cast<UINT16>(Start[Length] + Weight[Length]);
    if (Length <= TableBits) {
      if (Next > TableSize) {
        return TableFailure;
      }
      // The range is Weight[Length] entries, a power of two: four entries at a time when it
      // holds at least four.
      const UINT16 Value = static_cast<UINT16>((Symbol << Shift) | (PackEntries ? Length : 0));
      UINT16 *To = Table + Start[Length];
      const UINT32 Count = Weight[Length];
      if (Count >= 4) {
        const UINT64 Quad = 0x0001000100010001ULL * Value;
        for (UINT32 Index = 0; Index < Count; Index += 4) {
          __builtin_memcpy(To + Index, &Quad, 8);
        }
      } else {
        for (UINT32 Index = 0; Index < Count; Index++) {
          To[Index] = Value;
        }
      }
    } else {
      UINT16 Code = Start[Length];
      // The first step's slot is the table entry, the later ones are children in the pool.
      UINT16 *Root = &Table[Code >> JuBits];
      UINT16 Node = static_cast<UINT16>(*Root >> Shift);
      if (Node == 0) {
        if (Avail >= NodePoolSize) {
          return TableFailure;
        }
        State->LeftChildren[Avail] = 0;
        State->RightChildren[Avail] = 0;
        Node = Avail++;
        *Root = static_cast<UINT16>(Node << Shift);
      }
      // Every value a slot can hold (symbol, node, single-symbol fill) is below the pool
      // size, so these indexes are always inside the pool.
      UINT16 *Slot = (Code & Mask) != 0 ? &State->RightChildren[Node] : &State->LeftChildren[Node];
      Code = static_cast<UINT16>(Code << 1);
      for (UINT32 Step = Length - TableBits - 1; Step != 0; Step--) {
        if (*Slot == 0) {
          if (Avail >= NodePoolSize) {
            return TableFailure;
          }
          State->LeftChildren[Avail] = 0;
          State->RightChildren[Avail] = 0;
          *Slot = Avail++;
        }
        Slot = (Code & Mask) != 0 ? &State->RightChildren[*Slot] : &State->LeftChildren[*Slot];
        Code = static_cast<UINT16>(Code << 1);
      }
      *Slot = Symbol;
    }
    Start[Length] = Next;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Block tables
// ---------------------------------------------------------------------------------------------

static UINT16 ReadShortLengths(DecoderState *State, UINT16 SymbolCount, UINT8 CountWidth, UINT16 SpecialIndex) {
  UINT32 Count = GetBits(State, CountWidth);
  if (Count == 0) {
    UINT16 Single = static_cast<UINT16>(GetBits(State, CountWidth));
    for (UINT32 Index = 0; Index < (1U << ShortTableBits); Index++) {
      State->ShortTable[Index] = Single;
    }
    for (UINT32 Index = 0; Index < SymbolCount; Index++) {
      State->ShortLengths[Index] = 0;
    }
    return 0;
  }

  // Count has at most 5 bits and the zero run at most 3 entries after index 3, so every
  // index stays inside the 31 entries.
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Value = State->BitBuffer >> 29;
    if (Value == 7) {
      UINT32 Mask = 1U << 28;
      while ((Mask & State->BitBuffer) != 0) {
        Mask >>= 1;
        Value++;
      }
    }
    // An escape with no terminating 0 inside the 32 buffered bits (a length of 36, never
    // valid) consumes the whole buffer.
    UINT32 Consumed = Value < 7 ? 3 : Value - 3;
    FillBits(State, static_cast<UINT16>(Consumed > 32 ? 32 : Consumed));
    State->ShortLengths[Index++] = static_cast<UINT8>(Value);
    if (Index == SpecialIndex) {
      UINT32 Zeros = GetBits(State, 2);
      while (Zeros-- > 0) {
        State->ShortLengths[Index++] = 0;
      }
    }
  }
  while (Index < SymbolCount) {
    State->ShortLengths[Index++] = 0;
  }
  return MakeDecodeTable(State, SymbolCount, State->ShortLengths, ShortTableBits, State->ShortTable);
}

// Any other build (a failed one, an empty code, a code space filled twice over) leaves
// entries of earlier tables, which decode with the block's new lengths. Rather than rewrite
// the whole table for such a block (a cost out of all proportion to a block of a few
// symbols), the symbol loop takes the length of each entry it looks up from the lengths.
static inline UINT32 WithCurrentLength(const DecoderState *State, UINT32 Entry) {
  UINT32 Symbol = Entry >> EntrySymbolShift;
  UINT32 Length = Symbol < CharSymbolCount ? State->CharLengths[Symbol] : 0;
  return (Symbol << EntrySymbolShift) | Length;
}

// The plain form of the char table, which decoding leaves behind.
static void UnpackCharTable(DecoderState *State) {
  for (UINT32 Index = 0; Index < (1U << CharTableBits); Index++) {
    State->CharTable[Index] = static_cast<UINT16>(State->CharTable[Index] >> EntrySymbolShift);
  }
}

// A failed table build is not reported for this set; a cycle in the extra code's nodes sets
// the table error. Returns whether every table entry carries its symbol's length in the block's
// lengths; otherwise the symbol loop takes each entry's length from them as it decodes.
static BOOLEAN ReadCharLengths(DecoderState *State) {
  UINT32 Count = GetBits(State, CharCountWidth);
  if (Count == 0) {
    UINT16 Single = static_cast<UINT16>(GetBits(State, CharCountWidth));
    for (UINT32 Index = 0; Index < CharSymbolCount; Index++) {
      State->CharLengths[Index] = 0;
    }
    for (UINT32 Index = 0; Index < (1U << CharTableBits); Index++) {
      State->CharTable[Index] = static_cast<UINT16>(Single << EntrySymbolShift);
    }
    return TRUE;
  }

  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Symbol = State->ShortTable[State->BitBuffer >> (32 - ShortTableBits)];
    if (Symbol >= ExtraSymbolCount) {
      Symbol = WalkNodes(State, Symbol, ExtraSymbolCount, State->BitBuffer, ShortTableBits);
      if (Symbol == TableFailure) {
        State->TableError = TableFailure;
        return FALSE;
      }
    }
    // A single-symbol extra set (count 0) codes its symbol in no bits.
    if (State->ShortLengths[Symbol] != 0) {
      FillBits(State, State->ShortLengths[Symbol]);
    }
    if (Symbol <= 2) {
      UINT32 Zeros = Symbol == 0 ? 1 : Symbol == 1 ? GetBits(State, 4) + 3 : GetBits(State, 9) + 20;
      for (; Zeros != 0; Zeros--, Index++) {
        if (Index < CharSymbolCount) {
          State->CharLengths[Index] = 0;
        }
      }
    } else {
      if (Index < CharSymbolCount) {
        State->CharLengths[Index] = static_cast<UINT8>(Symbol - 2);
      }
      Index++;
    }
  }
  for (; Index < CharSymbolCount; Index++) {
    State->CharLengths[Index] = 0;
  }
  // Not reported: decoding goes on with whatever the table holds.
  BOOLEAN Exact = FALSE;
  return MakeDecodeTable(State, CharSymbolCount, State->CharLengths, CharTableBits, State->CharTable, TRUE,
                         &Exact) == 0 &&
         Exact;
}

// ---------------------------------------------------------------------------------------------
// Symbol loop
// ---------------------------------------------------------------------------------------------

// The window helpers are forced inline so that the window stays in registers in the symbol
// loop instead of going through memory on every symbol.
namespace {

// The bit stream as the symbol loop holds it: Bits has Valid valid bits from bit 63 down.
// Bits below them are either 0 or the true bits of the byte at Next; refills OR the same
// bits again, so they never need clearing.
struct StreamWindow {
  UINT64 Bits;
  UINT32 Valid;
  const UINT8 *Next;
  UINT32 Remaining;
  const UINT8 *Start;   // Next when the window was loaded
  UINT32 ZerosFetched;  // zero bytes fed past the compressed size since then
};

}  // namespace

static inline UINT64 LoadBigEndian64(const UINT8 *Bytes) {
  UINT64 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return __builtin_bswap64(Value);
}

static inline __attribute__((always_inline)) void LoadWindow(const DecoderState *State, StreamWindow *Window) {
  UINT32 Pending = State->SubBuffer & ((1U << State->BitCount) - 1U);
  Window->Bits =
      (static_cast<UINT64>(State->BitBuffer) << 32) | (static_cast<UINT64>(Pending) << (32 - State->BitCount));
  Window->Valid = 32U + State->BitCount;
  Window->Next = State->InputBase + State->InputPosition;
  Window->Remaining = State->InputRemaining;
  Window->Start = Window->Next;
  Window->ZerosFetched = 0;
}

// Brings the window to at least 57 valid bits (at least 56 on the eight-byte path).
static inline __attribute__((always_inline)) void Refill(StreamWindow *Window) {
  if (Window->Remaining >= 8) {
    UINT32 Bytes = (63U - Window->Valid) >> 3;
    Window->Bits |= LoadBigEndian64(Window->Next) >> Window->Valid;
    Window->Next += Bytes;
    Window->Remaining -= Bytes;
    Window->Valid += Bytes * 8;
    return;
  }
  while (Window->Valid <= 56) {
    UINT64 Byte = 0;
    if (Window->Remaining > 0) {
      Byte = *Window->Next++;
      Window->Remaining--;
    } else {
      Window->ZerosFetched++;
    }
    Window->Bits |= Byte << (56 - Window->Valid);
    Window->Valid += 8;
  }
}

static inline __attribute__((always_inline)) void Consume(StreamWindow *Window, UINT32 Count) {
  Window->Bits <<= Count;
  Window->Valid -= Count;
}

// Writes the window back in the terms of FillBits: the bit reader then holds the next 32 bits
// and has fetched the fewest whole bytes that cover them, which is what it would hold had it
// read every bit itself. Bytes fetched beyond that are given back.
static inline __attribute__((always_inline)) void StoreWindow(DecoderState *State, StreamWindow *Window) {
  if (Window->Valid < 32) {
    Refill(Window);
  }
  UINT32 Spare = Window->Valid - 32;
  UINT32 GiveBack = Spare / 8;
  UINT32 Fetched = static_cast<UINT32>(Window->Next - Window->Start) + Window->ZerosFetched;
  UINT32 ZerosBack = GiveBack < Window->ZerosFetched ? GiveBack : Window->ZerosFetched;
  UINT32 RealBack = GiveBack - ZerosBack;
  Window->Next -= RealBack;
  Window->Remaining += RealBack;
  State->BitBuffer = static_cast<UINT32>(Window->Bits >> 32);
  State->BitCount = static_cast<UINT16>(Spare % 8);
  State->InputPosition = static_cast<UINT32>(Window->Next - State->InputBase);
  State->InputRemaining = Window->Remaining;
  if (Fetched > GiveBack) {
    State->SubBuffer = Window->ZerosFetched > ZerosBack ? 0 : Window->Next[-1];
  }
}

namespace {

// One period of a short repeat (under 8 bytes) unrolled to a common multiple of the period
// and 16 bytes (the stride). Reading back bytes stored a moment ago at an offset that is not
// a multiple of 8 stalls the processor on every move, so short periods are stored from this
// copy instead. A run of matches over the same repeat (a flat picture) builds it once: a
// match that starts where the last one ended continues its phase, any other is placed by
// the period's bytes at each phase.
struct ShortPattern {
  UINT32 Period;  // 0: nothing built yet
  UINT32 Stride;
  BOOLEAN Extended;  // Bytes laid out flat over a whole match from any phase
  UINT32 EndPhase;   // phase at End, where the last copy from the pattern stopped
  UINT8 *End;
  UINT64 PhaseBytes[7];       // the Period bytes from each phase, as one value
  UINT8 Bytes[6 + 256 + 10];  // any phase followed by the longest match, in whole 16-byte moves
};

}  // namespace

static inline void Copy16(UINT8 *To, const UINT8 *From) { __builtin_memcpy(To, From, 16); }
static inline void Copy8(UINT8 *To, const UINT8 *From) { __builtin_memcpy(To, From, 8); }

static inline UINT64 GatherBytes(const UINT8 *From, UINT32 Count) {
  UINT64 Value = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    Value |= static_cast<UINT64>(From[Index]) << (8 * Index);
  }
  return Value;
}

static __attribute__((noinline)) void CopyShortPeriod(UINT8 *To, const UINT8 *From, UINT32 Period, UINT32 Count,
                                                      ShortPattern *Pattern) {
  UINT32 Phase = Period;
  if (Pattern->Period == Period) {
    if (To == Pattern->End) {
      // The period's bytes before To are the last ones this pattern stored.
      Phase = Pattern->EndPhase;
    } else {
      UINT64 Seed = GatherBytes(From, Period);
      for (UINT32 Index = 0; Index < Period; Index++) {
        if (Pattern->PhaseBytes[Index] == Seed) {
          Phase = Index;
          break;
        }
      }
    }
  }
  if (Phase == Period) {
    UINT32 Stride = Period;
    while ((Stride & 15U) != 0) {
      Stride += Period;
    }
    for (UINT32 Index = 0; Index < Period; Index++) {
      Pattern->Bytes[Index] = From[Index];
    }
    for (UINT32 Index = Period; Index < Stride + 8; Index++) {
      Pattern->Bytes[Index] = Pattern->Bytes[Index - Period];
    }
    for (UINT32 Index = 0; Index < Period; Index++) {
      Pattern->PhaseBytes[Index] = GatherBytes(Pattern->Bytes + Index, Period);
    }
    Pattern->Period = Period;
    Pattern->Stride = Stride;
    Pattern->Extended = FALSE;
    Phase = 0;
  } else if (!Pattern->Extended) {
    // Used a second time: laid out flat, in 16-byte moves from one stride back (the bytes
    // just built one at a time are not read back at once, which would stall).
    for (UINT32 Index = Pattern->Stride; Index < sizeof(Pattern->Bytes); Index += 16) {
      Copy16(Pattern->Bytes + Index, Pattern->Bytes + Index - Pattern->Stride);
    }
    Pattern->Extended = TRUE;
  }
  Pattern->End = To + Count;
  Pattern->EndPhase = (Phase + Count) % Period;
  const UINT8 *const Base = Pattern->Bytes + Phase;
  if (Pattern->Extended) {
    if (Count > 256) {
      // A run of matches filled at once (see DecodeBlocks). One move from the run's start,
      // then moves at 16-byte boundaries of the output, from the phase there: a store that
      // straddles two cache lines costs the processor two.
      Copy16(To, Base);
      const UINT32 Skip = 16U - static_cast<UINT32>(reinterpret_cast<UINTN>(To) & 15U);
      To += Skip;
      Count -= Skip;
      const UINT8 *const Aligned = Pattern->Bytes + (Phase + Skip) % Period;
      const UINT32 Chunk = Pattern->Stride * (256U / Pattern->Stride);
      for (; Count >= Chunk; Count -= Chunk, To += Chunk) {
        for (UINT32 Offset = 0; Offset < Chunk; Offset += 16) {
          Copy16(To + Offset, Aligned + Offset);
        }
      }
      UINT32 Offset = 0;
      for (; Offset + 16 <= Count; Offset += 16) {
        Copy16(To + Offset, Aligned + Offset);
      }
      if (Offset != Count) {
        // Under 16 bytes left: from one stride on, the same phase, as the move starts before
        // To, over bytes of this run.
        const UINT32 Back = Count >= 16 ? 0 : Pattern->Stride;
        Copy16(To + Count - 16, Aligned + Back + Count - 16);
      }
      return;
    }
    // Count is 32 to 256: whole 16-byte moves, then one more that ends at the match's end.
    UINT32 Offset = 0;
    for (; Offset + 16 <= Count; Offset += 16) {
      Copy16(To + Offset, Base + Offset);
    }
    if (Offset != Count) {
      Copy16(To + Count - 16, Base + Count - 16);
    }
    return;
  }
  const UINT32 Stride = Pattern->Stride;
  for (; Count >= Stride; Count -= Stride, To += Stride) {
    for (UINT32 Offset = 0; Offset < Stride; Offset += 16) {
      Copy16(To + Offset, Base + Offset);
    }
  }
  const UINT8 *Next = Base;
  for (; Count >= 16; Count -= 16, To += 16, Next += 16) {
    Copy16(To, Next);
  }
  for (; Count != 0; Count--) {
    *To++ = *Next++;
  }
}

// Copies a match of Count bytes from Distance + 1 bytes back; the source may overlap the
// bytes being produced. Count never reaches past the output; a run of matches from the same
// distance may come as one.
static inline __attribute__((always_inline)) void CopyMatch(UINT8 *To, UINT32 Distance, UINT32 Count,
                                                            ShortPattern *Pattern) {
  const UINT8 *From = To - Distance - 1;
  if (Distance == 0) {
    const UINT64 Fill = 0x0101010101010101ULL * *From;
    if (Count >= 16) {
      // 16-byte stores, the last one ending at the match's end (it rewrites bytes of this
      // same run).
      // A vector value, so that compilers keep it in one 16-byte register.
      typedef UINT64 Pair16 __attribute__((vector_size(16)));
      const Pair16 Pair = {Fill, Fill};
      UINT8 *const End = To + Count;
      for (; Count >= 64; Count -= 64, To += 64) {
        __builtin_memcpy(To, &Pair, 16);
        __builtin_memcpy(To + 16, &Pair, 16);
        __builtin_memcpy(To + 32, &Pair, 16);
        __builtin_memcpy(To + 48, &Pair, 16);
      }
      for (; Count >= 16; Count -= 16, To += 16) {
        __builtin_memcpy(To, &Pair, 16);
      }
      __builtin_memcpy(End - 16, &Pair, 16);
      return;
    }
    for (; Count >= 8; Count -= 8, To += 8) {
      __builtin_memcpy(To, &Fill, 8);
    }
    for (; Count != 0; Count--) {
      *To++ = static_cast<UINT8>(Fill);
    }
    return;
  }
  if (Count == 3) {
    // The shortest match, common in pictures (one pixel): straight-line moves in order, right
    // for any overlap, without a loop whose exit the processor would mispredict.
    To[0] = From[0];
    To[1] = From[1];
    To[2] = From[2];
    return;
  }
  const UINT32 Period = Distance + 1;
  if (Count <= 16 && Count <= Period && Count >= 4) {
    // Source and destination do not overlap: two moves that overlap each other in the
    // middle cover any length from 4 to 16 exactly.
    if (Count >= 8) {
      UINT64 Head;
      UINT64 Tail;
      __builtin_memcpy(&Head, From, 8);
      __builtin_memcpy(&Tail, From + Count - 8, 8);
      __builtin_memcpy(To, &Head, 8);
      __builtin_memcpy(To + Count - 8, &Tail, 8);
    } else {
      UINT32 Head;
      UINT32 Tail;
      __builtin_memcpy(&Head, From, 4);
      __builtin_memcpy(&Tail, From + Count - 4, 4);
      __builtin_memcpy(To, &Head, 4);
      __builtin_memcpy(To + Count - 4, &Tail, 4);
    }
    return;
  }
  if (Period < 8) {
    if (Count >= 32) {
      CopyShortPeriod(To, From, Period, Count, Pattern);
      return;
    }
  } else if (Count >= 8) {
    // Whole moves, then one more that ends at the match's end. It reads bytes at least a
    // move's width back, all of them written before it, and rewrites some with their own
    // values.
    const UINT32 Width = Period >= 16 && Count >= 16 ? 16 : 8;
    UINT32 Offset = 0;
    if (Width == 16) {
      for (; Offset + 16 <= Count; Offset += 16) {
        Copy16(To + Offset, From + Offset);
      }
      if (Offset != Count) {
        Copy16(To + Count - 16, From + Count - 16);
      }
      return;
    }
    for (; Offset + 8 <= Count; Offset += 8) {
      Copy8(To + Offset, From + Offset);
    }
    if (Offset != Count) {
      Copy8(To + Count - 8, From + Count - 8);
    }
    return;
  }
  for (; Count != 0; Count--) {
    *To++ = *From++;
  }
}

// Reads the tables that begin a block, with the bit reader on State. Kept out of the symbol
// loop so that the loop's variables stay in registers. Returns FALSE on a table error;
// EntriesCurrent tells whether the char table's entries carry the block's lengths.
static __attribute__((noinline)) BOOLEAN ReadBlockTables(DecoderState *State, BOOLEAN *EntriesCurrent) {
  State->BlockRemaining = static_cast<UINT16>(GetBits(State, 16));
  State->TableError = ReadShortLengths(State, ExtraSymbolCount, ExtraCountWidth, ExtraSpecialIndex);
  if (State->TableError != 0) {
    return FALSE;
  }
  *EntriesCurrent = ReadCharLengths(State);
  if (State->TableError != 0) {
    return FALSE;
  }
  State->TableError = ReadShortLengths(State, PositionSymbolCount, State->PositionCountWidth, NoSpecialIndex);
  return State->TableError == 0;
}

// While a block's symbols decode, each position table entry holds its symbol (or node) above
// the bits the symbol takes in all: its code and the distance's extra bits, so that one load
// and one shift consume both. The extra set, read with the same table, needs the plain form:
// the table is returned to it before the next block's tables are read and when decoding ends.
static void PackPositionTable(DecoderState *State) {
  for (UINT32 Index = 0; Index < (1U << ShortTableBits); Index++) {
    const UINT32 Entry = State->ShortTable[Index];
    UINT32 Bits = 0;
    if (Entry < PositionSymbolCount) {
      Bits = State->ShortLengths[Entry] + (Entry >= 2 ? Entry - 1 : 0);
    }
    State->ShortTable[Index] = static_cast<UINT16>((Entry << EntrySymbolShift) | Bits);
  }
}

static void UnpackPositionTable(DecoderState *State) {
  for (UINT32 Index = 0; Index < (1U << ShortTableBits); Index++) {
    State->ShortTable[Index] = static_cast<UINT16>(State->ShortTable[Index] >> EntrySymbolShift);
  }
}

// The fast loop runs while no symbol can reach a bound: at least FastInputMargin bytes of
// input remain (a refill loads eight whole bytes, one per pass), at least FastOutputMargin
// bytes of output room (the longest match it takes and a few literals), and the char table's
// entries carry the block's lengths. It takes only the common symbols, those whose codes
// resolve in the tables, and leaves any other to the careful loop unread: a code that goes on
// through the node pool, and a match of RepeatMinLength (the careful loop looks for a run of
// them). Without bound checks, node walks and calls per symbol its variables fit the
// registers.
constexpr UINT32 FastInputMargin = 16;
constexpr UINT32 FastOutputMargin = 256 + 4;
constexpr UINT32 FastMinBlockSymbols = 64;
// Char table entries from here up are left to the careful loop: the longest match, then nodes.
constexpr UINT32 FirstCarefulEntry = (MatchLengthBias + RepeatMinLength) << EntrySymbolShift;

enum class FastResult { Bound, TableError };

// Value as a 32-bit register whose origin the compiler cannot see (the statement is empty),
// so that it neither narrows nor rewrites it.
static inline __attribute__((always_inline)) UINT32 Opaque(UINT32 Value) {
  __asm__("" : "+r"(Value));
  return Value;
}

// The char entry of the next symbol in the fast loop. Left to itself the compiler holds the
// entry in 16 bits from one pass to the next and widens it again before each shift that
// consumes it: one more step on the chain from one lookup to the next.
static inline __attribute__((always_inline)) UINT32 LookUpChar(const UINT16 *CharTable, UINT64 Bits) {
  return Opaque(CharTable[Bits >> (64 - CharTableBits)]);
}

// Decodes symbols of the current block until a bound is near, the block ends or a symbol is
// left to the careful loop; returns TableError when a distance fails as it would there.
static inline __attribute__((always_inline)) FastResult DecodeFast(DecoderState *State, StreamWindow *Window,
                                                                   UINT8 *const Output, UINT8 **OutPointer,
                                                                   const UINT8 *OutLimit,
                                                                   UINT32 *SymbolsLeftPointer,
                                                                   ShortPattern *Pattern) {
  const UINT16 *const CharTable = State->CharTable;
  const UINT16 *const ShortTable = State->ShortTable;
  const UINT8 *const InLimit = Window->Next + (Window->Remaining - FastInputMargin);
  UINT64 Bits = Window->Bits;
  // Only the low six bits of Valid count (the window holds at most 63 bits): a symbol's
  // whole entries are subtracted, their symbol bits landing above them, which keeps the
  // masks of the lengths out of the chain from one symbol's lookups to the next.
  UINT32 Valid = Window->Valid;
  const UINT8 *Next = Window->Next;
  UINT8 *Out = *OutPointer;
  UINT32 SymbolsLeft = *SymbolsLeftPointer;
  FastResult Result = FastResult::Bound;

  // Each symbol's char entry is looked up as soon as the symbol before it is consumed, ahead
  // of the refill that the symbol then decodes from: the refill, whose shift waits on the
  // count of bits left, stays off the chain from one lookup to the next. A refill leaves all
  // 64 bits of Bits true stream bits, whatever Valid counts (the bits below the valid ones
  // are those of the bytes from Next); the symbols of one pass take at most 49 of them (four
  // literals of up to 12 bits, or a match of up to 12 + 8 + 29), so the next lookup still
  // sees 12 true bits. An entry looked up for a symbol the loop then leaves is not used.
  Bits |= LoadBigEndian64(Next) >> (Valid & 63U);
  Next += (~Valid >> 3) & 7U;
  Valid |= 56;
  UINT32 Entry = LookUpChar(CharTable, Bits);
  while (SymbolsLeft != 0 && Next <= InLimit && Out <= OutLimit) {
    // Eight bytes loaded whatever the count: afterwards at least 56 bits are valid.
    Bits |= LoadBigEndian64(Next) >> (Valid & 63U);
    Next += (~Valid >> 3) & 7U;
    Valid |= 56;

    if (Entry < FirstMatchEntry) {
      // A literal from the table has at most 12 bits: four of them fit the 56 valid bits.
      SymbolsLeft--;
      Bits <<= Entry & EntryLengthMask;
      Valid -= Entry;
      *Out++ = static_cast<UINT8>(Entry >> EntrySymbolShift);
      Entry = LookUpChar(CharTable, Bits);
      for (UINT32 More = 0; More < 3 && SymbolsLeft != 0; More++) {
        if (Entry >= FirstMatchEntry) {
          break;
        }
        SymbolsLeft--;
        Bits <<= Entry & EntryLengthMask;
        Valid -= Entry;
        *Out++ = static_cast<UINT8>(Entry >> EntrySymbolShift);
        Entry = LookUpChar(CharTable, Bits);
      }
      continue;
    }
    if (Entry >= FirstCarefulEntry) {
      break;
    }

    // A match code of at most 12 bits, a position code of at most 8 and up to 29 extra bits:
    // all inside the 56 valid bits. The position is looked up before anything is consumed, so
    // that a position code that goes on through the node pool leaves the symbol unread.
    // The shifts of Bits take their counts from the entries' low six bits, which the
    // processor's shift does by itself: no masking between one lookup and the next.
    const UINT64 AfterCode = Bits << (Entry & EntryLengthMask);
    const UINT32 PositionEntry = ShortTable[AfterCode >> (64 - ShortTableBits)];
    if (PositionEntry >= FirstPositionNodeEntry) {
      break;
    }
    SymbolsLeft--;
    const UINT32 Position = PositionEntry >> EntrySymbolShift;
    const UINT32 Taken = PositionEntry & EntryLengthMask;
    // The distance's extra bits are the last of the Taken bits (none for symbols 0 and 1);
    // Taken is at most 37, so the two shifts stay below 64.
    const UINT32 ExtraBits = Position >= 2 ? Position - 1 : 0;
    const UINT32 Low = static_cast<UINT32>((AfterCode >> 1) >> (63 - Taken)) & ((1U << ExtraBits) - 1U);
    const UINT32 Distance = Position >= 2 ? (1U << ExtraBits) + Low : Position;
    // The shift takes the entry itself: given the masked count the distance uses, the compiler
    // would put the masking between the lookups.
    Bits = AfterCode << (Opaque(PositionEntry) & EntryLengthMask);
    Valid -= Entry + PositionEntry;
    const UINT32 Length = (Entry >> EntrySymbolShift) - MatchLengthBias;
    // The next symbol's entry, before the distance check and the copy, which do not feed it.
    Entry = LookUpChar(CharTable, Bits);
    if (Distance >= static_cast<UINTN>(Out - Output)) {
      State->TableError = TableFailure;
      Result = FastResult::TableError;
      break;
    }
    if (Length <= 8 && Distance >= 7) {
      // The common short match from at least 8 bytes back (a pixel or two of a picture): one
      // eight-byte move whose bytes past the match are put back as they were, so that the
      // output beyond the match is left alone without a branch on the length. (A 16-byte
      // form for longer matches measured slower: its read of the bytes beyond waits longer
      // on the stores just made.)
      UINT64 Moved;
      UINT64 Kept;
      __builtin_memcpy(&Moved, Out - Distance - 1, 8);
      __builtin_memcpy(&Kept, Out, 8);
      const UINT64 Mask = ~0ULL >> (64 - 8 * Length);
      const UINT64 Merged = (Moved & Mask) | (Kept & ~Mask);
      __builtin_memcpy(Out, &Merged, 8);
    } else {
      CopyMatch(Out, Distance, Length, Pattern);
    }
    Out += Length;
  }

  Window->Remaining -= static_cast<UINT32>(Next - Window->Next);
  Window->Next = Next;
  Window->Bits = Bits;
  Window->Valid = Valid & 63U;
  *OutPointer = Out;
  *SymbolsLeftPointer = SymbolsLeft;
  return Result;
}

static void DecodeBlocks(DecoderState *State) {
  UINT8 *const Output = State->OutputBase;
  UINT8 *const OutputEnd = Output + State->UncompressedSize;
  UINT8 *Out = Output + State->OutputPosition;
  // Past it the fast loop leaves symbols to the careful one; an output smaller than the
  // margin is decoded by the careful loop alone.
  const BOOLEAN FastOutput = State->UncompressedSize >= FastOutputMargin;
  const UINT8 *const FastOutLimit = FastOutput ? OutputEnd - FastOutputMargin : Output;
  // Cleared while the careful loop runs a series of long matches (a flat picture), which the
  // fast loop would only hand back.
  BOOLEAN TryFast = FastOutput;
  // Whether the position table is in its packed form (see PackPositionTable).
  BOOLEAN PositionPacked = FALSE;
  // Symbols left in the block: the 16-bit count, with 0 read as 65536 once a block begins.
  UINT32 SymbolsLeft = State->BlockRemaining;
  StreamWindow Window;
  LoadWindow(State, &Window);
  ShortPattern Pattern;
  Pattern.Period = 0;
  // Whether the stream position lives in Window (symbols) or in State (block tables).
  BOOLEAN WindowLive = TRUE;
  // Whether the char table's entries carry the block's code lengths (see WithCurrentLength).
  // A stop inside a block leaves nothing to resume, so the state need not keep it.
  BOOLEAN EntriesCurrent = TRUE;

  for (;;) {
    if (SymbolsLeft == 0) {
      StoreWindow(State, &Window);
      WindowLive = FALSE;
      // Through a copy: the flag itself stays in a register, its address never taken.
      BOOLEAN Current = TRUE;
      if (PositionPacked) {
        UnpackPositionTable(State);
        PositionPacked = FALSE;
      }
      const BOOLEAN Read = ReadBlockTables(State, &Current);
      EntriesCurrent = Current;
      if (!Read) {
        break;
      }
      SymbolsLeft = State->BlockRemaining == 0 ? 0x10000U : State->BlockRemaining;
      // A short block is left to the careful loop: packing the table would cost it more than
      // the fast loop gains (a stream of one-symbol blocks is the decoder's worst case).
      if (SymbolsLeft >= FastMinBlockSymbols) {
        PackPositionTable(State);
        PositionPacked = TRUE;
      }
      LoadWindow(State, &Window);
      WindowLive = TRUE;
    }
    if (TryFast && EntriesCurrent && PositionPacked && Window.Remaining >= FastInputMargin && Out <= FastOutLimit) {
      if (DecodeFast(State, &Window, Output, &Out, FastOutLimit, &SymbolsLeft, &Pattern) ==
          FastResult::TableError) {
        break;
      }
      if (SymbolsLeft == 0) {
        continue;
      }
    }
    TryFast = FastOutput;
    SymbolsLeft--;

    if (Window.Valid < 32) {
      Refill(&Window);
    }
    UINT32 Entry = State->CharTable[Window.Bits >> (64 - CharTableBits)];
    if (!EntriesCurrent) {
      Entry = WithCurrentLength(State, Entry);
    }
    if (Entry < FirstMatchEntry) {
      Consume(&Window, Entry & EntryLengthMask);
      if (Out == OutputEnd) {
        break;
      }
      *Out++ = static_cast<UINT8>(Entry >> EntrySymbolShift);
      // More literals in the same step while the window holds the longest code (16 bits, so
      // that every looked-up bit is a true one and any length can be consumed), the block has
      // symbols left and the output room: up to four per refill. A match or a long code is
      // only looked at here and takes the full path.
      while (Window.Valid >= MaxCodeLength && SymbolsLeft != 0 && Out != OutputEnd) {
        Entry = State->CharTable[Window.Bits >> (64 - CharTableBits)];
        if (!EntriesCurrent) {
          Entry = WithCurrentLength(State, Entry);
        }
        if (Entry >= FirstMatchEntry) {
          break;
        }
        SymbolsLeft--;
        Consume(&Window, Entry & EntryLengthMask);
        *Out++ = static_cast<UINT8>(Entry >> EntrySymbolShift);
      }
      continue;
    }
    // The match's bits, from its first: all that decides it when no code goes through the
    // node pool (Window holds at least 32 bits here).
    const UINT64 MatchBits = Window.Bits;
    BOOLEAN Walked = FALSE;
    UINT32 Symbol = Entry >> EntrySymbolShift;
    UINT32 CodeLength = Entry & EntryLengthMask;
    if (Entry >= FirstNodeEntry) {
      Walked = TRUE;
      Symbol = WalkNodes(State, Symbol, CharSymbolCount, static_cast<UINT32>(Window.Bits >> 32), CharTableBits);
      if (Symbol == TableFailure) {
        State->TableError = TableFailure;
        break;
      }
      CodeLength = State->CharLengths[Symbol];
    }
    Consume(&Window, CodeLength);

    if (Symbol < 256) {
      if (Out == OutputEnd) {
        break;
      }
      *Out++ = static_cast<UINT8>(Symbol);
      continue;
    }

    UINT32 Length = Symbol - MatchLengthBias;
    if (Length >= RepeatMinLength) {
      TryFast = FALSE;
    }
    if (Window.Valid < 32) {
      Refill(&Window);
    }
    UINT32 Bits = static_cast<UINT32>(Window.Bits >> 32);
    UINT32 Distance = State->ShortTable[Bits >> (32 - ShortTableBits)] >> (PositionPacked ? EntrySymbolShift : 0);
    if (Distance >= PositionSymbolCount) {
      Walked = TRUE;
      Distance = WalkNodes(State, Distance, PositionSymbolCount, Bits, ShortTableBits);
      if (Distance == TableFailure) {
        State->TableError = TableFailure;
        break;
      }
    }
    const UINT32 PositionLength = State->ShortLengths[Distance];
    Consume(&Window, PositionLength);
    UINT32 ExtraBits = 0;
    if (Distance >= 2) {
      ExtraBits = Distance - 1;
      if (Window.Valid < 32) {
        Refill(&Window);
      }
      UINT32 Low = static_cast<UINT32>(Window.Bits >> (64 - ExtraBits));
      Consume(&Window, ExtraBits);
      Distance = (1U << ExtraBits) + Low;
    }

    // A run of identical long matches (a flat picture): the lookups of this match saw at
    // most the first Seen bits of its stream. While the stream goes on with those same bits,
    // the next symbol is this match again (the tables stay those of the block) and its
    // lookups are skipped; its source check holds as well, the output having only grown.
    // Seen 0: no such run is looked for.
    const UINT32 Used = CodeLength + PositionLength + ExtraBits;
    UINT32 Seen = 0;
    UINT64 Key = 0;
    if (Length >= RepeatMinLength && !Walked) {
      Seen = CodeLength + ShortTableBits > Used ? CodeLength + ShortTableBits : Used;
      Seen = Seen > CharTableBits ? Seen : CharTableBits;
      if (Seen <= 32) {
        Key = MatchBits >> (64 - Seen);
      } else {
        Seen = 0;
      }
    }

    // The source must lie inside what has been written.
    if (Distance >= static_cast<UINTN>(Out - Output)) {
      State->TableError = TableFailure;
      break;
    }
    UINTN Room = static_cast<UINTN>(OutputEnd - Out);
    UINT32 Count = Length < Room ? Length : static_cast<UINT32>(Room);
    CopyMatch(Out, Distance, Count, &Pattern);
    Out += Count;
    if (Out == OutputEnd) {
      break;
    }
    if (Seen == 0) {
      continue;
    }
    // The run's matches are counted first and filled as one: each copies from the same
    // distance back, so one long copy gives the same bytes. Counting stops where the plain
    // loop would stop reading, when the output is full.
    Room = static_cast<UINTN>(OutputEnd - Out);
    UINTN Total = 0;
    while (SymbolsLeft != 0 && Total < Room) {
      if (Window.Valid < 32) {
        Refill(&Window);
      }
      if ((Window.Bits >> (64 - Seen)) != Key) {
        break;
      }
      SymbolsLeft--;
      Consume(&Window, Used);
      Total += Length;
    }
    if (Total == 0) {
      continue;
    }
    Count = static_cast<UINT32>(Total < Room ? Total : Room);
    CopyMatch(Out, Distance, Count, &Pattern);
    Out += Count;
    if (Out == OutputEnd) {
      break;
    }
  }

  if (WindowLive) {
    // Decoding stopped inside a block; a stop while its tables were read leaves State's.
    StoreWindow(State, &Window);
    State->BlockRemaining = static_cast<UINT16>(SymbolsLeft);
  }
  UnpackCharTable(State);
  if (PositionPacked) {
    UnpackPositionTable(State);
  }
  State->OutputPosition = static_cast<UINT32>(Out - Output);
}

// ---------------------------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------------------------

static UINT32 ReadLittleEndian32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

extern "C" EFI_STATUS DecompressBuffer(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                                       UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  if (ScratchSize < DECOMPRESS_SCRATCH_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceSize < HeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Source);
  UINT32 CompressedSize = ReadLittleEndian32(Bytes);
  UINT32 UncompressedSize = ReadLittleEndian32(Bytes + 4);
  if (UncompressedSize == 0) {
    return EFI_SUCCESS;
  }
  // Without wrap-around: a compressed size within 8 of 2^32 never fits.
  if (static_cast<UINT64>(SourceSize) < static_cast<UINT64>(CompressedSize) + HeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  if (DestinationSize != UncompressedSize) {
    return EFI_INVALID_PARAMETER;
  }

  DecoderState *State = static_cast<DecoderState *>(Scratch);
  const UINT8 Widths[2] = {TianoCountWidth, UefiCountWidth};
  for (UINT8 Width : Widths) {
    FillBytesValueFirst(Scratch, 0, DECOMPRESS_SCRATCH_SIZE);
    State->InputBase = Bytes + HeaderSize;
    State->OutputBase = static_cast<UINT8 *>(Destination);
    State->InputRemaining = CompressedSize;
    State->UncompressedSize = UncompressedSize;
    State->PositionCountWidth = Width;
    FillBits(State, 32);
    DecodeBlocks(State);
    if (State->TableError == 0) {
      break;
    }
  }
  return State->TableError != 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
