// Decoder of the logo compression format (the LZ77 + canonical Huffman format of the UEFI
// compression chapter), in its Tiano (5-bit position count) and UEFI (4-bit) variants.
#pragma once

#include "uefi/UefiBaseType.h"

// The smallest scratch the decoder accepts; its whole working state lives there.
#define DECOMPRESS_SCRATCH_SIZE 13376U

extern "C" EFI_STATUS DecompressBuffer(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                                       UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);
