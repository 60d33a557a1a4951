/*
 * Recognizes the SPI part behind the controller and sets the driver up for it. A JEDEC id is read
 * through a hardware-sequencer cycle, and its low 16 bits are looked up in one family's list. The
 * matching row gives the size and may alter the family template, whose result is copied into
 * ActiveSpiTemplate and the SpiFlashPart record that the erase and program routines consult.
 * Programming the component capabilities comes last, once that state describes the new part.
 */
#include "flash/spi/SpiIdentify.h"

#include "common/PartName.h"
#include "flash/PlatformAccess.h"
#include "flash/spi/SpiCapabilities.h"
#include "flash/spi/SpiPartLists.h"

extern "C" {

// Entries: program, read, erase, read status, read id, write status, write-status enable,
// write enable (opcode, type code); then page size and sector size.
SpiCommandTemplate Sst25VfTemplate = {
    {{0x02, 0x03},
     {0x3B, 0x02},
     {0x20, 0x03},
     {0x05, 0x00},
     {0x9F, 0x02},
     {0x01, 0x01},
     {0x50, 0x00},
     {0x06, 0x01}},
    1,
    0x1000,
};
SpiCommandTemplate Sst25LfTemplate = {
    {{0x02, 0x03},
     {0x03, 0x02},
     {0x20, 0x03},
     {0x05, 0x00},
     {0x90, 0x02},
     {0x01, 0x01},
     {0x50, 0x01},
     {0x06, 0x00}},
    1,
    0x1000,
};
// The 64 KiB sector exceeds the 4 KiB flash block, so unless a row changes it, SpiEraseBlock has
// to save, erase and restore a whole sector to clear one block.
SpiCommandTemplate GenericSpiTemplate = {
    {{0x02, 0x03},
     {0x3B, 0x02},
     {0xD8, 0x03},
     {0x05, 0x00},
     {0x9F, 0x00},
     {0x01, 0x01},
     {0x00, 0x00},
     {0x06, 0x00}},
    256,
    0x10000,
};
SpiCommandTemplate AtmelTemplate = {
    {{0x02, 0x03},
     {0x3B, 0x02},
     {0x20, 0x03},
     {0x05, 0x00},
     {0x9F, 0x00},
     {0x01, 0x01},
     {0x39, 0x00},
     {0x06, 0x00}},
    256,
    0x1000,
};

// The id each identifier reads afresh; the module state takes it only on a match.
static UINT32 IdentificationRead;

BOOLEAN SpiReadJedecId(UINT32 *Id) {
  SpiWrite32(SPI_FLASH_ADDRESS, 0);
  SpiWrite16(SPI_HW_SEQ_CONTROL, SPI_CYCLE_READ_JEDEC_ID);
  SpiWaitCycle(TRUE, FALSE);
  // The data register holds the id once the cycle has ended, so the read has to follow the wait.
  // The id is three bytes long; the mask drops the register's fourth.
  MicroDelay(10);
  *Id = SpiRead32(SPI_FLASH_DATA) & 0xFFFFFF;
  return TRUE;
}

}  // extern "C"

template <UINTN Count>
static UINT32 Decode(const SpiCapacityCode (&Codes)[Count], UINT32 Identification) {
  // For an id of 0x1720C2 the code is 0x17; the lower 16 bits have already chosen the row.
  UINT8 Code = static_cast<UINT8>(Identification >> 16);
  for (const SpiCapacityCode &Entry : Codes) {
    if (Entry.Code == Code) {
      return Entry.Size;
    }
  }
  return SPI_DEFAULT_FLASH_SIZE;
}

extern "C" {

UINT32 CapacityToSize(UINT32 Identification) { return Decode(CapacitySizes, Identification); }

UINT32 CapacityToSizeX2(UINT32 Identification) { return Decode(CapacitySizesX2, Identification); }

UINT32 SstCapacityToSize(UINT32 Identification) { return Decode(SstCapacitySizes, Identification); }

}  // extern "C"

static UINT32 RowSize(const SpiPartRow &Row, UINT32 Identification) {
  switch (Row.Size) {
    case SpiSizeRule::Capacity:
      return CapacityToSize(Identification);
    case SpiSizeRule::CapacityX2:
      return CapacityToSizeX2(Identification);
    case SpiSizeRule::SstCapacity:
      return SstCapacityToSize(Identification);
    case SpiSizeRule::Intel25F:
      return Decode(Intel25FSizes, Identification);
    case SpiSizeRule::Fixed:
      break;
  }
  return Row.FixedSize;
}

