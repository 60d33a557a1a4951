// The LZ77 reading of the input: literals and matches, in output order.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/Format.h"

namespace codec {

struct Token {
  uint32_t Distance;  // a match copies from (Distance + 1) bytes back
  uint16_t Length;    // 0 for a literal, else 3..256
  uint8_t Literal;

  static Token literal(uint8_t Byte) { return {0, 0, Byte}; }
  static Token match(unsigned Length, uint32_t Distance) { return {Distance, static_cast<uint16_t>(Length), 0}; }
  bool isMatch() const { return Length != 0; }
  unsigned charSymbol() const { return isMatch() ? Length + format::MatchSymbolBias : Literal; }
};

// Position symbol of a distance: 0 and 1 stand for themselves, p >= 2 covers 2^(p-1) .. 2^p - 1.
inline unsigned positionSymbol(uint32_t Distance) { return static_cast<unsigned>(std::bit_width(Distance)); }
// Bits that follow position symbol p.
inline unsigned positionExtraBits(unsigned Symbol) { return Symbol < 2 ? 0 : Symbol - 1; }

}  // namespace codec
