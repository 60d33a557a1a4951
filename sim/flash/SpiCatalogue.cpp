/*
 * Describes serial flash parts as a constant table and looks them up by name or, within a row, by
 * erase opcode. Each row states ids, size, erase commands, protection and status behaviour, and
 * leaves out whatever matches the defaults of SpiPartRow. Callers get pointers, references and
 * spans to static data, so the results stay valid for the whole run and are never copied or freed.
 * A socket with no part in it has a row of its own, kept outside the table so that neither the
 * listing nor a search by name comes upon it.
 */
#include "flash/SpiCatalogue.h"

#include <cstdio>

#include "flash/CatalogueName.h"

namespace sim {

namespace {

// Erase times are in nanoseconds, so 45 * Ms is 45000000.
constexpr uint64_t Ms = 1000000;
constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

// The opcode, size and time that several rows have in common. A row whose part differs in any of
// the three spells out its own unit, as the MX25L6406 does for a 60 ms 4 KiB erase and the
// Pm25LV032 for its opcode 0xD7.
constexpr SpiEraseUnit Erase4K{0x20, 4 * KiB, 45 * Ms};
constexpr SpiEraseUnit Erase32K{0x52, 32 * KiB, 120 * Ms};
constexpr SpiEraseUnit Erase64K{0xD8, 64 * KiB, 150 * Ms};

// SFDP basic-table dword 1: bits 0-1 01 (4 KiB erase), bit 2 (64-byte write granularity), bits 5-7
// and 24-31 reserved ones, bits 8-15 the 4 KiB erase opcode 0x20, bit 16 1-1-2, bit 20 1-2-2,
// bit 21 1-4-4, bit 22 1-1-4, bit 23 reserved one.
constexpr uint32_t SfdpQuad = 0xFFF120E5;
// Differs from SfdpQuad only in bits 21 and 22 (0xF1 against 0x91 in the third byte), so it offers
// 1-1-2 and 1-2-2 reads but neither of the quad ones.
constexpr uint32_t SfdpDualOnly = 0xFF9120E5;

// EraseCount must match the number of units listed, because erase() and describeSpiPart look no
// further than that; one too low hides a command the part has. Size is stated on its own since
// Capacity does not give it in every row: W25Q64 has 0x17 and SST25VF064C has 0x4B, yet both hold
// 8 MiB. The initialisers have to follow the order in which SpiPartRow declares its fields, or the
// table does not compile. When two rows share a name, findSpiPart returns the earlier one.
constexpr SpiPartRow Rows[] = {
    {.Name = "W25Q64",
     .Manufacturer = 0xEF,
     .MemoryType = 0x40,
     .Capacity = 0x17,
     .Size = 8 * MiB,
     .Erases = {Erase4K, Erase32K, Erase64K},
     .EraseCount = 3,
     .WritableStatus = 0xFC,
     .StatusEnables = StatusEnableWren | StatusEnableEwsr,
     .SfdpDword1 = SfdpQuad},
    {.Name = "MX25L6406",
     .Manufacturer = 0xC2,
     .MemoryType = 0x20,
     .Capacity = 0x17,
     .Size = 8 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 60 * Ms}, Erase64K},
     .EraseCount = 2,
     .BlockProtectBits = 0x3C,
     .WritableStatus = 0xBC,
     .SfdpDword1 = SfdpDualOnly},
    {.Name = "GD25Q64",
     .Manufacturer = 0xC8,
     .MemoryType = 0x40,
     .Capacity = 0x17,
     .Size = 8 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 50 * Ms}, Erase32K, Erase64K},
     .EraseCount = 3,
     .WritableStatus = 0xFC,
     .StatusEnables = StatusEnableWren | StatusEnableEwsr,
     .SfdpDword1 = SfdpQuad},
    {.Name = "M25P64",
     .Manufacturer = 0x20,
     .MemoryType = 0x20,
     .Capacity = 0x17,
     .Size = 8 * MiB,
     .Erases = {Erase64K},
     .EraseCount = 1},
    // The 16 MiB member of the family: 0xD8 erases a whole 256 KiB sector, and it has no smaller
    // erase. The 600 ms sector erase is a typical figure chosen for the class, not a datasheet
    // maximum.
    {.Name = "M25P128",
     .Manufacturer = 0x20,
     .MemoryType = 0x20,
     .Capacity = 0x18,
     .Size = 16 * MiB,
     .Erases = {SpiEraseUnit{0xD8, 256 * KiB, 600 * Ms}},
     .EraseCount = 1},
    {.Name = "M25PE80",
     .Manufacturer = 0x20,
     .MemoryType = 0x80,
     .Capacity = 0x14,
     .Size = 1 * MiB,
     .Erases = {SpiEraseUnit{0xDB, 256, 10 * Ms}, SpiEraseUnit{0x20, 4 * KiB, 50 * Ms}, Erase64K},
     .EraseCount = 3},
    {.Name = "SST25VF080B",
     .Manufacturer = 0xBF,
     .MemoryType = 0x25,
     .Capacity = 0x8E,
     .Size = 1 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 25 * Ms}, SpiEraseUnit{0x52, 32 * KiB, 25 * Ms},
                SpiEraseUnit{0xD8, 64 * KiB, 25 * Ms}},
     .EraseCount = 3,
     .PageSize = 1,
     .BlockProtectBits = 0x3C,
     .WritableStatus = 0xBC,
     .ProtectedAtPowerUp = true,
     .StatusEnables = StatusEnableEwsr},
    {.Name = "SST25VF064C",
     .Manufacturer = 0xBF,
     .MemoryType = 0x25,
     .Capacity = 0x4B,
     .Size = 8 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 25 * Ms}, SpiEraseUnit{0x52, 32 * KiB, 25 * Ms},
                SpiEraseUnit{0xD8, 64 * KiB, 25 * Ms}},
     .EraseCount = 3,
     .BlockProtectBits = 0x3C,
     .WritableStatus = 0xBC,
     .ProtectedAtPowerUp = true,
     .StatusEnables = StatusEnableEwsr},
    {.Name = "AT26DF081A",
     .Manufacturer = 0x1F,
     .MemoryType = 0x45,
     .Capacity = 0x01,
     .Size = 1 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 50 * Ms}, SpiEraseUnit{0x52, 32 * KiB, 250 * Ms},
                SpiEraseUnit{0xD8, 64 * KiB, 400 * Ms}},
     .EraseCount = 3,
     .Protection = SpiProtection::AtmelSectors,
     .BlockProtectBits = 0x0C,
     .WritableStatus = 0xBC,
     .ProtectedAtPowerUp = true},
    // The 8 MiB member of the family, large enough to hold a 6 MiB BIOS region.
    {.Name = "AT25DF641",
     .Manufacturer = 0x1F,
     .MemoryType = 0x48,
     .Capacity = 0x00,
     .Size = 8 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 50 * Ms}, SpiEraseUnit{0x52, 32 * KiB, 250 * Ms},
                SpiEraseUnit{0xD8, 64 * KiB, 400 * Ms}},
     .EraseCount = 3,
     .Protection = SpiProtection::AtmelSectors,
     .BlockProtectBits = 0x0C,
     .WritableStatus = 0xBC,
     .ProtectedAtPowerUp = true},
    {.Name = "EN25Q64",
     .Manufacturer = 0x1C,
     .MemoryType = 0x30,
     .Capacity = 0x17,
     .Size = 8 * MiB,
     .Erases = {Erase4K, Erase64K},
     .EraseCount = 2,
     .BlockProtectBits = 0x3C,
     .WritableStatus = 0xBC,
     .SfdpDword1 = SfdpQuad},
    {.Name = "S25FL064P",
     .Manufacturer = 0x01,
     .MemoryType = 0x02,
     .Capacity = 0x16,
     .Size = 8 * MiB,
     .Erases = {Erase64K},
     .EraseCount = 1},
    {.Name = "Pm25LV032",
     .Manufacturer = 0x7F,
     .MemoryType = 0x9D,
     .Capacity = 0x46,
     .Size = 4 * MiB,
     .Erases = {SpiEraseUnit{0xD7, 4 * KiB, 45 * Ms}, Erase64K},
     .EraseCount = 2,
     .BlockProtectBits = 0x3C,
     .WritableStatus = 0xBC},
    {.Name = "SST25LF080A",
     .Manufacturer = 0xBF,
     .MemoryType = 0x80,
     .Capacity = 0x00,
     .JedecIdCommand = false,
     .Size = 1 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 25 * Ms}, SpiEraseUnit{0x52, 32 * KiB, 25 * Ms}},
     .EraseCount = 2,
     .PageSize = 1,
     .BlockProtectBits = 0x0C,
     .WritableStatus = 0x8C,
     .ProtectedAtPowerUp = true,
     .StatusEnables = StatusEnableEwsr,
     .ByteProgramNs = 20000},
    {.Name = "F25L008A",
     .Manufacturer = 0x8C,
     .MemoryType = 0x20,
     .Capacity = 0x14,
     .Size = 1 * MiB,
     .Erases = {SpiEraseUnit{0x20, 4 * KiB, 40 * Ms}, SpiEraseUnit{0xD8, 64 * KiB, 40 * Ms}},
     .EraseCount = 2,
     .PageSize = 1,
     .ProtectedAtPowerUp = true,
     .StatusEnables = StatusEnableEwsr},
    {.Name = "25F160S33",
     .Manufacturer = 0x89,
     .MemoryType = 0x89,
     .Capacity = 0x11,
     .Size = 2 * MiB,
     .Erases = {Erase64K},
     .EraseCount = 1},
    // A current part that no identification list of older firmware knows.
    {.Name = "IS25LP064",
     .Manufacturer = 0x9D,
     .MemoryType = 0x60,
     .Capacity = 0x17,
     .Size = 8 * MiB,
     .Erases = {Erase4K, Erase32K, Erase64K},
     .EraseCount = 3,
     .BlockProtectBits = 0x3C,
     .WritableStatus = 0xFC,
     .SfdpDword1 = SfdpQuad},
};

