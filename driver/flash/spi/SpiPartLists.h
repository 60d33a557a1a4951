// The driver's whole knowledge of SPI parts, as data: the capacity-code decoders and the four
// family lists, each row a JEDEC manufacturer/type pair (low 16 bits of the id, 0xTTMM) with
// its display name, its size rule and the changes it makes to its family's template.
#pragma once

#include "uefi/UefiBaseType.h"

// Every capacity code a decoder does not list gives this size.
#define SPI_DEFAULT_FLASH_SIZE 0x600000U

struct SpiCapacityCode {
  UINT8 Code;
  UINT32 Size;
};

inline constexpr SpiCapacityCode CapacitySizes[] = {
    {0x10, 0x10000},   {0x11, 0x20000},   {0x12, 0x40000},  {0x13, 0x80000},   {0x14, 0x100000},
    {0x15, 0x200000},  {0x16, 0x400000},  {0x17, 0x800000}, {0x18, 0x1000000}, {0x19, 0x2000000},
    {0x20, 0x4000000}, {0x21, 0x8000000}, {0x36, 0x400000}, {0x37, 0x800000},
};

// Parts whose capacity code counts from half the size.
inline constexpr SpiCapacityCode CapacitySizesX2[] = {
    {0x12, 0x80000},  {0x13, 0x100000},  {0x14, 0x200000}, {0x15, 0x400000},
    {0x16, 0x800000}, {0x17, 0x1000000}, {0x46, 0x400000},
};

inline constexpr SpiCapacityCode SstCapacitySizes[] = {
    {0x01, 0x200000}, {0x02, 0x400000}, {0x41, 0x200000}, {0x43, 0x800000}, {0x4A, 0x400000},
    {0x4B, 0x800000}, {0x8C, 0x40000},  {0x8D, 0x80000},  {0x8E, 0x100000},
};

// Intel/Numonyx 25F160/320.
inline constexpr SpiCapacityCode Intel25FSizes[] = {
    {0x11, 0x200000}, {0x15, 0x200000}, {0x12, 0x400000}, {0x16, 0x400000}, {0x13, 0x800000}, {0x17, 0x800000},
};

enum class SpiSizeRule : UINT8 { Capacity, CapacityX2, SstCapacity, Intel25F, Fixed };

enum class SpiTemplateChange : UINT8 {
  None,
  ClearWriteStatusEnable,  // entry 6's opcode set to 0
  PageSizeFrom8MiB,        // page size 256 when the part is 8 MiB or larger
  EraseAndSector,          // erase opcode (unless kept) and sector size written
};

// Erase opcode that leaves the template's own in place.
#define SPI_ERASE_KEPT 0x00U
// Sector size 0x40000 when the part is 16 MiB, else 0x10000 (the STM/Micron 25P parts).
#define SPI_SECTOR_BY_SIZE 0xFFFFFFFFU

// Fields in the order that packs them; the rows are written through the macros below.
struct SpiPartRow {
  const CHAR8 *Name;
  UINT32 FixedSize;   // for SpiSizeRule::Fixed
  UINT32 SectorSize;  // for EraseAndSector: the size written, or SPI_SECTOR_BY_SIZE
  UINT16 Id;          // manufacturer in bits 0-7, memory type in bits 8-15
  SpiSizeRule Size;
  SpiTemplateChange Change;
  UINT8 EraseOpcode;  // for EraseAndSector: SPI_ERASE_KEPT or the opcode written
};

#define SPI_SIZED_ROW(Id, Name, Size, Change) \
  { Name, 0, 0, Id, SpiSizeRule::Size, SpiTemplateChange::Change, 0 }

inline constexpr SpiPartRow EsmtSst25VfParts[] = {
    SPI_SIZED_ROW(0x208C, "ESMT 25L T Series", Capacity, None),
    SPI_SIZED_ROW(0x218C, "ESMT 25L B Series", Capacity, ClearWriteStatusEnable),
    SPI_SIZED_ROW(0x25BF, "SST 25VF Series", SstCapacity, PageSizeFrom8MiB),
};

#undef SPI_SIZED_ROW

