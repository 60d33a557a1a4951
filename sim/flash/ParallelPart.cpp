/*
 * Holds what the parallel parts share whatever their command set, and maps a part into the address
 * window. A part asks admits before it changes its array; that call also writes the activity
 * account, in which successive programs are gathered into one pending line until something else
 * has to be logged. operationResult computes what an operation leaves in the cells, and
 * cutOperation builds on it for a power failure half way. The window turns each offset into a part
 * address counted from the top, and the two image helpers apply the same top alignment to whole
 * arrays.
 */
#include "flash/ParallelPart.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "flash/AmdPart.h"
#include "flash/IntelPart.h"

namespace sim {

// Virtual because makeParallelPart hands out parts as pointers to this base and they are deleted
// through it.
ParallelPart::~ParallelPart() = default;

namespace {

// Six digits are a minimum: the last byte of a 32 MiB part prints as 0x1FFFFFF.
std::string hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%06X", Value);
  return Text;
}

std::string sizeText(uint32_t Bytes) {
  return Bytes % 1024 == 0 ? std::to_string(Bytes / 1024) + " KiB" : std::to_string(Bytes) + " bytes";
}

}  // namespace

void ParallelPart::flushPrograms() {
  if (Programs_ == 0) return;
  Activity_.push_back("program " + hex(FirstProgram_) + "-" + hex(LastProgram_) + ", " +
                      std::to_string(ProgrammedBytes_) + " bytes in " + std::to_string(Programs_) + " program" +
                      (Programs_ == 1 ? "" : "s"));
  // The address range needs no reset, since admits sets it afresh whenever Programs_ is 0.
  Programs_ = ProgrammedBytes_ = 0;
}

// Call it once for each operation, as every call is logged or counted.
bool ParallelPart::admits(BiosWriteProtect::Access Kind, uint32_t Address, uint32_t Length) {
  bool Admitted = Protect_ == nullptr || Protect_->admits(Kind, Address, Length);
  // Pending programs go out first so that the account stays in the order things happened.
  if (Kind == BiosWriteProtect::Access::Erase || !Admitted) flushPrograms();
  if (!Admitted) {
    Activity_.push_back(std::string(Kind == BiosWriteProtect::Access::Erase ? "erase " : "program ") +
                        hex(Address) + " refused: BIOS write enable clear");
  } else if (Kind == BiosWriteProtect::Access::Erase) {
    Activity_.push_back("erase " + hex(Address) + " (" + sizeText(Length) + ")");
  } else {
    // Widens one inclusive range, gaps included: single bytes at 0x100 and 0x200 are later
    // reported as 0x000100-0x000200, 2 bytes in 2 programs. The count is raised only afterwards
    // because 0 marks the first program of a run.
    if (Programs_ == 0 || Address < FirstProgram_) FirstProgram_ = Address;
    if (Programs_ == 0 || Address + Length - 1 > LastProgram_) LastProgram_ = Address + Length - 1;
    ++Programs_;
    ProgrammedBytes_ += Length;
  }
  return Admitted;
}

void ParallelPart::noteRefused(BiosWriteProtect::Access Kind, uint32_t Address, const char *Why) {
  flushPrograms();
  Activity_.push_back(std::string(Kind == BiosWriteProtect::Access::Erase ? "erase " : "program ") + hex(Address) +
                      " refused: " + Why);
}

std::vector<std::string> ParallelPart::takeActivity() {
  // Without this, programs still being summed up would be missing from the lines handed over.
  flushPrograms();
  std::vector<std::string> Lines;
  Lines.swap(Activity_);
  return Lines;
}