// Picks the largest unit that divides the size evenly, so nothing is rounded: 0x1000 gives 4 KiB,
// 256 gives 256 B, and 1.5 MiB would give 1536 KiB. The lower bounds keep 0 from matching the
// first test; it comes out as 0 B.
std::string sizeText(uint32_t Bytes) {
  if (Bytes >= MiB && Bytes % MiB == 0) return std::to_string(Bytes / MiB) + " MiB";
  if (Bytes >= KiB && Bytes % KiB == 0) return std::to_string(Bytes / KiB) + " KiB";
  return std::to_string(Bytes) + " B";
}

}  // namespace

// Null means the part has no such erase command: the M25P64 lists 0xD8 alone, so 0x20 finds
// nothing there. The pointer leads into this row and is good only as long as the row is.
const SpiEraseUnit *SpiPartRow::erase(uint8_t Opcode) const {
  for (uint8_t I = 0; I < EraseCount; ++I) {
    if (Erases[I].Opcode == Opcode) return &Erases[I];
  }
  return nullptr;
}

// Covers the rows in table order, which is also the order a listing shows them in.
std::span<const SpiPartRow> spiCatalogue() { return Rows; }

// Returned by reference to a single object, built on the first call, so that a caller can use it
// wherever a catalogue row is expected and keep its address.
const SpiPartRow &noSpiPart() {
  // One 4 KiB array of ones stands for the undriven line, so that the controller latches no
  // descriptor from it.
  static const SpiPartRow None = [] {
    SpiPartRow Row;
    Row.Name = "none";
    // An undriven line reads as ones, hence 0xFF for every id byte.
    Row.Manufacturer = Row.MemoryType = Row.Capacity = 0xFF;
    Row.JedecIdCommand = false;
    // Tells this row from a real part, which the id bytes alone would not do reliably.
    Row.Absent = true;
    Row.Size = 0x1000;
    return Row;
  }();
  return None;
}

