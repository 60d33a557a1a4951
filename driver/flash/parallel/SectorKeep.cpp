#include "flash/parallel/SectorKeep.h"

#include "entry/Globals.h"
#include "platform/Platform.h"

BOOLEAN WindowReadsErased(UINT64 Address, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (MmioRead8(Address + Index) != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

// Programs Length bytes from Buffer at Address through the part's slot, which handles one
// byte or word per call and always reduces *Length, then compares them.
static BOOLEAN ProgramBack(UINT64 Address, const UINT8 *Buffer, UINT32 Length, FlashProgramBytesSlot Program) {
  UINT32 Remaining = Length;
  while (Remaining != 0) {
    UINT32 Done = Length - Remaining;
    UINT32 Before = Remaining;
    (void)Program(Address + Done, Buffer + Done, &Remaining);
    if (Remaining >= Before || Remaining > Length) {
      return FALSE;  // a slot that broke its contract: stop rather than loop
    }
  }
  for (UINT32 Index = 0; Index < Length; ++Index) {
    if (MmioRead8(Address + Index) != Buffer[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Pool is only there while boot services are; after they end the copy cannot be made.
static BOOLEAN PoolAvailable() {
  return BootServices != nullptr && SystemTable != nullptr && SystemTable->BootServices != nullptr;
}

EFI_STATUS EraseKeepingRest(UINT64 Block, UINT64 Region, UINT32 Size, void (*Erase)(UINT64 Block),
                            FlashProgramBytesSlot Program) {
  if (WindowReadsErased(Block, FLASH_BLOCK_SIZE)) {
    return EFI_SUCCESS;  // already erased: the rest of the sector is not put at risk
  }
  UINT32 Requested = static_cast<UINT32>(Block - Region);

  UINT8 *Saved = nullptr;
  if (!PoolAvailable() ||
      EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(&Saved))) ||
      Saved == nullptr) {
    // Without a copy the erase is safe only when nothing else in its reach holds data.
    BOOLEAN RestErased = WindowReadsErased(Region, Requested) &&
                         WindowReadsErased(Block + FLASH_BLOCK_SIZE, Size - Requested - FLASH_BLOCK_SIZE);
    if (!RestErased) {
      return EFI_UNSUPPORTED;
    }
    Erase(Block);
    return EFI_SUCCESS;
  }

  for (UINT32 Index = 0; Index < Size; ++Index) {
    Saved[Index] = MmioRead8(Region + Index);
  }
  Erase(Block);

  // Blocks the erase did not reach (or that were saved erased) still hold their bytes and are
  // left alone; only the requested block stays erased for the caller to program and check.
  BOOLEAN Lost = FALSE;
  for (UINT32 Offset = 0; Offset < Size; Offset += FLASH_BLOCK_SIZE) {
    if (Offset == Requested) {
      continue;
    }
    BOOLEAN Kept = TRUE;
    for (UINT32 Index = 0; Index < FLASH_BLOCK_SIZE; ++Index) {
      if (MmioRead8(Region + Offset + Index) != Saved[Offset + Index]) {
        Kept = FALSE;
        break;
      }
    }
    if (!Kept && !ProgramBack(Region + Offset, Saved + Offset, FLASH_BLOCK_SIZE, Program)) {
      Lost = TRUE;
    }
  }
  if (Lost) {
    (void)ProgramBack(Block, Saved + Requested, FLASH_BLOCK_SIZE, Program);
  }
  (void)BootServices->FreePool(Saved);
  return Lost ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
