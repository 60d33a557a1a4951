// The flash write window and the verified erase and program built on it. All flash writing
// goes through RewriteBlocks (erase and reprogram whole 4 KiB blocks) and WriteInPlace
// (program bytes into flash that still reads erased); each opens and closes its own window.
#pragma once

#include "uefi/UefiBaseType.h"

// The driver's only diagnostic output: this dword on this port when a block erase could not be
// verified.
#define ERASE_FAILURE_PORT 0x300U
#define ERASE_FAILURE_SIGNAL 0x1111U

// Every erase is followed by up to this many blank checks, every program by up to this many
// comparisons; only the check decides.
#define FLASH_VERIFY_ATTEMPTS 3U

// A hook list is walked with an 8-bit index: at most this many entries before the null one.
#define WINDOW_HOOKS_MAX 255U

extern "C" {

typedef VOID (*WindowHook)();

// 1 while the hooks have opened the window and not yet closed it.
extern UINT8 WriteWindowOpen;

// Build-time configuration: run on the open and close transitions of the window, in order,
// each list ending with a null entry.
extern const WindowHook WindowOpenHooks[];
extern const WindowHook WindowCloseHooks[];

void BeginFlashWrites();
void EndFlashWrites();
BOOLEAN EraseAndVerifyBlock(UINT64 Address);
BOOLEAN ProgramAndVerify(UINT64 Address, const UINT8 *Buffer, UINT32 Length);
EFI_STATUS RewriteBlocks(const UINT8 *Buffer, UINT64 Address, UINT64 Length);
EFI_STATUS WriteInPlace(const UINT8 *Buffer, UINT64 Address, UINT32 Length, UINT64 FirstBlock, UINT64 LastBlock);

}  // extern "C"