// An unknown name gives null, and so does "none", as that row is not in the table; callers have to
// test the result before using it.
const SpiPartRow *findSpiPart(std::string_view Name) {
  for (const SpiPartRow &Row : Rows) {
    if (SameCatalogueName(Row.Name, Name)) return &Row;
  }
  return nullptr;
}

// Builds the line from the row alone, without asking a live part. For the SST25LF080A it starts
// "SST25LF080A  BF 80 (0x90 only)  1 MiB  erase 0x20 4 KiB, 0x52 32 KiB  byte program, protected
// at power-up".
std::string describeSpiPart(const SpiPartRow &Row) {
  char Id[48];
  if (Row.JedecIdCommand) {
    std::snprintf(Id, sizeof(Id), "%02X %02X %02X", Row.Manufacturer, Row.MemoryType, Row.Capacity);
  } else {
    // A part that does not answer the JEDEC id command shows two id bytes; its Capacity is left
    // out.
    std::snprintf(Id, sizeof(Id), "%02X %02X (0x90 only)", Row.Manufacturer, Row.MemoryType);
  }
  std::string Erases;
  for (uint8_t I = 0; I < Row.EraseCount; ++I) {
    char Unit[32];
    // The longest text, a separator, the opcode and a ten-digit byte count, takes 19 characters
    // and fits Unit. The temporary string from sizeText lives until the call returns, so its
    // c_str() may be passed directly.
    std::snprintf(Unit, sizeof(Unit), "%s0x%02X %s", I ? ", " : "", Row.Erases[I].Opcode,
                  sizeText(Row.Erases[I].Size).c_str());
    Erases += Unit;
  }
  std::string Line = std::string(Row.Name) + "  " + Id + "  " + sizeText(Row.Size) + "  erase " + Erases + "  " +
                     (Row.PageSize == 1 ? "byte program" : "page program " + std::to_string(Row.PageSize));
  // Worth showing in a listing because such a part refuses changes until its protection is lifted.
  if (Row.ProtectedAtPowerUp) Line += ", protected at power-up";
  if (Row.hasSfdp()) Line += ", SFDP";
  return Line;
}

}  // namespace sim
