// Builds compressed logo streams bit by bit for the decoder's tests and the fuzzer's seeds:
// block tables from explicit code lengths, symbols from the canonical codes of those lengths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace streams {

constexpr int CharSymbols = 510;
constexpr int ExtraSymbols = 19;
constexpr int PositionSymbols = 31;

// Writes bits most significant first, bytes in order.
class BitWriter {
 public:
  void Put(uint32_t Value, int Count) {
    for (int Bit = Count - 1; Bit >= 0; --Bit) {
      if (Length % 8 == 0) {
        Bytes.push_back(0);
      }
      if ((Value >> Bit) & 1U) {
        Bytes.back() |= static_cast<uint8_t>(0x80U >> (Length % 8));
      }
      ++Length;
    }
  }
  void PutOnes(int Count) {
    for (int Index = 0; Index < Count; ++Index) {
      Put(1, 1);
    }
  }
  std::vector<uint8_t> Bytes;
  size_t Length = 0;
};

struct Code {
  uint32_t Value = 0;
  int Length = 0;
};

// Canonical codes: shorter lengths first, increasing symbol order within a length.
inline std::vector<Code> CanonicalCodes(const std::vector<uint8_t> &Lengths) {
  std::vector<Code> Codes(Lengths.size());
  uint32_t Next = 0;
  for (int Length = 1; Length <= 16; ++Length) {
    for (size_t Symbol = 0; Symbol < Lengths.size(); ++Symbol) {
      if (Lengths[Symbol] == Length) {
        Codes[Symbol] = {Next >> (16 - Length), Length};
        Next += 1U << (16 - Length);
      }
    }
  }
  return Codes;
}

// A complete code over the given symbols (at least two): lengths L - 1 and L.
inline std::vector<uint8_t> CompleteLengths(int SymbolCount, const std::vector<int> &Used) {
  std::vector<uint8_t> Lengths(SymbolCount, 0);
  int Count = static_cast<int>(Used.size());
  if (Count < 2) {
    throw std::invalid_argument("a complete code needs two symbols");
  }
  int Length = 0;
  while ((1 << Length) < Count) {
    ++Length;
  }
  int Shorter = (1 << Length) - Count;
  for (int Index = 0; Index < Count; ++Index) {
    Lengths[Used[Index]] = static_cast<uint8_t>(Index < Shorter ? Length - 1 : Length);
  }
  return Lengths;
}

// A char code that fills the code space twice, so that its 16-bit sum wraps to 0, and whose
// long codes need 465 of the node pool's 509 nodes. First code: 'B' and 509 (a 256-byte
// match) of one bit. Second code: 'A', 'C', 'D' of 2 bits, 'E' to 'I' of 3 to 7 bits, 'J' of
// 12 bits, and 496 codes of 16 bits (symbols 0 to 64 and 75 to 505) below the last 31 of the
// 4096 roots, 15 nodes each. Symbol 509 is placed last: every long code hangs from a root of
// its own, and then 509 takes over the upper half of the table, roots included.
inline std::vector<uint8_t> TwiceFilledCharLengths() {
  std::vector<uint8_t> Lengths(CharSymbols, 0);
  Lengths['B'] = 1;
  Lengths[509] = 1;
  const uint8_t Short[] = {2, 2, 2, 3, 4, 5, 6, 7, 12};
  for (int Index = 0; Index < 9; ++Index) {
    Lengths['A' + (Index == 0 ? 0 : Index + 1)] = Short[Index];
  }
  for (int Symbol = 0; Symbol <= 505; ++Symbol) {
    if (Symbol < 'A' || Symbol > 'J') {
      Lengths[Symbol] = 16;
    }
  }
  return Lengths;
}

struct Token {
  bool Literal = true;
  uint8_t Byte = 0;
  int Length = 0;         // 3..256
  uint32_t Distance = 0;  // the byte copied is Distance + 1 back
};
inline Token Lit(uint8_t Byte) { return {true, Byte, 0, 0}; }
inline Token Match(int Length, uint32_t Distance) { return {false, 0, Length, Distance}; }
inline std::vector<Token> Literals(const std::string &Text) {
  std::vector<Token> Tokens;
  for (char Character : Text) {
    Tokens.push_back(Lit(static_cast<uint8_t>(Character)));
  }
  return Tokens;
}

inline int PositionSymbol(uint32_t Distance) {
  if (Distance < 2) {
    return static_cast<int>(Distance);
  }
  int Symbol = 0;
  while ((Distance >> Symbol) != 0) {
    ++Symbol;
  }
  return Symbol;
}

// A set given by lengths, or by a single symbol (count 0). Count -1: highest nonzero + 1.
struct LengthSet {
  std::vector<uint8_t> Lengths;
  int Single = -1;
  int Count = -1;
};

