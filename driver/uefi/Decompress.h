// EFI_DECOMPRESS_PROTOCOL (UEFI). The driver only needs to know that it is present.
#pragma once

#include "uefi/UefiBaseType.h"

// Describes the firmware's decompression service as a table of two function pointers, so that a
// located interface can be called through its type. A caller runs GetInfo first to learn the
// output and scratch sizes, allocates both buffers, then passes them with the same source to
// Decompress.
#define EFI_DECOMPRESS_PROTOCOL_GUID                                               \
  {                                                                                \
    0xD8117CFE, 0x94A6, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }

struct EFI_DECOMPRESS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_GET_INFO)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                                    UINT32 *DestinationSize, UINT32 *ScratchSize);
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_DECOMPRESS)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                      UINT32 SourceSize, VOID *Destination, UINT32 DestinationSize,
                                                      VOID *Scratch, UINT32 ScratchSize);

// The firmware fills this table, so the order of the two pointers is fixed.
struct EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
