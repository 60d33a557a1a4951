#include "flash/spi/SpiOperations.h"

#include "common/Memory.h"
#include "entry/Globals.h"
#include "flash/PlatformAccess.h"
#include "flash/spi/SpiController.h"

extern "C" {

// Retries of one erase or one program chunk, and writes of one data byte until it reads back.
static constexpr UINT32 EraseAttempts = 3;
static constexpr UINT32 ProgramAttempts = 3;
static constexpr UINT32 DataByteWrites = 300;
// Cycles never cross this boundary.
static constexpr UINT32 CycleBoundary = 256;
// The 64 KiB erase cycle is the one for erase units of that size and above.
static constexpr UINT32 LargeEraseUnit = 0x10000;

VOID SpiReadBytes(UINT64 Address, UINT8 *Buffer, UINT32 *Length) {
  // Nothing asked: no cycle (a zero count would not fit the cycle word).
  if (*Length == 0) {
    return;
  }
  UINT32 Linear = 0;
  if (SpiTranslateAddress(Address, &Linear) != EFI_SUCCESS) {
    return;
  }
  UINT32 Count = CycleBoundary - (Linear & (CycleBoundary - 1));
  if (Count > SPI_FLASH_DATA_BYTES) {
    Count = SPI_FLASH_DATA_BYTES;
  }
  if (*Length < Count) {
    Count = *Length;
  }
  SpiWrite32(SPI_FLASH_ADDRESS, Linear);
  SpiWrite16(SPI_HW_SEQ_CONTROL, SpiDataCycle(SPI_CYCLE_READ, Count));
  SpiWaitCycle(TRUE, FALSE);
  for (UINT32 Index = 0; Index < Count; ++Index) {
    Buffer[Index] = SpiRead8(SPI_FLASH_DATA + Index);
  }
  *Length -= Count;
}

BOOLEAN SpiCompare(UINT64 Address, const UINT8 *Expected, UINT32 Length, BOOLEAN CycleReads) {
  if (Length == 0) {
    return TRUE;
  }
  UINT8 Work[SPI_FLASH_DATA_BYTES];
  UINT32 Offset = 0;
  UINT32 Remaining = Length;
  while (Offset < Length) {
    (void)FillBytes(Work, sizeof(Work), 0);
    UINT32 Before = Remaining;
    if (CycleReads) {
      SpiReadBytes(Address + Offset, Work, &Remaining);
    } else {
      UINT32 Count = Remaining < SPI_FLASH_DATA_BYTES ? Remaining : SPI_FLASH_DATA_BYTES;
      for (UINT32 Index = 0; Index < Count; ++Index) {
        Work[Index] = MmioRead8(Address + Offset + Index);
      }
      Remaining -= Count;
    }
    UINT32 Read = Before - Remaining;
    // An address that does not translate reads nothing: bytes that cannot be read do not
    // compare equal, and asking again would never end.
    if (Read == 0) {
      return FALSE;
    }
    for (UINT32 Index = 0; Index < Read; ++Index) {
      UINT8 Want = Expected != nullptr ? Expected[Offset + Index] : 0xFF;
      if (Work[Index] != Want) {
        return FALSE;
      }
    }
    Offset = Length - Remaining;
  }
  return TRUE;
}

// One erase cycle at Linear with the part's busy wait after it, retried until the first byte
// at Address reads erased.
static void EraseUnit(UINT64 Address, UINT32 Linear, UINT16 Cycle, UINT32 ReadyRounds) {
  for (UINT32 Attempt = 0; Attempt < EraseAttempts; ++Attempt) {
    SpiWaitCycle(TRUE, TRUE);
    SpiWrite32(SPI_FLASH_ADDRESS, Linear);
    SpiWrite16(SPI_HW_SEQ_CONTROL, Cycle);
    SpiWaitCycle(TRUE, FALSE);
    if (ReadyRounds <= 1) {
      SpiWaitReady();
    } else {
      (void)SpiWaitReadyRounds(ReadyRounds);
    }
    if (SpiCompare(Address, nullptr, 1, TRUE)) {
      break;
    }
  }
  MicroDelay(10);
}

// Programs Length bytes at Address chunk by chunk through SpiProgramBytes and compares them.
static BOOLEAN ProgramRange(UINT64 Address, const UINT8 *Buffer, UINT32 Length) {
  UINT32 Remaining = Length;
  while (Remaining != 0) {
    UINT32 Before = Remaining;
    UINT32 Done = Length - Remaining;
    (void)SpiProgramBytes(Address + Done, Buffer + Done, &Remaining);
    if (Remaining >= Before) {
      return FALSE;  // an address that does not translate
    }
  }
  return SpiCompare(Address, Buffer, Length, TRUE);
}

// The BIOS region's first linear address: the descriptor's BIOS base, or 0 where the
// translation treats the whole device as the BIOS region.
static UINT64 BiosRegionBase() {
  UINT64 Base = 0;
  UINT64 Limit = 0;
  if (SpiDescriptorValid() && SpiGetRegion(SPI_REGION_INDEX_BIOS, &Base, &Limit) == EFI_SUCCESS &&
      Limit == CachedBiosLimit) {
    return Base;
  }
  return 0;
}

// A part whose erase unit is larger than the 4 KiB block (the 64 KiB and 256 KiB sectors of
// the generic list) cannot erase one block alone, and its record could otherwise never be
// rewritten. The block's whole sector is saved to pool memory, erased as one unit, and every
// other block of it is programmed back from the copy and compared; the requested block is left
// erased for the caller to program and check.
//
// The erase is the 64 KiB cycle, for which the controller sends 0xD8; a part with 256 KiB
// sectors answers 0xD8 by erasing its whole 256 KiB sector, so the copy always covers the
// part's sector, whatever its size, not the 64 KiB the cycle is named for. Whenever that cannot
// be done safely nothing is erased, and the caller's blank check reports the failure with no
// byte lost: no pool memory for the whole sector, no boot services (virtual mode), a sector
// that reaches outside the BIOS region (it would erase another region's data), or a sector
// that cannot be read. When a block cannot be put back, the requested block is put back too,
// so that it does not read erased and the caller's check fails instead of hiding the loss.
static EFI_STATUS EraseInLargeSector(UINT64 Address, UINT32 Sector) {
  UINT32 Linear = 0;
  if (SpiTranslateAddress(Address, &Linear) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  if (SpiCompare(Address, nullptr, FLASH_BLOCK_SIZE, TRUE)) {
    return EFI_SUCCESS;  // already erased: the other blocks need not be touched
  }

  UINT32 InSector = Linear % Sector;
  UINT32 SectorLinear = Linear - InSector;
  UINT64 SectorAddress = Address - InSector;
  UINT32 Requested = InSector & ~(FLASH_BLOCK_SIZE - 1);
  if (SectorLinear < BiosRegionBase() || static_cast<UINT64>(SectorLinear) + Sector - 1 > CachedBiosLimit) {
    return EFI_UNSUPPORTED;
  }
  if (InVirtualMode != 0 || BootServices == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINT8 *Saved = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Sector, reinterpret_cast<VOID **>(&Saved)))) {
    return EFI_UNSUPPORTED;
  }

  UINT32 Remaining = Sector;
  while (Remaining != 0) {
    UINT32 Before = Remaining;
    UINT32 Done = Sector - Remaining;
    SpiReadBytes(SectorAddress + Done, Saved + Done, &Remaining);
    if (Remaining >= Before) {
      (void)BootServices->FreePool(Saved);
      return EFI_UNSUPPORTED;
    }
  }

  // A large sector erases for far longer than one bound of status reads lasts.
  constexpr UINT32 LargeEraseReadyRounds = 64;
  UINT16 Cycle =
      Sector >= LargeEraseUnit ? static_cast<UINT16>(SPI_CYCLE_ERASE_64K) : static_cast<UINT16>(SPI_CYCLE_ERASE_4K);
  EraseUnit(SectorAddress, SectorLinear, Cycle, LargeEraseReadyRounds);

  // A block that already holds its saved bytes (not erased, or saved erased) is left alone.
  BOOLEAN Lost = FALSE;
  for (UINT32 Block = 0; Block < Sector; Block += FLASH_BLOCK_SIZE) {
    if (Block == Requested || SpiCompare(SectorAddress + Block, Saved + Block, FLASH_BLOCK_SIZE, TRUE)) {
      continue;
    }
    if (!ProgramRange(SectorAddress + Block, Saved + Block, FLASH_BLOCK_SIZE)) {
      Lost = TRUE;
    }
  }
  if (Lost) {
    (void)ProgramRange(SectorAddress + Requested, Saved + Requested, FLASH_BLOCK_SIZE);
  }
  (void)BootServices->FreePool(Saved);
  return Lost ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS SpiEraseBlock(UINT64 Address) {
  // The part's own erase unit, not that of the record the caller reached it through: through the
  // protected-update route the selected record carries the route's 4 KiB, and a 4 KiB erase cycle
  // on a part that erases only 64 KiB sectors would take the whole sector with it (or, on a part
  // with 256-byte pages, erase a single page of the block).
  UINT32 Sector = SpiFlashPart.SectorSize;
  if (Sector == 0) {
    return EFI_UNSUPPORTED;  // no erase unit known: nothing can be erased
  }
  if (Sector > FLASH_BLOCK_SIZE) {
    return EraseInLargeSector(Address, Sector);
  }

  UINT32 Sectors = FLASH_BLOCK_SIZE / Sector;
  for (UINT32 Index = 0; Index < Sectors; ++Index) {
    UINT64 At = Address + static_cast<UINT64>(Index) * Sector;
    UINT32 Linear = 0;
    if (SpiTranslateAddress(At, &Linear) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (SpiCompare(At, nullptr, Sector, TRUE)) {
      continue;  // already erased: no cycle, no delay
    }
    EraseUnit(At, Linear, SPI_CYCLE_ERASE_4K, 1);
  }
  return EFI_SUCCESS;
}

// The memory-read comparison of a caller's buffer with all-ones. The buffer is pool memory,
// not flash, so it is read as the plain memory it is, not through the hardware door.
static BOOLEAN AllOnes(const UINT8 *Buffer, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (Buffer[Index] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS SpiProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length) {
  // Nothing asked: a byte part would otherwise program one byte and wrap *Length around.
  if (*Length == 0) {
    return EFI_SUCCESS;
  }
  UINT32 Count = 1;
  if (SpiFlashPart.ProgramPageSize != 1) {
    Count = *Length < SPI_FLASH_DATA_BYTES ? *Length : SPI_FLASH_DATA_BYTES;
    UINT32 ToBoundary = CycleBoundary - static_cast<UINT32>(Address & (CycleBoundary - 1));
    // An odd address is reached with a one-byte chunk first; a chunk never crosses a page.
    if ((Address & 1) != 0) {
      Count = 1;
    } else if (Count > ToBoundary) {
      Count = ToBoundary;
    }
  }

  for (UINT32 Attempt = 0; Attempt < ProgramAttempts; ++Attempt) {
    // Erased flash already holds all-ones: nothing to program.
    if (AllOnes(Buffer, Count)) {
      break;
    }
    for (UINT32 Index = 0; Index < Count; ++Index) {
      for (UINT32 Write = 0; Write < DataByteWrites; ++Write) {
        SpiWrite8(SPI_FLASH_DATA + Index, Buffer[Index]);
        if (SpiRead8(SPI_FLASH_DATA + Index) == Buffer[Index]) {
          break;
        }
      }
    }
    SpiWaitCycle(TRUE, TRUE);
    UINT32 Linear = 0;
    if (SpiTranslateAddress(Address, &Linear) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    SpiWrite32(SPI_FLASH_ADDRESS, Linear);
    SpiWrite16(SPI_HW_SEQ_CONTROL, SpiDataCycle(SPI_CYCLE_WRITE, Count));
    SpiWaitCycle(TRUE, FALSE);
    SpiWaitReady();
    if (SpiCompare(Address, Buffer, Count, TRUE)) {
      break;
    }
  }
  // Counted as done also when it did not verify: the caller's comparison decides.
  *Length -= Count;
  return EFI_SUCCESS;
}

// With top swap on, the window shows the top block swapped with the one below it, so the
// checks read the part itself; in virtual mode the chipset register is not mapped.
static BOOLEAN ChecksReadCycles() {
  if (InVirtualMode != 0) {
    return FALSE;
  }
  return (MmioRead32(TOP_SWAP_REGISTER) & TOP_SWAP_ENABLED) != 0;
}

static BOOLEAN ReportCheck(BOOLEAN Passed, UINT8 *ErrorFlag, EFI_STATUS *Status) {
  if (Passed) {
    if (ErrorFlag != nullptr) {
      *ErrorFlag = 0;
    }
    if (Status != nullptr) {
      *Status = EFI_SUCCESS;
    }
  } else {
    if (Status != nullptr) {
      *Status = EFI_NOT_READY;
    }
    if (ErrorFlag != nullptr) {
      *ErrorFlag = 1;
    }
  }
  return Passed;
}

BOOLEAN SpiCheckBlank(UINT64 Address, UINT8 *ErrorFlag, EFI_STATUS *Status) {
  BOOLEAN CycleReads = ChecksReadCycles();
  return ReportCheck(SpiCompare(Address, nullptr, FLASH_BLOCK_SIZE, CycleReads), ErrorFlag, Status);
}

BOOLEAN SpiCheckWritten(UINT64 Address, const UINT8 *Buffer, UINT32 Length, UINT8 *ErrorFlag, EFI_STATUS *Status) {
  BOOLEAN CycleReads = ChecksReadCycles();
  return ReportCheck(SpiCompare(Address, Buffer, Length, CycleReads), ErrorFlag, Status);
}

VOID SpiUnprotectBlock(UINT64 Address) {
  UINT32 Linear = 0;
  if (SpiTranslateAddress(Address, &Linear) != EFI_SUCCESS) {
    return;
  }
  if (Linear != 0) {
    SpiWrite32(SPI_FLASH_ADDRESS, Linear);
  }
  SpiWrite16(SPI_HW_SEQ_CONTROL, SPI_CYCLE_READ_STATUS);
  SpiWaitCycle(TRUE, FALSE);
  UINT8 Status = SpiRead8(SPI_FLASH_DATA);
  // Block-protect bits 2-4; Atmel parts report their sector protection in bits 2-3 only.
  constexpr UINT8 AtmelManufacturer = 0x1F;
  UINT8 Mask = (SpiJedecId & 0xFF) == AtmelManufacturer ? 0x0C : 0x1C;
  if ((Status & Mask) == 0) {
    return;
  }
  // The whole status register is written 0: the first block unprotected lifts the protection
  // of the whole part, and it is not restored afterwards.
  SpiWaitCycle(TRUE, TRUE);
  SpiWrite8(SPI_FLASH_DATA, 0);
  SpiWrite32(SPI_FLASH_ADDRESS, Linear);
  SpiWrite16(SPI_HW_SEQ_CONTROL, SPI_CYCLE_WRITE_STATUS);
  SpiWaitCycle(TRUE, FALSE);
  SpiWaitReady();
}

}  // extern "C"
