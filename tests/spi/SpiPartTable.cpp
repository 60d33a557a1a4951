/*
 * Holds two constant tables of flash part ids: one pairs each id with the name, size, erase
 * opcode, sector, page and family expected for it, the other lists ids that belong to no entry of
 * the first. Four small builders, one per family, fill in what the family's rows share, so a row
 * spells out only what varies. The low byte of an id is the manufacturer, the middle byte the
 * type, and bits 16-23 usually the capacity code. Expected sizes are written out by hand rather
 * than computed, which keeps them independent of any decoder they are compared with.
 */
#include "SpiPartTable.h"

namespace spitest {

namespace {

constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;

// Wse and Page are parameters because they differ inside this family: 0x16218C has 0x00 where the
// other rows have 0x50, and 0x4B25BF has a page of 256 where the others have 1.
ExpectedPart Vf(uint32_t Id, const char *Name, uint32_t Size, uint8_t Wse, uint32_t Page) {
  // The values are positional, so their order must follow the members of ExpectedPart; swapping
  // two integers of the same width would still compile.
  return {Id, Name, Size, 0x20, Wse, 4 * KiB, Page, Family::EsmtSst25Vf};
}
// Sector is passed per row since it cannot be told from the size: 0x172020 has 64 KiB sectors,
// 0x182020 of the same series 256 KiB, and 0x148020 just 256 bytes.
ExpectedPart Gen(uint32_t Id, const char *Name, uint32_t Size, uint8_t Erase, uint32_t Sector) {
  return {Id, Name, Size, Erase, 0x00, Sector, 256, Family::Generic};
}
// In these rows the size goes with the middle byte, not with bits 16-23: 0x01441F is 512 KiB and
// 0x01451F is 1 MiB, though both have 0x01 on top.
ExpectedPart At(uint32_t Id, const char *Name, uint32_t Size) {
  return {Id, Name, Size, 0x20, 0x39, 4 * KiB, 256, Family::Atmel};
}
ExpectedPart Lf(uint32_t Id, const char *Name, uint32_t Size) {
  return {Id, Name, Size, 0x20, 0x50, 4 * KiB, 1, Family::Sst25Lf};
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<ExpectedPart> &ListedParts() {
  static const std::vector<ExpectedPart> Parts = {
      Vf(0x14208C, "ESMT 25L T Series", 1 * MiB, 0x50, 1),
      Vf(0x16218C, "ESMT 25L B Series", 4 * MiB, 0x00, 1),
      Vf(0x8E25BF, "SST 25VF Series", 1 * MiB, 0x50, 1),
      Vf(0x4B25BF, "SST 25VF Series", 8 * MiB, 0x50, 256),
      Vf(0x4125BF, "SST 25VF Series", 2 * MiB, 0x50, 1),
      Vf(0x0025BF, "SST 25VF Series", 6 * MiB, 0x50, 1),  // an unknown code: 6 MiB

      Gen(0x160201, "Spansion 25FL Series", 8 * MiB, 0xD8, 64 * KiB),
      Gen(0x172001, "Spansion 25FL(P) Series", 8 * MiB, 0xD8, 64 * KiB),
      Gen(0x174001, "Spansion 25FL(K) Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x16201C, "EON 25P Series", 4 * MiB, 0xD8, 64 * KiB),
      Gen(0x17301C, "EON 25F/Q/S/QH Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x16311C, "EON 25F/Q/S/QH Series", 4 * MiB, 0x20, 4 * KiB),
      Gen(0x15381C, "EON 25F/Q/S/QH Series", 2 * MiB, 0x20, 4 * KiB),
      Gen(0x17701C, "EON 25F/Q/S/QH Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x172020, "STM/Micron/Numonyx 25P Series", 8 * MiB, 0xD8, 64 * KiB),
      Gen(0x182020, "STM/Micron/Numonyx 25P Series", 16 * MiB, 0xD8, 256 * KiB),
      Gen(0x177020, "STM/Micron/Numonyx 25PF/PX Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x167120, "STM/Micron/Numonyx 25PF/PX Series", 4 * MiB, 0x20, 4 * KiB),
      Gen(0x148020, "STM/Numonyx 25PE Series", 1 * MiB, 0xDB, 256),
      Gen(0x18BA20, "Micron/Numonyx 25Q Series", 16 * MiB, 0x20, 4 * KiB),
      Gen(0x17BB20, "Micron/Numonyx 25Q Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x163037, "AMIC 25L/LQ Series", 4 * MiB, 0x20, 4 * KiB),
      Gen(0x174037, "AMIC 25L/LQ Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x15377F, "AMIC 25L Series", 4 * MiB, 0xD8, 4 * KiB),  // erase opcode as shipped
      Gen(0x469D7F, "PMC 25LV/LQ Series", 4 * MiB, 0xD7, 4 * KiB),
      Gen(0x139D7F, "PMC 25LV/LQ Series", 1 * MiB, 0xD7, 4 * KiB),
      Gen(0x158989, "Intel/Numonyx 25F160/320", 2 * MiB, 0xD8, 64 * KiB),
      Gen(0x118989, "Intel/Numonyx 25F160/320", 2 * MiB, 0xD8, 64 * KiB),
      Gen(0x168989, "Intel/Numonyx 25F160/320", 4 * MiB, 0xD8, 64 * KiB),
      Gen(0x138989, "Intel/Numonyx 25F160/320", 8 * MiB, 0xD8, 64 * KiB),
      Gen(0x148989, "Intel/Numonyx 25F160/320", 6 * MiB, 0xD8, 64 * KiB),
      Gen(0x16408C, "ESMT 25L QA/PA Series", 4 * MiB, 0x20, 4 * KiB),
      Gen(0x15418C, "ESMT 25L QA/PA Series", 2 * MiB, 0x20, 4 * KiB),
      Gen(0x1740A1, "Fudan FM25Q Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x4326BF, "SST 26VF Series", 8 * MiB, 0xD8, 4 * KiB),  // erase opcode as shipped
      Gen(0x1720C2, "MXIC 25L/U Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x1624C2, "MXIC 25L/U Series", 4 * MiB, 0x20, 4 * KiB),
      Gen(0x3725C2, "MXIC 25L/U Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x365EC2, "MXIC 25L/U Series", 4 * MiB, 0x20, 4 * KiB),
      Gen(0x1740C8, "GigaDevice 25Q Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x1860C8, "GigaDevice 25Q Series", 16 * MiB, 0x20, 4 * KiB),
      Gen(0x1630EF, "Winbond 25X/Q Series", 4 * MiB, 0x20, 4 * KiB),
      Gen(0x1740EF, "Winbond 25X/Q Series", 8 * MiB, 0x20, 4 * KiB),
      Gen(0x0040EF, "Winbond 25X/Q Series", 6 * MiB, 0x20, 4 * KiB),  // capacity code 0
      Gen(0x1950EF, "Winbond 25X/Q Series", 32 * MiB, 0x20, 4 * KiB),
      Gen(0x1460EF, "Winbond 25X/Q Series", 1 * MiB, 0x20, 4 * KiB),
      Gen(0x1632F8, "FIDELIX 25Q Series", 4 * MiB, 0x20, 4 * KiB),

      At(0x01441F, "ATMEL 26DF041/25DF041", 512 * KiB),
      At(0x01451F, "ATMEL 26DF081/25DF081", 1 * MiB),
      At(0x00461F, "ATMEL 26DF161/25DQ161", 2 * MiB),
      At(0x00471F, "ATMEL 26DF321/25DF321", 4 * MiB),
      At(0x00481F, "ATMEL 26DF641/25DF641", 8 * MiB),
      At(0x00861F, "ATMEL 26DF161/25DQ161", 2 * MiB),

      Lf(0x0044BF, "SST 25LF040", 512 * KiB),
      Lf(0x0080BF, "SST 25LF080", 1 * MiB),
  };
  return Parts;
}

// Several entries are near misses: 0x172012 shares type 0x20 and code 0x17 with the listed
// 0x172001 and differs only in the manufacturer byte. An id added to ListedParts must not remain
// here.
const std::vector<uint32_t> &UnlistedIds() {
  static const std::vector<uint32_t> Ids = {
      0x174020,  // STM with a type the lists do not hold for it
      0x1770EF,  // Winbond likewise
      0x17491F,  // Atmel likewise
      0x0081BF,  // SST likewise
      0x172012,  // an unknown manufacturer
      0x000000,  // nothing answers
      0xFFFFFF,  // an undriven data line
  };
  return Ids;
}

}  // namespace spitest
