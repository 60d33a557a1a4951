// LogoRecord: three bookkeeping bytes inside the ROM hole that say which logo was chosen and
// for which contents of the ROM hole and of the default logo file.
#pragma once

#include "flash/FlashPart.h"
#include "uefi/Uefi.h"

// Offsets from the ROM-hole file's header.
#define LOGO_RECORD_OFFSET 0x2010U
#define ROM_HOLE_SUM_OFFSET 24U  // the first 20 data bytes: compression header and stream start
#define ROM_HOLE_SUM_LENGTH 20U

// Bytes of the record.
#define RECORD_DEFAULT_LOGO_TAG 0U  // complement of DefaultLogoFile's file checksum byte
#define RECORD_ROM_HOLE_SUM 1U      // 8-bit sum of the ROM hole's first 20 data bytes
#define RECORD_USE_DEFAULT 2U       // 0: show the ROM-hole logo
// The record with the five zero bytes written after it when it is programmed into erased flash.
#define LOGO_RECORD_IMAGE_SIZE 8U


extern "C" {

// RomHoleFile, as far as its record lies inside the flash window: a file header so close to
// 4 GiB that its record would lie beyond the window counts as no ROM hole.
EFI_STATUS FindRomHoleFile(UINT32 *FileAddress);

EFI_STATUS WriteLogoRecord(UINT8 Sum, UINT8 Tag, UINT8 Choice);

}  // extern "C"