std::vector<uint8_t> ParallelPart::operationResult(const std::vector<uint8_t> &Array, bool Erase, uint32_t Address,
                                                   uint32_t Length, uint16_t Data, bool *ShortOfIt) const {
  // Address + Length must lie within Array; nothing here checks it. Array itself is left as it is,
  // and the caller stores the result.
  auto From = Array.begin() + Address;
  std::vector<uint8_t> Before(From, From + Length);
  *ShortOfIt = false;
  if (Erase) {
    std::vector<uint8_t> After(Length, 0xFF);
    if (Cells_.eraseStops(Address, Length)) {
      // A stopped erase goes half way. Its seed depends only on the address and the part's size,
      // not on the time or the run.
      partialChange(Before, std::vector<uint8_t>(Length, 0xFF), 0.5, mixSeed(Address, Row_->Size), After);
      *ShortOfIt = After != std::vector<uint8_t>(Length, 0xFF);
    }
    return After;
  }
  std::vector<uint8_t> After = Before;
  for (uint32_t I = 0; I < Length; ++I) {
    // Low byte first: Data 0x1234 puts 0x34 at Address and 0x12 at Address + 1.
    uint8_t Byte = static_cast<uint8_t>(Data >> (8 * I));
    After[I] = Cells_.programmed(Address + I, Before[I], Byte);
    // Programming can only clear bits, so 0x3C over 0xF0 should leave 0x30. Ones asked for over
    // zeros are therefore no shortfall; only a cell that misses the AND is.
    if (After[I] != (Before[I] & Byte)) *ShortOfIt = true;
  }
  return After;
}

void ParallelPart::cutOperation(std::vector<uint8_t> &Array, bool Erase, uint32_t Address, uint32_t Length,
                                uint16_t Data, uint64_t StartNs, uint64_t EndNs, uint64_t NowNs,
                                uint64_t Seed) const {
  bool Short = false;
  std::vector<uint8_t> After = operationResult(Array, Erase, Address, Length, Data, &Short);
  auto Cells = std::span<uint8_t>(Array).subspan(Address, Length);
  // A copy, because Cells is a view into Array and is overwritten below. This method is const and
  // cannot call changed(), so advancing the generation is up to the caller.
  std::vector<uint8_t> Before(Cells.begin(), Cells.end());
  partialChange(Before, After, cutShare(StartNs, EndNs, NowNs, mixSeed(Seed, Address, StartNs)),
                mixSeed(Seed, StartNs, Address), Cells);
}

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
  // The S29GL256P runs word-wide unless ByteMode is set; rows without WordBus are byte-wide either
  // way.
  return std::make_unique<AmdPart>(Row, Row.WordBus && !ByteMode);
}

uint32_t parallelAddressOf(uint64_t WindowOffset, uint64_t WindowSize, uint32_t PartSize) {
  uint64_t FromTop = WindowSize - WindowOffset;  // 1 for the byte at 4 GiB - 1
  // With a 6 MiB window and a 4 MiB part, offset 0 is 0x600000 from the top, remainder 0x200000,
  // so it reaches 0x200000. Offset 0x200000 leaves remainder 0, and the outer modulo turns the
  // resulting PartSize into address 0.
  return static_cast<uint32_t>((PartSize - FromTop % PartSize) % PartSize);
}

std::vector<uint8_t> parallelWindowView(std::span<const uint8_t> Array, uint64_t WindowSize) {
  std::vector<uint8_t> View(WindowSize, 0xFF);
  // An empty array would make Take 0 and the loop below endless.
  if (Array.empty()) return View;
  // Copies of the array (or of its top) from the window's top down.
  uint64_t End = WindowSize;
  while (End > 0) {
    uint64_t Take = std::min<uint64_t>(End, Array.size());
    std::copy(Array.end() - static_cast<std::ptrdiff_t>(Take), Array.end(),
              View.begin() + static_cast<std::ptrdiff_t>(End - Take));
    End -= Take;
  }
  return View;
}

std::vector<uint8_t> parallelArrayFromWindow(std::span<const uint8_t> Window, uint32_t PartSize) {
  std::vector<uint8_t> Array(PartSize, 0xFF);
  // A 6 MiB window fills the top of an 8 MiB part and leaves its lowest 2 MiB at 0xFF; a 4 MiB
  // part drops the window's lowest 2 MiB.
  size_t Take = std::min<size_t>(Window.size(), PartSize);
  std::copy(Window.end() - static_cast<std::ptrdiff_t>(Take), Window.end(),
            Array.end() - static_cast<std::ptrdiff_t>(Take));
  return Array;
}

bool ParallelWindow::inOneCopy(uint64_t Offset, unsigned Width, const char *What, uint64_t Value) {
  uint32_t First = parallelAddressOf(Offset, Size_, Part_->size());
  // Four bytes at offset 0x1FFFFE of a 6 MiB window over a 4 MiB part start at 0x3FFFFE and would
  // end at 0x400002, past the array, so they are refused. An access running off the window's top
  // fails the same way.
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
