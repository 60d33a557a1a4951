#include "flash/parallel/AmdStyle.h"

#include "common/Memory.h"
#include "common/PartName.h"
#include "flash/PlatformAccess.h"
#include "flash/parallel/ParallelCommands.h"
#include "flash/parallel/SectorKeep.h"
#include "platform/Platform.h"

extern "C" {

UINT8 ParallelWordMode = 1;

FlashPart S29GlFlashPart = {
    MappedReadBytes,
    S29GlEraseBlock,
    S29GlProgramBytes,
    MappedCheckBlank,
    MappedCheckWritten,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    1,
    0,
    nullptr,
};

FlashPart AmdStyleFlashPart = {
    MappedReadBytes,
    AmdStyleEraseBlock,
    AmdStyleProgramBytes,
    MappedCheckBlank,
    MappedCheckWritten,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    1,
    65536,
    nullptr,
};

}  // extern "C"

namespace {

// S29GL parts erase uniform 128 KiB sectors.
constexpr UINT32 S29GlSector = 0x20000;
constexpr UINT16 S29GlManufacturer = 0x0001;
constexpr UINT8 S29GlDevice = 0x7E;
constexpr CHAR8 S29GlName[] = "Spansion S29GL/WS128/256/512/01GP";

// One row of the AMD-style identification table: the id is (byte at B + HighOffset) * 256 +
// byte at B. LargestSector is the largest erase sector the family has; all of its sectors,
// boot sectors included, lie inside aligned units of that size.
struct AmdStyleRow {
  UINT32 HighOffset;
  UINT16 Ids[6];
  UINT32 IdCount;
  const CHAR8 *Name;
  UINT32 NameLength;
  UINT32 SectorSize;  // the record's SectorSize after identification; 0: left as it is
  UINT32 LargestSector;
};

constexpr CHAR8 StName[] = "ST M29W160B/T";
constexpr CHAR8 SstName[] = "SST 39VF1681/1682/3201/3202";
constexpr CHAR8 MxicName[] = "MXIC 29LV640B/T";

// In this order: the MXIC test is made only when neither the ST nor the SST values match.
constexpr AmdStyleRow AmdStyleRows[] = {
    {1, {0x4920, 0xC420}, 2, StName, sizeof(StName) - 1, 8192, 0x10000},
    {1, {0x4ABF, 0x4BBF, 0x5ABF, 0x5BBF, 0xC8BF, 0xC9BF}, 6, SstName, sizeof(SstName) - 1, 0, 0x1000},
    {2, {0xC9C2, 0xCBC2}, 2, MxicName, sizeof(MxicName) - 1, 0, 0x10000},
};

// Largest erase sector of the AMD-style part last identified; until one is, the largest any
// listed family has.
UINT32 AmdStyleLargestSector = 0x10000;

// 16-bit cycles carry the command byte in the low half and 0 in the high half.
void Cycle(UINT64 Address, UINT8 Data, BOOLEAN Word) {
  if (Word) {
    MmioWrite16(Address, Data);
  } else {
    MmioWrite8(Address, Data);
  }
}

UINT64 SecondUnlock(UINT64 Base, BOOLEAN Word) {
  return Base + (Word ? AMD_UNLOCK2_OFFSET_WORD : AMD_UNLOCK2_OFFSET_BYTE);
}

void Unlock(UINT64 Base, BOOLEAN Word) {
  Cycle(Base + AMD_UNLOCK1_OFFSET, AMD_UNLOCK1_DATA, Word);
  Cycle(SecondUnlock(Base, Word), AMD_UNLOCK2_DATA, Word);
}

void Command(UINT64 Base, UINT8 Data, BOOLEAN Word) {
  Unlock(Base, Word);
  Cycle(Base + AMD_UNLOCK1_OFFSET, Data, Word);
}

// The S29GL reset is one byte write whatever the cycle width; the AMD-style parts take it as
// a full unlocked command.
void S29GlReset(UINT64 Address) { MmioWrite8(Address, AMD_CMD_RESET); }
void AmdStyleReset(UINT64 Base) { Command(Base, AMD_CMD_RESET, FALSE); }

void SectorErase(UINT64 Base, UINT64 Sector, BOOLEAN Word) {
  Command(Base, AMD_CMD_ERASE_SETUP, Word);
  Unlock(Base, Word);
  Cycle(Sector, AMD_CMD_SECTOR_ERASE, Word);
}

// Succeeds in the first pass in which DQ6 reads the same twice; fails when the passes run out.
BOOLEAN ToggleWait(UINT64 Address) {
  for (UINT32 Pass = 0; Pass < TOGGLE_WAIT_PASSES; ++Pass) {
    UINT8 First = MmioRead8(Address);
    UINT8 Second = MmioRead8(Address);
    if (((First ^ Second) & AMD_STATUS_DQ6) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

UINT64 BlockBase(UINT64 Address) { return Address - ((Address - FLASH_WINDOW_BASE) % FLASH_BLOCK_SIZE); }

void CopyName(const CHAR8 *Name, UINT32 Length, FlashPart *Part) {
  (void)CopyBytes(PartNameBuffer, Name, Length);
  Part->PartName = PartNameBuffer;
}

// The erase attempts of one S29GL block, without the saving around them.
void S29GlEraseAttempts(UINT64 Address) {
  BOOLEAN Word = ParallelWordMode != 0;
  for (UINT32 Attempt = 0; Attempt < PARALLEL_ATTEMPTS; ++Attempt) {
    S29GlReset(Address);
    SectorErase(Address, Address, Word);
    if (DataPollWait(Address, 0xFF) != EFI_SUCCESS) {
      S29GlReset(Address);
    }
    if (MmioRead8(Address) == 0xFF) {
      break;
    }
  }
}

// The record the caller reached the part through: the AMD-style record, or the protected
// route's, whose erase unit is the 4 KiB block.
UINT32 SelectedSectorSize() {
  const FlashPart *Part = CurrentFlashPart != nullptr ? CurrentFlashPart : &AmdStyleFlashPart;
  return Part->SectorSize;
}

// The sectors of one block at the selected record's SectorSize, each left alone when it reads
// erased.
void AmdStyleEraseSectors(UINT64 Address) {
  UINT32 Sector = SelectedSectorSize();
  UINT32 Count = FLASH_BLOCK_SIZE / Sector;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    UINT64 At = Address + static_cast<UINT64>(Index) * Sector;
    if (WindowReadsErased(At, Sector)) {
      continue;
    }
    for (UINT32 Attempt = 0; Attempt < PARALLEL_ATTEMPTS; ++Attempt) {
      SectorErase(At, At, FALSE);
      BOOLEAN Done = ToggleWait(At);
      AmdStyleReset(At);
      if (Done && MmioRead8(At) == 0xFF) {
        break;
      }
    }
  }
}

}  // namespace

extern "C" {

EFI_STATUS DataPollWait(UINT64 Address, UINT8 Data) {
  for (UINT32 Pass = 0; Pass < DATA_POLL_PASSES; ++Pass) {
    UINT8 Status = MmioRead8(Address);
    if (((Status ^ Data) & AMD_STATUS_DQ7) == 0) {
      UINT8 First = MmioRead8(Address);
      UINT8 Second = MmioRead8(Address);
      UINT8 Toggled = First ^ Second;
      if ((Toggled & AMD_STATUS_DQ6) != 0) {
        continue;  // still busy
      }
      if ((Toggled & AMD_STATUS_DQ2) == 0) {
        return EFI_SUCCESS;
      }
      Status = First;
    }
    if ((Status & AMD_STATUS_DQ5) != 0) {
      UINT8 First = MmioRead8(Address);
      UINT8 Second = MmioRead8(Address);
      if (((First ^ Second) & AMD_STATUS_DQ6) != 0) {
        return EFI_TIMEOUT;
      }
    }
  }
  return EFI_DEVICE_ERROR;
}

BOOLEAN IdentifyS29Gl(UINT64 Address, FlashPart **Out) {
  S29GlReset(Address);
  Command(Address, AMD_CMD_AUTOSELECT, TRUE);
  MicroDelay(PARALLEL_COMMAND_DELAY_US);
  UINT16 Manufacturer = MmioRead16(Address);
  UINT16 Device = MmioRead16(Address + 2);
  S29GlReset(Address);

  if (Manufacturer != S29GlManufacturer || (Device & 0xFF) != S29GlDevice) {
    // A part strapped for bytes ignores 16-bit cycles: ask again with byte cycles.
    Command(Address, AMD_CMD_AUTOSELECT, FALSE);
    MicroDelay(PARALLEL_COMMAND_DELAY_US);
    UINT8 ManufacturerByte = MmioRead8(Address);
    UINT8 DeviceByte = MmioRead8(Address + 2);
    S29GlReset(Address);
    if (ManufacturerByte != S29GlManufacturer || DeviceByte != S29GlDevice) {
      return FALSE;
    }
    ParallelWordMode = 0;
  }

  CopyName(S29GlName, sizeof(S29GlName) - 1, &S29GlFlashPart);
  *Out = &S29GlFlashPart;
  return TRUE;
}

BOOLEAN IdentifyAmdStyle(UINT64 Address, FlashPart **Out) {
  AmdStyleReset(Address);
  Command(Address, AMD_CMD_AUTOSELECT, FALSE);
  MicroDelay(PARALLEL_COMMAND_DELAY_US);
  UINT8 Bytes[3];
  for (UINT32 Index = 0; Index < 3; ++Index) {
    Bytes[Index] = MmioRead8(Address + Index);
  }
  AmdStyleReset(Address);

  for (const AmdStyleRow &Row : AmdStyleRows) {
    UINT16 Id = static_cast<UINT16>(Bytes[Row.HighOffset] << 8 | Bytes[0]);
    for (UINT32 Index = 0; Index < Row.IdCount; ++Index) {
      if (Row.Ids[Index] != Id) {
        continue;
      }
      // The ST boot sectors are 8 KiB; once set, later identifications keep it.
      if (Row.SectorSize != 0) {
        AmdStyleFlashPart.SectorSize = Row.SectorSize;
      }
      AmdStyleLargestSector = Row.LargestSector;
      CopyName(Row.Name, Row.NameLength, &AmdStyleFlashPart);
      *Out = &AmdStyleFlashPart;
      return TRUE;
    }
  }
  return FALSE;
}

// The sector-erase command clears the S29GL's whole 128 KiB sector. The sector is saved to
// pool memory, erased, and every other 4 KiB block of it is programmed back; the requested
// block is left erased. Nothing is erased when the rest of the sector holds data that cannot
// be saved.
EFI_STATUS S29GlEraseBlock(UINT64 Address) {
  UINT64 Sector = Address & ~static_cast<UINT64>(S29GlSector - 1);
  return EraseKeepingRest(Address, Sector, S29GlSector, S29GlEraseAttempts, S29GlProgramBytes);
}

EFI_STATUS S29GlProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length) {
  // Nothing asked: handling a byte would wrap *Length around.
  if (*Length == 0) {
    return EFI_SUCCESS;
  }
  UINT64 Base = BlockBase(Address);
  if (MmioRead8(Address) == Buffer[0]) {
    *Length -= 1;
    return EFI_SUCCESS;
  }
  S29GlReset(Base);

  BOOLEAN Word = ParallelWordMode != 0;
  BOOLEAN Pair = FALSE;
  for (UINT32 Attempt = 0; Attempt < PARALLEL_ATTEMPTS; ++Attempt) {
    UINT64 Target = Address;
    UINT16 Value = Buffer[0];
    if (Word) {
      // A word holds two bytes: the one not asked for keeps what the flash holds.
      Target = Address & ~1ULL;
      if ((Address & 1) != 0) {
        Value = static_cast<UINT16>(Buffer[0] << 8 | MmioRead8(Address - 1));
      } else if (*Length > 1) {
        Value = static_cast<UINT16>(Buffer[1] << 8 | Buffer[0]);
        Pair = TRUE;
      } else {
        Value = static_cast<UINT16>(MmioRead8(Address + 1) << 8 | Buffer[0]);
      }
    }
    Command(Base, AMD_CMD_PROGRAM, Word);
    if (Word) {
      MmioWrite16(Target, Value);
    } else {
      MmioWrite8(Target, Buffer[0]);
    }
    EFI_STATUS Status = DataPollWait(Target, static_cast<UINT8>(Value));
    if (Status != EFI_SUCCESS) {
      S29GlReset(Target);
    }
    if (Status == EFI_SUCCESS) {
      break;
    }
    BOOLEAN ReadsBack = Word ? MmioRead16(Target) == Value : MmioRead8(Target) == Buffer[0];
    if (ReadsBack) {
      break;
    }
    if (Status == EFI_DEVICE_ERROR) {
      // The poll ran out with the part still busy: it takes no more programs, and a wait per
      // byte left of the request would hold the boot for hours. The rest of the request is
      // given up; the caller's comparison reports the failure.
      *Length = 0;
      return EFI_DEVICE_ERROR;
    }
  }
  *Length -= Pair ? 2 : 1;
  return EFI_SUCCESS;
}

// With the record's shipped SectorSize (64 KiB, or 8 KiB after an ST identification) no sector
// fits in the 4 KiB block and nothing is erased. With a SectorSize of 4 KiB (the protected
// route's record) the part's own sector at that address may still be larger (ST and MXIC
// parts: boot sectors of 8 to 32 KiB, then 64 KiB; every sector inside an aligned 64 KiB unit):
// the unit is then saved to pool memory, the sector erased, and every other 4 KiB block of the
// unit programmed back. SST parts erase 4 KiB sectors and need no copy.
EFI_STATUS AmdStyleEraseBlock(UINT64 Address) {
  AmdStyleReset(Address);
  UINT32 Sector = SelectedSectorSize();
  if (Sector == 0 || FLASH_BLOCK_SIZE / Sector == 0) {
    return EFI_SUCCESS;
  }
  if (AmdStyleLargestSector <= FLASH_BLOCK_SIZE) {
    AmdStyleEraseSectors(Address);
    return EFI_SUCCESS;
  }
  UINT64 Unit = Address & ~static_cast<UINT64>(AmdStyleLargestSector - 1);
  return EraseKeepingRest(Address, Unit, AmdStyleLargestSector, AmdStyleEraseSectors, AmdStyleProgramBytes);
}

EFI_STATUS AmdStyleProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length) {
  if (*Length == 0) {
    return EFI_SUCCESS;
  }
  UINT64 Base = BlockBase(Address);
  if (MmioRead8(Address) == Buffer[0]) {
    *Length -= 1;
    return EFI_SUCCESS;
  }
  AmdStyleReset(Base);
  for (UINT32 Attempt = 0; Attempt < PARALLEL_ATTEMPTS; ++Attempt) {
    Command(Base, AMD_CMD_PROGRAM, FALSE);
    MmioWrite8(Address, Buffer[0]);
    BOOLEAN Done = ToggleWait(Base);
    if (Done && MmioRead8(Address) == Buffer[0]) {
      break;
    }
    if (!Done) {
      // DQ6 still toggling after the whole wait: the part takes no more programs, and a wait
      // per byte left of the request would hold the boot for days. The rest of the request is
      // given up; the caller's comparison reports the failure.
      *Length = 0;
      return EFI_DEVICE_ERROR;
    }
  }
  *Length -= 1;
  return EFI_SUCCESS;
}

}  // extern "C"
