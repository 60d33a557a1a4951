/*
 * Turns the rules for a boot into checks that abort on the first breach. The two address
 * predicates judge a single access and return the answer, while the report and flash checks end in
 * Fail, which doesn't return. For the flash, FindRecordBlocks works out where a change is
 * tolerated and OnlyRecordChanged compares two snapshots against that result.
 */
#include "FuzzChecks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/RomHole.h"

namespace fuzzchecks {

namespace {

constexpr uint64_t WindowBase = 0xFFA00000ULL;
constexpr uint64_t WindowEnd = 0x100000000ULL;
constexpr uint64_t WindowSize = WindowEnd - WindowBase;
constexpr uint64_t SpiRegisters = 0xFE010000ULL;
constexpr uint64_t SpiRegistersEnd = SpiRegisters + 0x1000;
constexpr uint64_t TopSwapRegister = 0xFDC33414ULL;
constexpr uint64_t BlockSize = 0x1000;

// Testing Address < End first keeps End - Address from wrapping, and comparing Width with the
// bytes left avoids an overflowing Address + Width. Four bytes at 0xFFFFFFFE fail, since only two
// remain before 4 GiB.
bool Inside(uint64_t Address, unsigned Width, uint64_t First, uint64_t End) {
  return Address >= First && Address < End && Width <= End - Address;
}

}  // namespace

bool MemoryAllowed(uint64_t Address, unsigned Width, bool Write) {
  if (Inside(Address, Width, WindowBase, WindowEnd)) return true;
  if (Inside(Address, Width, SpiRegisters, SpiRegistersEnd)) return true;
  return !Write && Address == TopSwapRegister && Width == 4;
}

bool PortAllowed(uint16_t Port, unsigned Width) {
  return Inside(Port, Width, 0x70, 0x72) || Inside(Port, Width, 0xCF8, 0xD00) ||
         Inside(Port, Width, 0x1808, 0x180C) || Inside(Port, Width, 0x300, 0x304);
}

void Fail(const std::string &Why) {
  std::fprintf(stderr, "fuzz: %s\n", Why.c_str());
  std::abort();
}

// Only the first entry of each list is reported, and a boot that breaks several rules is named by
// the earliest check here.
void CleanBoot(const sim::BootReport &Report) {
  if (!Report.LoadError.empty()) Fail("the image did not load: " + Report.LoadError);
  if (!Report.Faults.empty()) Fail("fault: " + Report.Faults.front());
  if (!Report.Pool.errors.empty()) Fail("pool: " + Report.Pool.errors.front());
  if (Report.Pool.liveBuffers != 0) {
    Fail("pool: " + std::to_string(Report.Pool.liveBuffers) + " buffers (" + std::to_string(Report.Pool.liveBytes) +
         " bytes) left allocated");
  }
}

RecordBlocks FindRecordBlocks(const std::vector<uint8_t> &Window) {
  RecordBlocks Blocks;
  image::RomHoleView View = image::readRomHole(Window);
  if (!View.RomHole) return Blocks;
  // The record address is 32 bits wide, as the driver computes it.
  uint64_t Record = static_cast<uint32_t>(View.RomHole->HeaderAddress + image::romhole::RecordOffset);
  // A header close to 4 GiB wraps: 0xFFFFF000 plus an offset of 0x2010 gives 0x1010, below the
  // window, so no block may change.
  if (Record < WindowBase) return Blocks;
  Blocks.Present = true;
  Blocks.Record = Record - WindowBase;
  Blocks.First = Blocks.Record & ~(BlockSize - 1);
  // Rounding from the record's last byte covers a record that straddles two blocks: eight bytes at
  // 0x5FFC give First 0x5000 and End 0x7000.
  Blocks.End = ((Blocks.Record + image::romhole::RecordSpan - 1) & ~(BlockSize - 1)) + BlockSize;
  if (Blocks.End > WindowSize) Blocks.End = WindowSize;
  return Blocks;
}

void OnlyRecordChanged(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After,
                       const RecordBlocks &Blocks, bool Strict, uint64_t WindowEndIndex) {
  if (Before.size() != After.size()) Fail("the flash changed its size");
  // Index of the window's first byte (it may lie below the array on a part smaller than the window).
  const uint64_t Top = WindowEndIndex - WindowSize;
  for (uint64_t Index = 0; Index < Before.size(); ++Index) {
    // Whole equal stretches at once: megabytes are compared after every boot.
    if (Index % 4096 == 0 && Before.size() - Index >= 4096 &&
        std::memcmp(Before.data() + Index, After.data() + Index, 4096) == 0) {
      // The loop's own increment adds the last step to the next 4 KiB stretch.
      Index += 4095;
      continue;
    }
    if (Before[Index] == After[Index]) continue;
    // On a part smaller than the window Top has wrapped below zero, and adding First wraps it
    // back: with 4 MiB, offset 0x250000 becomes index 0x50000.
    bool InBlock = Blocks.Present && Index >= Top + Blocks.First && Index < Top + Blocks.End;
    bool InRecord =
        Blocks.Present && Index >= Top + Blocks.Record && Index < Top + Blocks.Record + image::romhole::RecordSpan;
    if (InRecord || (InBlock && !Strict)) continue;
    char Text[160];
    std::snprintf(
        Text, sizeof(Text), "flash byte at 0x%llX changed 0x%02X -> 0x%02X %s",
        static_cast<unsigned long long>(Index >= Top && Index < WindowEndIndex ? WindowBase + Index - Top : Index),
        Before[Index], After[Index],
        InBlock ? "inside the record's block, outside the record" : "outside the record's block");
    if (Index < Top || Index >= WindowEndIndex)
      std::snprintf(Text + std::strlen(Text), sizeof(Text) - std::strlen(Text), " (device offset)");
    Fail(Text);
  }
}

}  // namespace fuzzchecks