// The extra code used unless a block names its own: all 19 symbols, lengths 4 and 5.
inline std::vector<uint8_t> DefaultExtraLengths() {
  std::vector<int> All;
  for (int Symbol = 0; Symbol < ExtraSymbols; ++Symbol) {
    All.push_back(Symbol);
  }
  return CompleteLengths(ExtraSymbols, All);
}

struct Block {
  LengthSet Extra{DefaultExtraLengths()};
  LengthSet Char;
  LengthSet Position;
  std::vector<Token> Tokens;
  int SizeField = -1;  // -1: the number of tokens
};

inline int SetCount(const LengthSet &Set) {
  if (Set.Count >= 0) {
    return Set.Count;
  }
  int Count = 0;
  for (size_t Index = 0; Index < Set.Lengths.size(); ++Index) {
    if (Set.Lengths[Index] != 0) {
      Count = static_cast<int>(Index) + 1;
    }
  }
  return Count;
}

inline void PutLengthValue(BitWriter &Writer, int Value) {
  if (Value < 7) {
    Writer.Put(static_cast<uint32_t>(Value), 3);
  } else {
    Writer.Put(7, 3);
    Writer.PutOnes(Value - 7);
    Writer.Put(0, 1);
  }
}

inline void PutShortLengths(BitWriter &Writer, const LengthSet &Set, int Width, int Special) {
  if (Set.Single >= 0) {
    Writer.Put(0, Width);
    Writer.Put(static_cast<uint32_t>(Set.Single), Width);
    return;
  }
  int Count = SetCount(Set);
  if (Count == 0) {
    throw std::invalid_argument("an empty short set is written as a single symbol");
  }
  Writer.Put(static_cast<uint32_t>(Count), Width);
  int Index = 0;
  while (Index < Count) {
    PutLengthValue(Writer, Index < static_cast<int>(Set.Lengths.size()) ? Set.Lengths[Index] : 0);
    ++Index;
    if (Index == Special) {
      int Zeros = 0;
      while (Zeros < 3 && Index + Zeros < Count && Index + Zeros < static_cast<int>(Set.Lengths.size()) &&
             Set.Lengths[Index + Zeros] == 0) {
        ++Zeros;
      }
      Writer.Put(static_cast<uint32_t>(Zeros), 2);
      Index += Zeros;
    }
  }
}

inline void PutSymbol(BitWriter &Writer, const std::vector<Code> &Codes, int Symbol, const char *Set) {
  if (Symbol >= static_cast<int>(Codes.size()) || Codes[Symbol].Length == 0) {
    throw std::invalid_argument(std::string("symbol without a code in the ") + Set +
                                " set: " + std::to_string(Symbol));
  }
  Writer.Put(Codes[Symbol].Value, Codes[Symbol].Length);
}

inline void PutCharLengths(BitWriter &Writer, const LengthSet &Set, const std::vector<Code> &ExtraCodes) {
  if (Set.Single >= 0) {
    Writer.Put(0, 9);
    Writer.Put(static_cast<uint32_t>(Set.Single), 9);
    return;
  }
  int Count = SetCount(Set);
  Writer.Put(static_cast<uint32_t>(Count), 9);
  int Index = 0;
  while (Index < Count) {
    int Length = Index < static_cast<int>(Set.Lengths.size()) ? Set.Lengths[Index] : 0;
    if (Length != 0) {
      PutSymbol(Writer, ExtraCodes, Length + 2, "extra");
      ++Index;
      continue;
    }
    int Run = 0;
    while (Index + Run < Count && Set.Lengths[Index + Run] == 0) {
      ++Run;
    }
    if (Run >= 20) {
      Run = Run > 531 ? 531 : Run;
      PutSymbol(Writer, ExtraCodes, 2, "extra");
      Writer.Put(static_cast<uint32_t>(Run - 20), 9);
    } else if (Run >= 3) {
      Run = Run > 18 ? 18 : Run;
      PutSymbol(Writer, ExtraCodes, 1, "extra");
      Writer.Put(static_cast<uint32_t>(Run - 3), 4);
    } else {
      Run = 1;
      PutSymbol(Writer, ExtraCodes, 0, "extra");
    }
    Index += Run;
  }
}

inline std::vector<Code> SetCodes(const LengthSet &Set, int SymbolCount) {
  if (Set.Single >= 0) {
    // A single-symbol set: that symbol decodes from no bits.
    std::vector<Code> Codes(SymbolCount);
    if (Set.Single < SymbolCount) {
      Codes[Set.Single] = {0, 0};
    }
    return Codes;
  }
  std::vector<uint8_t> Lengths = Set.Lengths;
  Lengths.resize(SymbolCount, 0);
  return CanonicalCodes(Lengths);
}

inline bool HasSymbol(const LengthSet &Set, const std::vector<Code> &Codes, int Symbol) {
  return Set.Single >= 0 ? Set.Single == Symbol
                         : (Symbol < static_cast<int>(Codes.size()) && Codes[Symbol].Length != 0);
}

