// Search for firmware files in the volumes mapped below 4 GiB, read straight from the flash
// window through the hardware door.
#pragma once

#include "flash/FlashPart.h"
#include "uefi/Uefi.h"

// The memory-mapped flash window runs from FLASH_WINDOW_BASE to here.
#define FLASH_WINDOW_END 0x100000000ULL

#define ROM_HOLE_VOLUME_BASE 0xFFA50000U
#define ALT_LOGO_VOLUME_BASE 0xFFE60000U

// Volume header fields the walk reads, as offsets from the volume base.
#define FV_LENGTH_OFFSET 0x20U
#define FV_SIGNATURE_OFFSET 0x28U
#define FV_HEADER_LENGTH_OFFSET 0x30U

// File header fields, as offsets from the file header.
#define FFS_FILE_CHECKSUM_OFFSET 0x11U
#define FFS_SIZE_OFFSET 0x14U
#define FFS_HEADER_SIZE 0x18U
#define FFS_SIZE_MASK 0x00FFFFFFU

extern "C" {

extern EFI_GUID RomHoleFileGuid;
extern EFI_GUID DefaultLogoFileGuid;
extern EFI_GUID AltLogoFileGuid;

BOOLEAN GuidEquals(const EFI_GUID *A, const EFI_GUID *B);
EFI_STATUS FindMappedFile(const EFI_GUID *Name, UINT32 *FileAddress, UINT32 *FileSize);
EFI_STATUS FindAltLogoFile(UINT32 *FileAddress);

// Copies Count bytes of the mapped flash from Address into pool memory: dwords while four
// bytes remain, then single bytes. Callers keep the range inside the flash window.
void ReadMappedBytes(UINT8 *Destination, UINT64 Address, UINT32 Count);

}  // extern "C"
