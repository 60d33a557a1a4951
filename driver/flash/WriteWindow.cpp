#include "flash/WriteWindow.h"

#include "entry/Entry.h"
#include "flash/FlashPart.h"
#include "flash/PlatformAccess.h"
#include "platform/Platform.h"

extern "C" {

UINT8 WriteWindowOpen;

// The part for a slot call, identified on demand at Address while none is selected; null when
// none answers, and the caller then skips the slot call.
static FlashPart *SelectPart(UINT64 Address) {
  if (CurrentFlashPart == nullptr) {
    IdentifyFlashPart(Address);
  }
  return CurrentFlashPart;
}

static void RunHooks(const WindowHook *Hooks) {
  for (UINT8 Index = 0; Index < WINDOW_HOOKS_MAX && Hooks[Index] != nullptr; ++Index) {
    Hooks[Index]();
  }
}

// With the lock on, setting the write enable raises an SMI; a processor with the
// protected-update facility writes flash through its SMM service instead, so the register is
// left alone there. The capability test runs only when the lock is on.
static BOOLEAN BiosControlLeftAlone(UINT8 Control) {
  return (Control & BIOS_CONTROL_LOCK_ENABLE) != 0 && ProtectedUpdateCapable();
}

// The start of the 4 KiB block that holds Address; wrapping arithmetic is harmless here since
// the window base is block-aligned.
static UINT64 BlockOf(UINT64 Address) { return Address - ((Address - FLASH_WINDOW_BASE) % FLASH_BLOCK_SIZE); }

void BeginFlashWrites() {
  if (WriteWindowOpen != 1) {
    WriteWindowOpen = 1;
    RunHooks(WindowOpenHooks);
  }

  UINT8 Control = PciConfigRead8(BIOS_CONTROL_ADDRESS);
  if (!BiosControlLeftAlone(Control)) {
    (void)PciConfigOr8(BIOS_CONTROL_HIGH_ADDRESS, BIOS_CONTROL_WRITE_ENABLE);
    (void)PciConfigOr8(BIOS_CONTROL_ADDRESS, BIOS_CONTROL_WRITE_ENABLE);
  }

  FlashPart *Part = SelectPart(FLASH_WINDOW_BASE);
  if (Part == nullptr) {
    return;
  }
  Part->EnableDeviceWrites();
}

void EndFlashWrites() {
  UINT8 Control = PciConfigRead8(BIOS_CONTROL_ADDRESS);
  // Only the write enable is taken back; the byte at 0xDD stays as the window left it.
  if (!BiosControlLeftAlone(Control)) {
    (void)PciConfigAnd8(BIOS_CONTROL_ADDRESS, static_cast<UINT8>(~BIOS_CONTROL_WRITE_ENABLE));
  }

  FlashPart *Part = SelectPart(FLASH_WINDOW_BASE);
  if (Part == nullptr) {
    return;  // without a part the close hooks do not run and the window stays marked open
  }
  Part->DisableDeviceWrites();

  if (WriteWindowOpen != 0) {
    WriteWindowOpen = 0;
    RunHooks(WindowCloseHooks);
  }
}

BOOLEAN EraseAndVerifyBlock(UINT64 Address) {
  UINT8 ErrorFlag = 0;
  FlashPart *Part = SelectPart(Address);
  if (Part != nullptr) {
    (void)Part->EraseBlock(Address);
  }

  // The block is erased once; only the check is repeated, for parts that report a finished
  // erase before the array reads back erased.
  BOOLEAN Blank = FALSE;
  for (UINT32 Attempt = 0; Attempt < FLASH_VERIFY_ATTEMPTS; ++Attempt) {
    Part = SelectPart(Address);
    if (Part == nullptr) {
      continue;
    }
    Blank = Part->CheckBlank(Address, &ErrorFlag, nullptr);
    if (Blank) {
      break;
    }
  }
  return Blank && ErrorFlag == 0;
}

BOOLEAN ProgramAndVerify(UINT64 Address, const UINT8 *Buffer, UINT32 Length) {
  UINT8 ErrorFlag = 0;
  FlashPart *Part = SelectPart(BlockOf(Address));
  if (Part != nullptr) {
    UINT32 Remaining = Length;
    UINT64 Cursor = Address;
    const UINT8 *Source = Buffer;
    while (Remaining != 0) {
      UINT32 Before = Remaining;
      (void)Part->ProgramBytes(Cursor, Source, &Remaining);
      // A part handles at least one byte per call; one that handled none, or claims more than
      // was left, would spin here forever or run past the buffer, so programming ends and the
      // comparison below decides.
      if (Remaining >= Before) {
        break;
      }
      Cursor += Before - Remaining;
      Source += Before - Remaining;
    }
  }

  BOOLEAN Written = FALSE;
  for (UINT32 Attempt = 0; Attempt < FLASH_VERIFY_ATTEMPTS; ++Attempt) {
    Part = SelectPart(Address);
    if (Part == nullptr) {
      continue;
    }
    Written = Part->CheckWritten(Address, Buffer, Length, &ErrorFlag, nullptr);
    if (Written) {
      break;
    }
  }
  return Written && ErrorFlag == 0;
}

EFI_STATUS RewriteBlocks(const UINT8 *Buffer, UINT64 Address, UINT64 Length) {
  UINT64 Blocks = Length / FLASH_BLOCK_SIZE;  // a partial block at the end is not written
  BOOLEAN Failed = FALSE;

  BeginFlashWrites();
  for (UINT64 Index = 0; Index < Blocks; ++Index) {
    UINT64 Block = Address + FLASH_BLOCK_SIZE * Index;
    const UINT8 *Source = Buffer + FLASH_BLOCK_SIZE * Index;

    FlashPart *Part = SelectPart(Block);
    if (Part != nullptr) {
      Part->UnprotectBlock(Block);
    }
    // An erase that did not verify is signalled on the diagnostic port; the block is still
    // programmed and compared, and the rewrite goes on with the next block.
    if (!EraseAndVerifyBlock(Block)) {
      IoWrite32(ERASE_FAILURE_PORT, ERASE_FAILURE_SIGNAL);
      Failed = TRUE;
    }
    if (!ProgramAndVerify(Block, Source, FLASH_BLOCK_SIZE)) {
      Failed = TRUE;
    }
    Part = SelectPart(Block);
    if (Part != nullptr) {
      Part->ProtectBlock(Block);
    }
  }
  EndFlashWrites();

  // The other blocks are written all the same, but a block that did not verify is reported:
  // the caller must not take the flash to hold the image.
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Calls the protection slot for each block from First to Last; none when First > Last.
static void ForEachBlock(UINT64 FirstBlock, UINT64 LastBlock, BOOLEAN Unprotect) {
  for (UINT64 Block = FirstBlock; Block <= LastBlock; Block += FLASH_BLOCK_SIZE) {
    FlashPart *Part = SelectPart(Block);
    if (Part != nullptr) {
      if (Unprotect) {
        Part->UnprotectBlock(Block);
      } else {
        Part->ProtectBlock(Block);
      }
    }
    if (Block + FLASH_BLOCK_SIZE < Block) {
      break;  // the next block would wrap past the top of the address space
    }
  }
}

EFI_STATUS WriteInPlace(const UINT8 *Buffer, UINT64 Address, UINT32 Length, UINT64 FirstBlock, UINT64 LastBlock) {
  BeginFlashWrites();
  ForEachBlock(FirstBlock, LastBlock, TRUE);
  // Nothing is erased: the bytes are programmed into flash that reads erased.
  BOOLEAN Written = ProgramAndVerify(Address, Buffer, Length);
  ForEachBlock(FirstBlock, LastBlock, FALSE);
  EndFlashWrites();
  return Written ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // extern "C"
