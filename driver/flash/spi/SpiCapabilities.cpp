#include "flash/spi/SpiCapabilities.h"

#include "common/Memory.h"
#include "flash/PlatformAccess.h"

extern "C" {

// The descriptor's capability map word: table base in 16-byte units (bits 0-7) and length in
// 32-bit words (bits 8-15). Table entries: JEDEC id, then the capability value.
static constexpr UINT32 CapabilityMapOffset = 0xEFC;
static constexpr UINT32 CapabilityEntryBytes = 8;
static constexpr UINT32 ChunkBytes = 64;

// Capability value bits composed from a template.
static constexpr UINT32 EraseSize4K = 1;
static constexpr UINT32 EraseSize8K = 2;
static constexpr UINT32 EraseSize64K = 3;
static constexpr UINT32 WriteGranularity64 = 0x04;  // page programming
static constexpr UINT32 WriteStatusEnable50 = 0x08;
static constexpr UINT32 WriteStatusEnable39 = 0x10;
static constexpr UINT32 EraseOpcodeShift = 8;

// SFDP: "SFDP" little-endian, read 64 bytes a cycle into 256 bytes.
static constexpr UINT32 SfdpSignature = 0x50444653;
static constexpr UINT32 SfdpBytes = 256;
static constexpr UINT32 SfdpQuadReads = 0x600000;  // 1-4-4 (bit 21) and 1-1-4 (bit 22) fast reads

static UINT32 Little32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

static void WriteCapabilities(UINT32 Value) {
  SpiWrite32(SPI_COMPONENT_CAPABILITY0, Value);
  SpiWrite32(SPI_COMPONENT_CAPABILITY1, Value);
}

VOID ProgramComponentCapabilities(const SpiCommandTemplate *Template) {
  UINT8 Buffer[ChunkBytes];
  (void)FillBytes(Buffer, sizeof(Buffer), 0);
  if (SpiReadDescriptor(CapabilityMapOffset, 4, Buffer) != EFI_SUCCESS) {
    CapabilitiesFromSfdp(Template);
    return;
  }
  // A map word left erased (all ones) or cleared names no table: the registers are left as
  // they are and the part's SFDP data is not read.
  UINT32 Map = Little32(Buffer);
  if (Map == 0 || Map == 0xFFFFFFFF) {
    return;
  }
  UINT32 TableOffset = (Map & 0xFF) * 16;
  UINT32 TableBytes = ((Map >> 8) & 0xFF) * 4;
  if (TableBytes == 0) {
    CapabilitiesFromSfdp(Template);
    return;
  }
  for (UINT32 Chunk = 0; Chunk < TableBytes; Chunk += ChunkBytes) {
    (void)FillBytes(Buffer, sizeof(Buffer), 0);
    UINT32 Count = TableBytes - Chunk < ChunkBytes ? TableBytes - Chunk : ChunkBytes;
    if (SpiReadDescriptor(TableOffset + Chunk, Count, Buffer) != EFI_SUCCESS) {
      break;
    }
    // Count is at most 60 when below 64, so an entry's value never lies past the buffer.
    for (UINT32 Entry = 0; Entry < Count; Entry += CapabilityEntryBytes) {
      if (Little32(Buffer + Entry) == SpiJedecId) {
        WriteCapabilities(Little32(Buffer + Entry + 4));
        return;
      }
    }
  }
  CapabilitiesFromSfdp(Template);
}

static UINT32 EraseSizeCode(UINT32 SectorSize) {
  switch (SectorSize) {
    case 0x1000:
      return EraseSize4K;
    case 0x2000:
      return EraseSize8K;
    case 0x10000:
      return EraseSize64K;
    default:
      return 0;
  }
}

// Reads the part's SFDP space and says whether its header and basic table hold up: revision 1
// header, revision 1 first table inside the 256 bytes read, and a table that names a quad
// read. Data that arrives one byte late is read with every offset moved by one. *Read is
// FALSE when the signature was found at neither place (the controller is asked instead).
static BOOLEAN SfdpConfirms(BOOLEAN *Read) {
  UINT8 Sfdp[SfdpBytes];
  (void)FillBytes(Sfdp, sizeof(Sfdp), 0);
  UINT32 Shift = 0;
  for (UINT32 Address = 0; Address < SfdpBytes; Address += SPI_FLASH_DATA_BYTES) {
    SpiWrite32(SPI_FLASH_ADDRESS, Address);
    SpiWrite16(SPI_HW_SEQ_CONTROL, SPI_CYCLE_READ_SFDP_64);
    SpiWaitCycle(TRUE, FALSE);
    MicroDelay(10);
    for (UINT32 Index = 0; Index < SPI_FLASH_DATA_BYTES; ++Index) {
      Sfdp[Address + Index] = SpiRead8(SPI_FLASH_DATA + Index);
    }
    if (Address == 0) {
      if (Little32(Sfdp) == SfdpSignature) {
        Shift = 0;
      } else if (Little32(Sfdp + 1) == SfdpSignature) {
        Shift = 1;
      } else {
        *Read = FALSE;
        return FALSE;
      }
    }
  }
  *Read = TRUE;
  if (Sfdp[Shift + 5] != 1 || Sfdp[Shift + 10] != 1) {
    return FALSE;
  }
  UINT32 Table = static_cast<UINT32>(Sfdp[Shift + 12]) | static_cast<UINT32>(Sfdp[Shift + 13]) << 8 |
                 static_cast<UINT32>(Sfdp[Shift + 14]) << 16;
  constexpr UINT32 TableBytesNeeded = 16;
  if (Table + TableBytesNeeded > SfdpBytes) {
    return FALSE;
  }
  return (Little32(Sfdp + Table + Shift) & SfdpQuadReads) != 0;
}

// The controller's own copy of the SFDP header, for parts whose data could not be read.
static BOOLEAN ControllerSeesSfdp() {
  SpiWrite32(SPI_PARAMETER_TABLE_INDEX, 0);
  MicroDelay(1);
  return SpiRead32(SPI_PARAMETER_TABLE_DATA) == SfdpSignature;
}

static UINT32 ManufacturerBits(UINT32 Id) {
  UINT8 Manufacturer = static_cast<UINT8>(Id);
  UINT8 Type = static_cast<UINT8>(Id >> 8);
  switch (Manufacturer) {
    case 0x1C:  // EON
    case 0x20:  // STM/Micron/Numonyx
    case 0x8C:  // ESMT
      return 0;
    case 0x1F:  // Atmel; the 0x8x types add 0x60
      return (Id & 0xF000) == 0x8000 ? 0x70 : 0x10;
    case 0x37:  // AMIC
      return Type == 0x40 ? 0x20 : 0;
    case 0xBF:  // SST
      return 0x80;
    case 0xC2:  // Macronix
      return 0x40;
    default:
      return 0x20;
  }
}

VOID CapabilitiesFromSfdp(const SpiCommandTemplate *Template) {
  UINT32 Value = static_cast<UINT32>(Template->Commands[SpiCommandErase].Opcode) << EraseOpcodeShift;
  Value += EraseSizeCode(Template->SectorSize);
  if (Template->ProgramPageSize != 1) {
    Value |= WriteGranularity64;
  }
  UINT8 WriteStatusEnable = Template->Commands[SpiCommandWriteStatusEnable].Opcode;
  if (WriteStatusEnable == 0x50) {
    Value |= WriteStatusEnable50;
  } else if (WriteStatusEnable == 0x39) {
    Value |= WriteStatusEnable39;
  }

  BOOLEAN Read = FALSE;
  BOOLEAN Confirmed = SfdpConfirms(&Read);
  if (!Read) {
    Confirmed = ControllerSeesSfdp();
  }
  if (Confirmed) {
    Value |= ManufacturerBits(SpiJedecId);
  }
  WriteCapabilities(Value);
}

}  // extern "C"
