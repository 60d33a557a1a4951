// The parallel NOR parts the board can carry in its flash window: one row per part, all the
// AmdPart and IntelPart models need to behave as that part does. The rows are data; the
// behaviour is the models'.
//
// Facts the rows rest on (datasheets of the parts):
// - Id codes: S29GL256P manufacturer 0x0001, device 0x227E (then 0x2222, 0x2201 at word
//   offsets 0x0E, 0x0F); SST 39VF3201 0xBF, 0x5B; M29W160ET 0x20, 0xC4 and EB 0x20, 0x49;
//   MX29LV640 T 0xC2, 0xC9 and B 0xC2, 0xCB; P30 manufacturer 0x0089, devices 0x8817 (64 Mbit T),
//   0x881A (64 B), 0x8818 (128 T), 0x881B (128 B), 0x8919 (256 T), 0x891C (256 B).
// - Sector maps: S29GL uniform 128 KiB; M29W160 boot blocks 16, 8, 8, 32 KiB then 64 KiB (EB
//   from the bottom, ET mirrored at the top); MX29LV640 eight 8 KiB boot sectors then 64 KiB (B
//   at the bottom, T at the top); SST 39VF 4 KiB sectors for 0x30 and 64 KiB blocks for 0x50;
//   P30 128 KiB blocks with four 32 KiB parameter blocks at the top (T) or bottom (B).
// - Bus: S29GL answers 16 bits wide unless its BYTE# pin straps it for bytes (a board setting).
// Modelling choices:
// - The SST, ST and MXIC parts sit byte-wide on this board (their command cycles are bytes at
//   byte addresses 0xAAA/0x555). In autoselect the S29GL and MXIC parts show id code i at byte
//   offset 2i (A-1 is not decoded, so 2i+1 repeats it); the SST and ST parts show code i at
//   byte offset i (IdStride 1), the way this board wires their address lines.
// - Timings: programming takes the datasheets' typical 7 to 10 us a byte or word (P30 40 us).
//   Erases are far shorter than the datasheets' typical 0.1 to 1 s: 15 to 20 ms a sector on the
//   AMD parts (SST's real 18 ms), 100 / 200 ms a P30 parameter / main block. A poll of this
//   board's window takes 150 ns a read, so a driver's fixed-count status poll (0x30000 reads,
//   some 29 ms) sees an erase end inside one poll, and a boot that rewrites a whole sector
//   fits the watchdog.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim {

enum class ParallelCommandSet : uint8_t { Amd, Intel };

// A run of equal sectors (or blocks), from the part's address 0 upwards.
struct ParallelSectorRun {
  uint32_t Size = 0;
  uint32_t Count = 0;
};

struct ParallelSector {
  uint32_t Base = 0;
  uint32_t Size = 0;
};

struct ParallelPartRow {
  const char *Name = "";
  ParallelCommandSet CommandSet = ParallelCommandSet::Amd;
  uint32_t Size = 0;
  std::array<ParallelSectorRun, 4> Sectors{};  // the first RunCount entries, bottom up
  uint8_t RunCount = 0;
  // Id codes by index as autoselect / read identifier shows them (index 2, the protection
  // status, is the model's own); the rest read 0.
  uint16_t Manufacturer = 0;
  uint16_t Device = 0;
  uint16_t Device2 = 0, Device3 = 0;  // S29GL's extended device codes at index 0x0E, 0x0F
  bool WordBus = false;               // AMD: 16 bits wide by default
  bool ByteStrap = false;             // AMD: BYTE# may strap it for bytes
  uint8_t IdStride = 2;               // AMD byte mode: id code i at byte offset i * IdStride
  uint32_t BlockEraseSize = 0;        // AMD 0x50 block erase (SST); 0: not known
  uint64_t ProgramNs = 10000;         // one byte or word
  uint64_t EraseNs = 20000000;        // one sector or block (SST 0x30 and 0x50 alike)
  uint64_t SmallEraseNs = 0;          // a sector smaller than the largest; 0: EraseNs

  ParallelSector sectorAt(uint32_t Address) const;
  uint32_t largestSector() const;
  uint64_t eraseTime(uint32_t SectorSize) const;
};

std::span<const ParallelPartRow> parallelCatalogue();
// The row of that name, compared without case; null when there is none.
const ParallelPartRow *findParallelPart(std::string_view Name);
// One line for a catalogue listing: name, command set, ids, size, sector map.
std::string describeParallelPart(const ParallelPartRow &Row);

}  // namespace sim
