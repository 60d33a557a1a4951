// Erase of one 4 KiB block on a part whose erase command clears more than the block: the rest
// of what the command clears is saved to pool memory first and programmed back afterwards.
#pragma once

#include "flash/FlashPart.h"

// Erases the 4 KiB block at Block with Erase, which may clear anything in the Size bytes from
// Region (Region..Region + Size - 1 lie in the window and hold Block), and puts every other
// block of that range back as it was through Program, the part's own ProgramBytes slot.
// Nothing is erased when the block already reads erased, or when the rest holds data and it
// cannot be saved (no pool, boot services gone): the caller's blank check then fails with no
// byte lost. When a block cannot be put back, the requested block is put back as well, so
// the caller's check fails rather than hiding the loss.
EFI_STATUS EraseKeepingRest(UINT64 Block, UINT64 Region, UINT32 Size, void (*Erase)(UINT64 Block),
                            FlashProgramBytesSlot Program);

// TRUE when the Count bytes at Address all read 0xFF through the window.
BOOLEAN WindowReadsErased(UINT64 Address, UINT32 Count);