#define SPI_GENERIC_ROW(Id, Name, Size, Erase, Sector) \
  { Name, 0, Sector, Id, SpiSizeRule::Size, SpiTemplateChange::EraseAndSector, Erase }

inline constexpr SpiPartRow GenericSpiParts[] = {
    SPI_GENERIC_ROW(0x0201, "Spansion 25FL Series", CapacityX2, SPI_ERASE_KEPT, 0x10000),
    SPI_GENERIC_ROW(0x2001, "Spansion 25FL(P) Series", Capacity, SPI_ERASE_KEPT, 0x10000),
    SPI_GENERIC_ROW(0x4001, "Spansion 25FL(K) Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x201C, "EON 25P Series", Capacity, 0xD8, 0x10000),
    SPI_GENERIC_ROW(0x301C, "EON 25F/Q/S/QH Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x311C, "EON 25F/Q/S/QH Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x381C, "EON 25F/Q/S/QH Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x701C, "EON 25F/Q/S/QH Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x2020, "STM/Micron/Numonyx 25P Series", Capacity, 0xD8, SPI_SECTOR_BY_SIZE),
    SPI_GENERIC_ROW(0x7020, "STM/Micron/Numonyx 25PF/PX Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x7120, "STM/Micron/Numonyx 25PF/PX Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x8020, "STM/Numonyx 25PE Series", Capacity, 0xDB, 0x100),
    SPI_GENERIC_ROW(0xBA20, "Micron/Numonyx 25Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0xBB20, "Micron/Numonyx 25Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x3037, "AMIC 25L/LQ Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x4037, "AMIC 25L/LQ Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x377F, "AMIC 25L Series", CapacityX2, SPI_ERASE_KEPT, 0x1000),
    SPI_GENERIC_ROW(0x9D7F, "PMC 25LV/LQ Series", CapacityX2, 0xD7, 0x1000),
    SPI_GENERIC_ROW(0x8989, "Intel/Numonyx 25F160/320", Intel25F, SPI_ERASE_KEPT, 0x10000),
    SPI_GENERIC_ROW(0x408C, "ESMT 25L QA/PA Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x418C, "ESMT 25L QA/PA Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x40A1, "Fudan FM25Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x26BF, "SST 26VF Series", SstCapacity, SPI_ERASE_KEPT, 0x1000),
    SPI_GENERIC_ROW(0x20C2, "MXIC 25L/U Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x24C2, "MXIC 25L/U Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x25C2, "MXIC 25L/U Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x5EC2, "MXIC 25L/U Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x40C8, "GigaDevice 25Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x60C8, "GigaDevice 25Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x30EF, "Winbond 25X/Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x40EF, "Winbond 25X/Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x50EF, "Winbond 25X/Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x60EF, "Winbond 25X/Q Series", Capacity, 0x20, 0x1000),
    SPI_GENERIC_ROW(0x32F8, "FIDELIX 25Q Series", Capacity, 0x20, 0x1000),
};

#undef SPI_GENERIC_ROW

#define SPI_FIXED_ROW(Id, Name, Bytes) \
  { Name, Bytes, 0, Id, SpiSizeRule::Fixed, SpiTemplateChange::None, 0 }

inline constexpr SpiPartRow AtmelParts[] = {
    SPI_FIXED_ROW(0x441F, "ATMEL 26DF041/25DF041", 0x80000),
    SPI_FIXED_ROW(0x451F, "ATMEL 26DF081/25DF081", 0x100000),
    SPI_FIXED_ROW(0x461F, "ATMEL 26DF161/25DQ161", 0x200000),
    SPI_FIXED_ROW(0x471F, "ATMEL 26DF321/25DF321", 0x400000),
    SPI_FIXED_ROW(0x481F, "ATMEL 26DF641/25DF641", 0x800000),
    SPI_FIXED_ROW(0x861F, "ATMEL 26DF161/25DQ161", 0x200000),
};

inline constexpr SpiPartRow Sst25LfParts[] = {
    SPI_FIXED_ROW(0x44BF, "SST 25LF040", 0x80000),
    SPI_FIXED_ROW(0x80BF, "SST 25LF080", 0x100000),
};

#undef SPI_FIXED_ROW
