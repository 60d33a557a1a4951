// Writes a small seed corpus for fuzz_decompress: valid streams of both count widths that
// reach literals, every kind of match copy, long codes, single-symbol sets, several blocks and
// a char code laid over itself.
#include <cstdio>
#include <fstream>
#include <string>

#include "decompress/StreamBuilder.h"

using namespace streams;

namespace {

void Write(const std::string &Folder, const std::string &Name, const std::vector<uint8_t> &Stream) {
  std::ofstream File(Folder + "/" + Name, std::ios::binary);
  File.write(reinterpret_cast<const char *>(Stream.data()), static_cast<std::streamsize>(Stream.size()));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_decompress_seeds FOLDER\n");
    return 1;
  }
  std::string Folder = argv[1];
  Write(Folder, "literals", Build({AutoBlock(Literals("BM boot logo literals"))}, 5));

  std::vector<Token> Copies = Literals("0123456789abcdefghij");
  for (uint32_t Distance : {0U, 1U, 2U, 3U, 6U, 7U, 8U, 15U, 16U, 19U}) {
    Copies.push_back(Match(Distance % 2 == 0 ? 256 : 21, Distance));
  }
  Write(Folder, "copies", Build({AutoBlock(Copies)}, 5));
  Write(Folder, "copies-4bit", Build({AutoBlock(Copies)}, 4));

  // A flat 24-bit picture: one pixel, then 3-byte-period matches.
  std::vector<Token> Flat = Literals("\x10\x80\xf0");
  for (int Index = 0; Index < 60; ++Index) {
    Flat.push_back(Match(256, 2));
  }
  Write(Folder, "flat-pixels", Build({AutoBlock(Flat)}, 5));

  Block Single;
  Single.Char.Single = 0x41;
  Single.Position.Single = 0;
  Single.Tokens = std::vector<Token>(40, Lit(0x41));
  Write(Folder, "single-then-block", Build({Single, AutoBlock({Lit('x'), Match(30, 0)})}, 5));

  Block Long;
  Long.Char.Lengths = std::vector<uint8_t>(CharSymbols, 0);
  std::vector<int> Symbols = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 256, 300};
  for (size_t Index = 0; Index < Symbols.size(); ++Index) {
    Long.Char.Lengths[Symbols[Index]] = static_cast<uint8_t>(Index + 1 < 16 ? Index + 1 : 16);
  }
  Long.Position.Lengths = CompleteLengths(PositionSymbols, {0, 1, 2, 3, 4});
  Long.Tokens = Literals("abcdefghijklmno");
  Long.Tokens.push_back(Match(3, 9));
  Long.Tokens.push_back(Match(47, 4));
  Write(Folder, "long-codes", Build({Long}, 5));

  // A char code that fills the code space twice, with its long codes using most of the node
  // pool, then a plain block.
  Block Twice;
  Twice.Char.Lengths = TwiceFilledCharLengths();
  Twice.Position.Single = 0;
  Twice.SizeField = 5;
  BitWriter Bits;
  PutBlock(Bits, Twice, 5);
  Bits.Put(0x19, 7);  // 0 0 1 1 0 0 1: 'B', 'C', a 256-byte match, 'B', 'C'
  PutBlock(Bits, AutoBlock(Literals("end")), 5);
  Write(Folder, "twice-filled-char-code", WithHeader(Bits.Bytes, 1 + 1 + 256 + 1 + 1 + 3));
  return 0;
}
