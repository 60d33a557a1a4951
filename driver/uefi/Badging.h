// EFI_OEM_BADGING_PROTOCOL. This platform's GetImage takes a ninth parameter that receives
// the name of the firmware file the image came from.
#pragma once

#include "uefi/UefiBaseType.h"

#define EFI_OEM_BADGING_PROTOCOL_GUID                                              \
  {                                                                                \
    0x170E13C0, 0xBF1B, 0x4218, { 0x87, 0x1D, 0x2A, 0xBD, 0xC6, 0xF8, 0x87, 0xBC } \
  }

enum EFI_BADGING_FORMAT : UINT32 {
  EfiBadgingFormatBMP = 0,
  EfiBadgingFormatJPEG = 1,
  EfiBadgingFormatTIFF = 2,
  EfiBadgingFormatGif = 3,
  EfiBadgingFormatUnknown = 4
};

enum EFI_BADGING_DISPLAY_ATTRIBUTE : UINT32 {
  EfiBadgingDisplayAttributeLeftTop = 0,
  EfiBadgingDisplayAttributeCenterTop = 1,
  EfiBadgingDisplayAttributeRightTop = 2,
  EfiBadgingDisplayAttributeCenterRight = 3,
  EfiBadgingDisplayAttributeRightBottom = 4,
  EfiBadgingDisplayAttributeCenterBottom = 5,
  EfiBadgingDisplayAttributeLeftBottom = 6,
  EfiBadgingDisplayAttributeCenterLeft = 7,
  EfiBadgingDisplayAttributeCenter = 8,
  EfiBadgingDisplayAttributeCustomized = 9
};

struct EFI_OEM_BADGING_PROTOCOL;

// Format and Attribute are carried as plain UINT32: values outside the enumerations (34, say)
// travel to the consumer unchanged.
typedef EFI_STATUS(EFIAPI *EFI_BADGING_GET_IMAGE)(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format,
                                                  UINT8 **ImageData, UINTN *ImageSize, UINT32 *Attribute,
                                                  UINTN *CoordinateX, UINTN *CoordinateY, EFI_GUID *LogoFileName);

struct EFI_OEM_BADGING_PROTOCOL {
  EFI_BADGING_GET_IMAGE GetImage;
};
