// Compressor for the logo format the driver unpacks: LZ77 matches of 3 to 256 bytes over canonical Huffman codes,
// in the Tiano variant (5-bit position-set count) or the UEFI variant (4-bit count).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

namespace codec {

enum class Variant {
  Tiano,  // 5-bit position-set count: distances up to 2^30 - 1
  Uefi,   // 4-bit position-set count: distances up to 2^14 - 1
};

enum class Parse {
  Lazy,     // greedy with one step of look-ahead
  Optimal,  // shortest path over the match graph, priced by the codes of an earlier pass
};

struct Options {
  Parse Parsing = Parse::Optimal;
  // Optimal passes: the first priced by a longest-match parse, each next one by the blocks of the one before.
  // Without Best the passes stop once one has converged (its blocks cost what its prices promised, within 3 %).
  unsigned OptimalPasses = 2;
  unsigned MaxChain = 128;    // hash-chain candidates examined per position
  unsigned NiceLength = 256;  // a match this long is taken without looking further
  // The smallest stream at several times the time: at least 4 optimal passes, 4096 chain candidates (2 of them
  // beyond the last 256 KiB), 64 candidates for 3-byte matches over the last megabyte, blocks cut over more
  // choices, and more ways to send the tables.
  bool Best = false;
  bool Verify = true;  // decode every stream with the driver's decoder and compare before returning it
  // Called while the input is parsed, with the input bytes done so far (counted once per parse pass) and their
  // total, at most once per ProgressStep bytes and once more with Done == Total when the stream is complete (also
  // when the passes stopped early).
  // The values only grow. Empty: no calls. The output does not depend on it.
  std::function<void(uint64_t Done, uint64_t Total)> Progress;
};

// Input bytes between two calls of Options::Progress: a 1920x1080 logo gets a hundred or so per pass.
inline constexpr uint32_t ProgressStep = 65536;

// Thrown when no stream can be produced: input too large for the 32-bit header, no block layout whose UEFI
// reading the decoder tells apart from the Tiano reading, or a stream that does not decode back to the input.
struct CodecError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The complete compressed buffer: the 8-byte header, then the bit stream. On input made mostly of long repeats
// (a logo on flat or smooth backgrounds) every mode also tries the distances its long matches take most often and
// weighs every match length; the thorough mode keeps the smaller of that parse and its plain one.
std::vector<uint8_t> compress(std::span<const uint8_t> Data, Variant V, const Options &Opts = {});

}  // namespace codec
