// Byte helpers shared by the driver. CopyBytes is safe for overlapping ranges in either
// direction.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {

VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Count);
VOID *FillBytes(VOID *Destination, UINTN Count, UINTN Value);
// Same as FillBytes with the last two arguments swapped; the decompressor's calling order.
VOID *FillBytesValueFirst(VOID *Destination, UINTN Value, UINTN Count);

}  // extern "C"
