/*
 * Moves byte lanes in and out of one 32-bit register; an access running past its end reads all
 * ones or is dropped whole.
 */
#include "chipset/TopSwap.h"

namespace sim {

uint64_t TopSwap::read(uint64_t offset, unsigned width) {
  if (offset + width > Size) {
    return allOnes(width);
  }
  return (value_ >> (8 * offset)) & allOnes(width);
}

void TopSwap::write(uint64_t offset, unsigned width, uint64_t value) {
  if (offset + width > Size) {
    return;
  }
  // A one-byte write at offset 2 gives lanes 0x00FF0000.
  uint32_t lanes = static_cast<uint32_t>(allOnes(width) << (8 * offset));
  value_ = (value_ & ~lanes) | (static_cast<uint32_t>(value << (8 * offset)) & lanes);
}

}  // namespace sim
