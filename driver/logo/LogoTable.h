// The default logo table and the table-driven GetImage of both badging instances.
#pragma once

#include "uefi/Uefi.h"

// CMOS byte that chooses between the two alternative rows (2 and 3), as written to port 0x70.
#define CMOS_INDEX_PORT 0x70
#define CMOS_DATA_PORT 0x71
#define CMOS_LOGO_CHOICE_INDEX 0xD4
#define CMOS_LOGO_CHOICE_ROW2 3

// A default logo whose dword at byte 28 carries this value is refused.
#define REFUSED_IMAGE_OFFSET 28U
#define REFUSED_IMAGE_SIGNATURE 0x5A4B5104U

// Bit 0 of this byte of the switch file, counted from its file header, switches the table
// to its alternate row.
#define ALT_LOGO_SWITCH_OFFSET 0xFBU
#define ALT_LOGO_SWITCH_BIT 0x01U

#pragma pack(push, 1)
struct LogoTableEntry {
  EFI_GUID FileName;
  UINT32 Format;
  UINT32 Attribute;
  UINT64 CoordinateX;
  UINT64 CoordinateY;
  UINT8 Enabled;
};
#pragma pack(pop)
static_assert(sizeof(LogoTableEntry) == 41, "logo table rows are packed");

extern "C" {

extern LogoTableEntry LogoTable[6];

EFI_STATUS EFIAPI GetDefaultLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format,
                                 UINT8 **ImageData, UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX,
                                 UINTN *CoordinateY, EFI_GUID *LogoFileName);
EFI_STATUS EFIAPI GetAltVolumeLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format,
                                   UINT8 **ImageData, UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX,
                                   UINTN *CoordinateY, EFI_GUID *LogoFileName);

}  // extern "C"
