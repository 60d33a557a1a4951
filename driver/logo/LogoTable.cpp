#include "logo/LogoTable.h"

#include "common/Guids.h"
#include "common/Memory.h"
#include "entry/Globals.h"
#include "logo/FileSearch.h"
#include "platform/Platform.h"

extern "C" {

// Writable module state: the Enabled bytes change at run time and the changes last as long
// as the image. Rows 2 and 3 are alternatives, row 4 belongs to the alternate volume.
LogoTableEntry LogoTable[6] = {
    {{0x7C11CDDD, 0x5BEF, 0x4E46, {0xB8, 0x7D, 0x2A, 0xBF, 0x91, 0xB6, 0xFD, 0x8B}},
     EfiBadgingFormatBMP,
     EfiBadgingDisplayAttributeCenter,
     0,
     0,
     0},
    {{0x7BB28B99, 0x61BB, 0x11D5, {0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},
     EfiBadgingFormatGif,
     EfiBadgingDisplayAttributeCenter,
     0,
     0,
     1},
    {{0x4D3D82AE, 0x2C3A, 0x4C14, {0x99, 0xBD, 0xD5, 0x96, 0x44, 0xEF, 0x6B, 0xC0}},
     EfiBadgingFormatBMP,
     EfiBadgingDisplayAttributeCenter,
     0,
     0,
     0},
    // 34 is none of the published placements; it reaches the consumer unchanged.
    {{0x6C9013D0, 0x4059, 0x4723, {0xAF, 0x2A, 0x05, 0xE6, 0x3F, 0xFE, 0xCF, 0x19}},
     EfiBadgingFormatBMP,
     34,
     0,
     0,
     0},
    {{0xDF4E14F2, 0xB24B, 0x47CD, {0x97, 0xDF, 0xBC, 0x51, 0x41, 0xE8, 0xBB, 0x3C}},
     EfiBadgingFormatBMP,
     EfiBadgingDisplayAttributeRightBottom,
     0,
     0,
     0},
    {{0xC65A623F, 0x2768, 0x4700, {0xBE, 0x2C, 0x1D, 0x8B, 0xA2, 0xC4, 0x39, 0x98}},
     EfiBadgingFormatBMP,
     EfiBadgingDisplayAttributeRightTop,
     50,
     50,
     0},
};

}  // extern "C"

static void ChooseAlternativeRow() {
  BOOLEAN UseRow2;
  if (LogoTable[4].Enabled != 0) {
    UseRow2 = TRUE;
  } else {
    IoWrite8(CMOS_INDEX_PORT, CMOS_LOGO_CHOICE_INDEX);
    UseRow2 = IoRead8(CMOS_DATA_PORT) == CMOS_LOGO_CHOICE_ROW2 ? TRUE : FALSE;
  }
  LogoTable[3].Enabled = UseRow2 ? 0 : 1;
  LogoTable[2].Enabled = UseRow2 ? 1 : 0;
}

// Reads the row's raw section through the first firmware volume that delivers it. The
// buffer and its size go to ReadSection as the consumer passed them, to every volume: a
// volume that found the consumer's buffer too small has put the section's whole size there,
// which the next volume would take for the buffer's capacity.
static BOOLEAN ReadRowImage(const LogoTableEntry *Row, UINT8 **ImageData, UINTN *ImageSize) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &Count,
                                                 &Handles))) {
    return FALSE;
  }
  BOOLEAN Delivered = FALSE;
  UINTN CallerSize = *ImageSize;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
    if (EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &gEfiFirmwareVolume2ProtocolGuid,
                                               reinterpret_cast<VOID **>(&Fv)))) {
      break;
    }
    UINT32 AuthenticationStatus = 0;
    // Only the whole section is delivered: the warning of a caller buffer too small for it
    // leaves part of the image behind.
    if (Fv->ReadSection(Fv, &Row->FileName, EFI_SECTION_RAW, 0, reinterpret_cast<VOID **>(ImageData), ImageSize,
                        &AuthenticationStatus) == EFI_SUCCESS) {
      Delivered = TRUE;
      break;
    }
    *ImageSize = CallerSize;
  }
  (void)BootServices->FreePool(Handles);
  return Delivered;
}

extern "C" {

EFI_STATUS EFIAPI GetDefaultLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format,
                                 UINT8 **ImageData, UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX,
                                 UINTN *CoordinateY, EFI_GUID *LogoFileName) {
  ChooseAlternativeRow();
  if (*Instance >= LogoRowCount) {
    return EFI_NOT_FOUND;
  }
  for (;;) {
    const LogoTableEntry *Row = &LogoTable[*Instance];
    if (Row->Enabled != 0) {
      // The consumer's buffer, if it passed one, holds at most what it said it could take.
      UINT8 *CallerBuffer = *ImageData;
      UINTN CallerSize = *ImageSize;
      if (ReadRowImage(Row, ImageData, ImageSize)) {
        *Format = Row->Format;
        *CoordinateX = Row->CoordinateX;
        *CoordinateY = Row->CoordinateY;
        *Attribute = Row->Attribute;
        CopyBytes(LogoFileName, &Row->FileName, sizeof(EFI_GUID));

        UINTN Available = *ImageSize;
        if (CallerBuffer != nullptr && CallerSize < Available) {
          Available = CallerSize;
        }
        // An image too short to hold the signature dword cannot carry it.
        UINT8 *Image = *ImageData;
        BOOLEAN Refused = Available >= REFUSED_IMAGE_OFFSET + sizeof(UINT32) &&
                          (static_cast<UINT32>(Image[REFUSED_IMAGE_OFFSET]) |
                           static_cast<UINT32>(Image[REFUSED_IMAGE_OFFSET + 1]) << 8 |
                           static_cast<UINT32>(Image[REFUSED_IMAGE_OFFSET + 2]) << 16 |
                           static_cast<UINT32>(Image[REFUSED_IMAGE_OFFSET + 3]) << 24) == REFUSED_IMAGE_SIGNATURE;
        if (!Refused) {
          *Instance += 1;
          return EFI_SUCCESS;
        }
        // A refused image switches the main default logo off for good, whichever row
        // delivered it. Only a buffer the firmware allocated is the driver's to release;
        // a buffer the consumer passed in stays the consumer's.
        LogoTable[1].Enabled = 0;
        if (CallerBuffer == nullptr) {
          (void)BootServices->FreePool(Image);
        }
        *ImageData = nullptr;
      }
    }
    *Instance += 1;
    if (*Instance >= LogoRowCount) {
      return EFI_NOT_FOUND;
    }
  }
}

EFI_STATUS EFIAPI GetAltVolumeLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format,
                                   UINT8 **ImageData, UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX,
                                   UINTN *CoordinateY, EFI_GUID *LogoFileName) {
  UINT32 SwitchFile = 0;
  if (EFI_ERROR(FindAltLogoFile(&SwitchFile))) {
    return EFI_NOT_FOUND;
  }
  // A switch file too close to the top of the window to hold the switch byte does not switch.
  if (static_cast<UINT64>(SwitchFile) + ALT_LOGO_SWITCH_OFFSET >= FLASH_WINDOW_END ||
      (MmioRead8(static_cast<UINT64>(SwitchFile) + ALT_LOGO_SWITCH_OFFSET) & ALT_LOGO_SWITCH_BIT) == 0) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Row = 0; Row < sizeof(LogoTable) / sizeof(LogoTable[0]); ++Row) {
    LogoTable[Row].Enabled = Row == 4 ? 1 : 0;
  }
  return GetDefaultLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                        LogoFileName);
}

}  // extern "C"
