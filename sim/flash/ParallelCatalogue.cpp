/*
 * Builds a fixed table of parallel flash parts at compile time and answers questions about it.
 * Small constexpr builders, one for a part or a family, fill in what its members share and take
 * the rest as arguments; the table is the list of their results. Lookups hand out pointers and
 * spans into that constant table, which lives as long as the program, so callers may keep them.
 * The row methods work out sector bounds and erase times from the sector runs alone.
 */
#include "flash/ParallelCatalogue.h"

#include <cstdio>

#include "flash/CatalogueName.h"

namespace sim {

namespace {

constexpr uint64_t Us = 1000;
constexpr uint64_t Ms = 1000000;
constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

// What is not passed keeps the row's default: a byte-wide bus, 10 us a program, 20 ms an erase.
// Runs has to equal the number of entries filled in Sectors, because the row's loops stop at
// RunCount and the unfilled entries stay zero.
constexpr ParallelPartRow amd(const char *Name, uint32_t Size, uint16_t Manufacturer, uint16_t Device,
                              std::array<ParallelSectorRun, 4> Sectors, uint8_t Runs, uint8_t Stride) {
  ParallelPartRow R;
  R.Name = Name;
  R.CommandSet = ParallelCommandSet::Amd;
  R.Size = Size;
  R.Sectors = Sectors;
  R.RunCount = Runs;
  R.Manufacturer = Manufacturer;
  R.Device = Device;
  R.IdStride = Stride;
  return R;
}

constexpr ParallelPartRow p30(const char *Name, uint32_t Size, uint16_t Device, bool Top) {
  ParallelPartRow R;
  R.Name = Name;
  R.CommandSet = ParallelCommandSet::Intel;
  R.Size = Size;
  // The four parameter blocks take the space of one main block, so 8 MiB gives (8192 - 128) / 128
  // = 63 main blocks and 32 MiB gives 255.
  uint32_t Main = (Size - 4 * 32 * KiB) / (128 * KiB);
  if (Top) {
    R.Sectors = {ParallelSectorRun{128 * KiB, Main}, ParallelSectorRun{32 * KiB, 4}};
  } else {
    R.Sectors = {ParallelSectorRun{32 * KiB, 4}, ParallelSectorRun{128 * KiB, Main}};
  }
  R.RunCount = 2;
  R.Manufacturer = 0x0089;
  R.Device = Device;
  R.WordBus = true;
  R.ProgramNs = 40 * Us;
  R.EraseNs = 200 * Ms;
  R.SmallEraseNs = 100 * Ms;
  return R;
}

constexpr ParallelPartRow s29gl256p() {
  ParallelPartRow R = amd("S29GL256P", 32 * MiB, 0x0001, 0x227E, {ParallelSectorRun{128 * KiB, 256}}, 1, 2);
  R.Device2 = 0x2222;
  R.Device3 = 0x2201;
  R.WordBus = true;
  R.ByteStrap = true;
  R.ProgramNs = 10 * Us;
  R.EraseNs = 20 * Ms;
  return R;
}

constexpr ParallelPartRow sst39vf3201() {
  ParallelPartRow R = amd("SST39VF3201", 4 * MiB, 0x00BF, 0x005B, {ParallelSectorRun{4 * KiB, 1024}}, 1, 1);
  // Kept apart from the runs because these blocks overlay the same addresses as the 4 KiB sectors.
  R.BlockEraseSize = 64 * KiB;
  R.ProgramNs = 7 * Us;
  R.EraseNs = 18 * Ms;
  return R;
}

constexpr ParallelPartRow m29w160(const char *Name, uint16_t Device, bool Top) {
  // Either map adds up to 16 + 2 * 8 + 32 + 31 * 64 = 2048 KiB, the whole part.
  std::array<ParallelSectorRun, 4> Bottom = {ParallelSectorRun{16 * KiB, 1}, ParallelSectorRun{8 * KiB, 2},
                                             ParallelSectorRun{32 * KiB, 1}, ParallelSectorRun{64 * KiB, 31}};
  std::array<ParallelSectorRun, 4> TopMap = {ParallelSectorRun{64 * KiB, 31}, ParallelSectorRun{32 * KiB, 1},
                                             ParallelSectorRun{8 * KiB, 2}, ParallelSectorRun{16 * KiB, 1}};
  ParallelPartRow R = amd(Name, 2 * MiB, 0x0020, Device, Top ? TopMap : Bottom, 4, 1);
  R.EraseNs = 20 * Ms;
  R.SmallEraseNs = 15 * Ms;
  return R;
}

constexpr ParallelPartRow mx29lv640(const char *Name, uint16_t Device, bool Top) {
  ParallelPartRow R =
      amd(Name, 8 * MiB, 0x00C2, Device,
          Top ? std::array<ParallelSectorRun, 4>{ParallelSectorRun{64 * KiB, 127}, ParallelSectorRun{8 * KiB, 8}}
              : std::array<ParallelSectorRun, 4>{ParallelSectorRun{8 * KiB, 8}, ParallelSectorRun{64 * KiB, 127}},
          2, 2);
  R.ProgramNs = 9 * Us;
  R.EraseNs = 20 * Ms;
  R.SmallEraseNs = 15 * Ms;
  return R;
}

// The runs of a new row must add up to its Size, as they do here, or sectorAt finds no sector for
// the addresses left over.
constexpr ParallelPartRow Rows[] = {
    s29gl256p(),
    sst39vf3201(),
    m29w160("M29W160ET", 0x00C4, true),
    m29w160("M29W160EB", 0x0049, false),
    mx29lv640("MX29LV640T", 0x00C9, true),
    mx29lv640("MX29LV640B", 0x00CB, false),
    p30("P30-64T", 8 * MiB, 0x8817, true),
    p30("P30-64B", 8 * MiB, 0x881A, false),
    p30("P30-128T", 16 * MiB, 0x8818, true),
    p30("P30-128B", 16 * MiB, 0x881B, false),
    p30("P30-256T", 32 * MiB, 0x8919, true),
    p30("P30-256B", 32 * MiB, 0x891C, false),
};

std::string sizeText(uint32_t Bytes) {
  if (Bytes >= MiB && Bytes % MiB == 0) return std::to_string(Bytes / MiB) + " MiB";
  if (Bytes >= KiB && Bytes % KiB == 0) return std::to_string(Bytes / KiB) + " KiB";
  return std::to_string(Bytes) + " B";
}

}  // namespace

ParallelSector ParallelPartRow::sectorAt(uint32_t Address) const {
  uint32_t Base = 0;
  for (uint8_t I = 0; I < RunCount; ++I) {
    uint64_t End = uint64_t{Base} + uint64_t{Sectors[I].Size} * Sectors[I].Count;
    // Rounds down to a sector start within the run. On the M29W160EB, 0x7000 lies past the first
    // run's end at 0x4000, so it is (0x7000 - 0x4000) / 0x2000 = 1 sector into the 8 KiB run: base
    // 0x6000, size 0x2000.
    if (Address < End) return {Base + (Address - Base) / Sectors[I].Size * Sectors[I].Size, Sectors[I].Size};
    Base = static_cast<uint32_t>(End);
  }
  return {Address, 0};  // beyond the map: no sector (rows cover their whole size)
}

uint32_t ParallelPartRow::largestSector() const {
  uint32_t Largest = 0;
  for (uint8_t I = 0; I < RunCount; ++I) Largest = Sectors[I].Size > Largest ? Sectors[I].Size : Largest;
  return Largest;
}

uint64_t ParallelPartRow::eraseTime(uint32_t SectorSize) const {
  // Sizes at or above the largest run take EraseNs, which covers the 64 KiB block of the
  // SST39VF3201, whose runs are all 4 KiB.
  return SectorSize < largestSector() && SmallEraseNs != 0 ? SmallEraseNs : EraseNs;
}

std::span<const ParallelPartRow> parallelCatalogue() { return Rows; }

const ParallelPartRow *findParallelPart(std::string_view Name) {
  for (const ParallelPartRow &Row : Rows) {
    if (SameCatalogueName(Row.Name, Name)) return &Row;
  }
  return nullptr;
}

std::string describeParallelPart(const ParallelPartRow &Row) {
  char Id[32];
  std::snprintf(Id, sizeof(Id), "%04X %04X", Row.Manufacturer, Row.Device);
  std::string Map;
  for (uint8_t I = 0; I < Row.RunCount; ++I) {
    Map += (I ? ", " : "") + std::to_string(Row.Sectors[I].Count) + " x " + sizeText(Row.Sectors[I].Size);
  }
  std::string Line = std::string(Row.Name) + "  parallel " +
                     (Row.CommandSet == ParallelCommandSet::Amd ? "AMD" : "Intel") + " command set  " + Id + "  " +
                     sizeText(Row.Size) + "  " +
                     (Row.CommandSet == ParallelCommandSet::Intel ? "blocks " : "sectors ") + Map + " (bottom up)";
  if (Row.BlockEraseSize != 0) Line += ", 0x50 erases " + sizeText(Row.BlockEraseSize) + " blocks";
  if (Row.CommandSet == ParallelCommandSet::Amd) Line += Row.WordBus ? ", 16 bits wide" : ", 8 bits wide";
  if (Row.ByteStrap) Line += " (byte mode by strap)";
  return Line;
}

}  // namespace sim