inline void PutBlock(BitWriter &Writer, const Block &B, int PositionWidth) {
  Writer.Put(static_cast<uint32_t>(B.SizeField >= 0 ? B.SizeField : static_cast<int>(B.Tokens.size())), 16);
  PutShortLengths(Writer, B.Extra, 5, 3);
  std::vector<Code> ExtraCodes = SetCodes(B.Extra, ExtraSymbols);
  PutCharLengths(Writer, B.Char, ExtraCodes);
  PutShortLengths(Writer, B.Position, PositionWidth, -1);
  std::vector<Code> CharCodes = SetCodes(B.Char, CharSymbols);
  std::vector<Code> PositionCodes = SetCodes(B.Position, PositionSymbols);
  for (const Token &T : B.Tokens) {
    int Symbol = T.Literal ? T.Byte : T.Length + 253;
    if (!HasSymbol(B.Char, CharCodes, Symbol)) {
      throw std::invalid_argument("symbol without a code in the char set: " + std::to_string(Symbol));
    }
    if (B.Char.Single < 0) {
      Writer.Put(CharCodes[Symbol].Value, CharCodes[Symbol].Length);
    }
    if (T.Literal) {
      continue;
    }
    int P = PositionSymbol(T.Distance);
    if (!HasSymbol(B.Position, PositionCodes, P)) {
      throw std::invalid_argument("position symbol without a code: " + std::to_string(P));
    }
    if (B.Position.Single < 0) {
      Writer.Put(PositionCodes[P].Value, PositionCodes[P].Length);
    }
    if (P >= 2) {
      Writer.Put(T.Distance - (1U << (P - 1)), P - 1);
    }
  }
}

// A block whose codes are complete codes over exactly the symbols its tokens use.
inline Block AutoBlock(const std::vector<Token> &Tokens) {
  Block B;
  std::vector<bool> CharUsed(CharSymbols, false);
  std::vector<bool> PositionUsed(PositionSymbols, false);
  for (const Token &T : Tokens) {
    CharUsed[T.Literal ? T.Byte : T.Length + 253] = true;
    if (!T.Literal) {
      PositionUsed[PositionSymbol(T.Distance)] = true;
    }
  }
  auto Collect = [](const std::vector<bool> &Used) {
    std::vector<int> Symbols;
    for (size_t Symbol = 0; Symbol < Used.size(); ++Symbol) {
      if (Used[Symbol]) {
        Symbols.push_back(static_cast<int>(Symbol));
      }
    }
    return Symbols;
  };
  std::vector<int> Chars = Collect(CharUsed);
  if (Chars.size() == 1) {
    B.Char.Single = Chars[0];
  } else if (Chars.size() > 1) {
    B.Char.Lengths = CompleteLengths(CharSymbols, Chars);
  } else {
    B.Char.Single = 0;
  }
  std::vector<int> Positions = Collect(PositionUsed);
  if (Positions.size() <= 1) {
    B.Position.Single = Positions.empty() ? 0 : Positions[0];
  } else {
    B.Position.Lengths = CompleteLengths(PositionSymbols, Positions);
  }
  B.Tokens = Tokens;
  return B;
}

inline void PutLittleEndian32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) {
  for (int Index = 0; Index < 4; ++Index) {
    Bytes[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

// Header + bit stream. The compressed size is the bit stream's length in whole bytes.
inline std::vector<uint8_t> WithHeader(const std::vector<uint8_t> &Bits, uint32_t UncompressedSize) {
  std::vector<uint8_t> Stream(8 + Bits.size());
  PutLittleEndian32(Stream, 0, static_cast<uint32_t>(Bits.size()));
  PutLittleEndian32(Stream, 4, UncompressedSize);
  std::copy(Bits.begin(), Bits.end(), Stream.begin() + 8);
  return Stream;
}

// What the tokens decode to.
inline std::vector<uint8_t> Expand(const std::vector<Block> &Blocks) {
  std::vector<uint8_t> Out;
  for (const Block &B : Blocks) {
    for (const Token &T : B.Tokens) {
      if (T.Literal) {
        Out.push_back(T.Byte);
        continue;
      }
      if (T.Distance + 1 > Out.size()) {
        throw std::invalid_argument("match before the start of the output");
      }
      size_t From = Out.size() - T.Distance - 1;
      for (int Index = 0; Index < T.Length; ++Index) {
        Out.push_back(Out[From + Index]);
      }
    }
  }
  return Out;
}

inline std::vector<uint8_t> Build(const std::vector<Block> &Blocks, int PositionWidth,
                                  int64_t UncompressedSize = -1) {
  BitWriter Writer;
  for (const Block &B : Blocks) {
    PutBlock(Writer, B, PositionWidth);
  }
  uint32_t Size = UncompressedSize >= 0 ? static_cast<uint32_t>(UncompressedSize)
                                        : static_cast<uint32_t>(Expand(Blocks).size());
  return WithHeader(Writer.Bytes, Size);
}

}  // namespace streams
