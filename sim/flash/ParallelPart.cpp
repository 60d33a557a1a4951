#include "flash/ParallelPart.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "flash/AmdPart.h"
#include "flash/IntelPart.h"

namespace sim {

ParallelPart::~ParallelPart() = default;

void ParallelPart::checkLoad(std::span<const uint8_t> Array) const {
  if (Array.size() != Row_->Size) {
    throw std::invalid_argument(std::string("a ") + Row_->Name + " holds " + std::to_string(Row_->Size) +
                                " bytes, not " + std::to_string(Array.size()));
  }
}

std::unique_ptr<ParallelPart> makeParallelPart(const ParallelPartRow &Row, bool ByteMode, bool PowerUpLocked) {
  if (Row.CommandSet == ParallelCommandSet::Intel) {
    if (ByteMode) throw std::invalid_argument(std::string("a ") + Row.Name + " has no byte mode");
    return std::make_unique<IntelPart>(Row, PowerUpLocked);
  }
  if (PowerUpLocked) throw std::invalid_argument(std::string("a ") + Row.Name + " has no power-up lock");
  if (ByteMode && !Row.ByteStrap) {
    throw std::invalid_argument(std::string("a ") + Row.Name + " cannot be strapped for bytes");
  }
  return std::make_unique<AmdPart>(Row, Row.WordBus && !ByteMode);
}

uint32_t parallelAddressOf(uint64_t WindowOffset, uint64_t WindowSize, uint32_t PartSize) {
  uint64_t FromTop = WindowSize - WindowOffset;  // 1 for the byte at 4 GiB - 1
  return static_cast<uint32_t>((PartSize - FromTop % PartSize) % PartSize);
}

std::vector<uint8_t> parallelWindowView(std::span<const uint8_t> Array, uint64_t WindowSize) {
  std::vector<uint8_t> View(WindowSize, 0xFF);
  if (Array.empty()) return View;
  for (uint64_t O = 0; O < WindowSize; ++O) {
    View[O] = Array[parallelAddressOf(O, WindowSize, static_cast<uint32_t>(Array.size()))];
  }
  return View;
}

std::vector<uint8_t> parallelArrayFromWindow(std::span<const uint8_t> Window, uint32_t PartSize) {
  std::vector<uint8_t> Array(PartSize, 0xFF);
  size_t Take = std::min<size_t>(Window.size(), PartSize);
  std::copy(Window.end() - static_cast<std::ptrdiff_t>(Take), Window.end(),
            Array.end() - static_cast<std::ptrdiff_t>(Take));
  return Array;
}

bool ParallelWindow::inOneCopy(uint64_t Offset, unsigned Width, const char *What, uint64_t Value) {
  uint32_t First = parallelAddressOf(Offset, Size_, Part_->size());
  if (uint64_t{First} + Width <= Part_->size()) return true;
  char Text[128];
  std::snprintf(Text, sizeof(Text), "%s%u at 0x%08" PRIX64 " (0x%" PRIX64 ") straddles two copies of the %s", What,
                Width * 8, Base_ + Offset, Value, Part_->row().Name);
  reportFault(Text);
  return false;
}

uint64_t ParallelWindow::read(uint64_t Offset, unsigned Width) {
  if (!inOneCopy(Offset, Width, "read", 0)) return allOnes(Width);
  return Part_->read(parallelAddressOf(Offset, Size_, Part_->size()), Width, nowNs());
}

void ParallelWindow::write(uint64_t Offset, unsigned Width, uint64_t Value) {
  if (!inOneCopy(Offset, Width, "write", Value)) return;
  Part_->write(parallelAddressOf(Offset, Size_, Part_->size()), Width, Value, nowNs());
}

}  // namespace sim