static void ApplyTemplateChange(const SpiPartRow &Row, UINT32 Size, SpiCommandTemplate *Template) {
  constexpr UINT32 SstPagedFrom = 0x800000;
  constexpr UINT32 SectorBySizeLarge = 0x1000000;
  switch (Row.Change) {
    case SpiTemplateChange::None:
      break;
    case SpiTemplateChange::ClearWriteStatusEnable:
      Template->Commands[SpiCommandWriteStatusEnable].Opcode = 0;
      break;
    // A size of 0x400000 leaves the template's page size as it is, while 0x800000 sets 256, which
    // makes SpiProgramBytes send multi-byte chunks instead of single bytes.
    case SpiTemplateChange::PageSizeFrom8MiB:
      if (Size >= SstPagedFrom) {
        Template->ProgramPageSize = 256;
      }
      break;
    case SpiTemplateChange::EraseAndSector:
      // A row can change the sector size alone: SPI_ERASE_KEPT leaves the template's erase opcode
      // in place.
      if (Row.EraseOpcode != SPI_ERASE_KEPT) {
        Template->Commands[SpiCommandErase].Opcode = Row.EraseOpcode;
      }
      if (Row.SectorSize == SPI_SECTOR_BY_SIZE) {
        // The test is for equality: 0x1000000 gives 256 KiB sectors, while 0x800000 and 0x2000000
        // both give 64 KiB.
        Template->SectorSize = Size == SectorBySizeLarge ? 0x40000 : 0x10000;
      } else {
        Template->SectorSize = Row.SectorSize;
      }
      break;
  }
}

// The steps every SPI identifier shares; only the list, the family template and whether the
// component capabilities are programmed differ.
template <UINTN Count>
static BOOLEAN IdentifyFromList(const SpiPartRow (&Rows)[Count], SpiCommandTemplate *Template,
                                BOOLEAN ProgramCapabilities, FlashPart **Out) {
  (void)SpiReadJedecId(&IdentificationRead);
  UINT32 Identification = IdentificationRead;
  UINT16 PartId = static_cast<UINT16>(Identification);

  const SpiPartRow *Row = nullptr;
  for (const SpiPartRow &Candidate : Rows) {
    // Capacity is not compared, so parts that differ only in bits 16-23 share a row, and the first
    // row with the id wins.
    if (Candidate.Id == PartId) {
      Row = &Candidate;
      break;
    }
  }
  if (Row == nullptr) {
    return FALSE;
  }

  UINT32 Size = RowSize(*Row, Identification);
  // Needs the decoded size, and must come before the copy into ActiveSpiTemplate, which would
  // otherwise miss the row's changes.
  ApplyTemplateChange(*Row, Size, Template);
  SpiFlashSize = Size;
  // The characters only: the buffer starts zero-filled and is longer than any name.
  for (UINT32 Index = 0; Index < PART_NAME_BUFFER_SIZE && Row->Name[Index] != '\0'; ++Index) {
    PartNameBuffer[Index] = Row->Name[Index];
  }
  *Out = &SpiFlashPart;
  ActiveSpiTemplate = *Template;
  SpiJedecId = Identification;
  SpiFlashPart.ProgramPageSize = Template->ProgramPageSize;
  SpiFlashPart.SectorSize = Template->SectorSize;
  DetectedPartId = PartId;
  SpiFlashPart.PartName = PartNameBuffer;
  if (ProgramCapabilities) {
    ProgramComponentCapabilities(&ActiveSpiTemplate);
  }
  return TRUE;
}

extern "C" {

BOOLEAN IdentifyEsmtSst25Vf(UINT64 Address, FlashPart **Out) {
  return IdentifyFromList(EsmtSst25VfParts, &Sst25VfTemplate, TRUE, Out);
}

BOOLEAN IdentifySpiGeneric(UINT64 Address, FlashPart **Out) {
  return IdentifyFromList(GenericSpiParts, &GenericSpiTemplate, TRUE, Out);
}

BOOLEAN IdentifyAtmel(UINT64 Address, FlashPart **Out) {
  return IdentifyFromList(AtmelParts, &AtmelTemplate, TRUE, Out);
}

// The only identifier that leaves the component-capability registers as they are.
BOOLEAN IdentifySst25Lf(UINT64 Address, FlashPart **Out) {
  return IdentifyFromList(Sst25LfParts, &Sst25LfTemplate, FALSE, Out);
}

}  // extern "C"
