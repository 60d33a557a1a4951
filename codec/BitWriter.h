// Bit sinks for the compressed stream, which the decoder reads most significant bit first, bytes in order.
#pragma once

#include <cstdint>
#include <vector>

namespace codec {

class BitWriter {
 public:
  // Appends the low Count bits of Value (Count up to 32), most significant first.
  void put(uint32_t Value, unsigned Count) {
    if (Count == 0) return;
    Accumulator_ = Accumulator_ << Count | (Value & ((uint64_t{1} << Count) - 1));
    Pending_ += Count;
    while (Pending_ >= 8) {
      Pending_ -= 8;
      Bytes_.push_back(static_cast<uint8_t>(Accumulator_ >> Pending_));
    }
    Accumulator_ &= (uint64_t{1} << Pending_) - 1;
  }

  uint64_t bitCount() const { return uint64_t{Bytes_.size()} * 8 + Pending_; }

  // The bytes written, the last one completed with zero bits.
  std::vector<uint8_t> finish() {
    if (Pending_ != 0) {
      Bytes_.push_back(static_cast<uint8_t>(Accumulator_ << (8 - Pending_)));
      Pending_ = 0;
      Accumulator_ = 0;
    }
    return std::move(Bytes_);
  }

 private:
  std::vector<uint8_t> Bytes_;
  uint64_t Accumulator_ = 0;
  unsigned Pending_ = 0;
};

// Counts what a BitWriter would write: sizes the tables of a block without producing them.
class BitCounter {
 public:
  void put(uint32_t, unsigned Count) { Bits_ += Count; }
  uint64_t bitCount() const { return Bits_; }

 private:
  uint64_t Bits_ = 0;
};

}  // namespace codec
