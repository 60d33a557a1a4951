#include "logo/Selection.h"

#include "entry/Globals.h"
#include "logo/FileSearch.h"
#include "logo/LogoHook.h"
#include "logo/LogoRecord.h"
#include "logo/LogoTable.h"
#include "logo/RomHoleLogo.h"
#include "platform/Platform.h"

extern "C" {

EFI_GUID BootFlowGuid = {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
EFI_GUID RomHoleUpdateGuid = {0xE102C8AA, 0x0F10, 0x4A0E, {0x90, 0xA7, 0xA6, 0xF8, 0x16, 0x08, 0x9B, 0xB7}};
EFI_GUID LogoHookProtocolGuid = LOGO_HOOK_PROTOCOL_GUID;

}  // extern "C"

static CHAR16 BootFlowName[] = u"BootFlow";
static CHAR16 RomHoleUpdateName[] = u"UpdateLogoRomHoleSuccessfully";

static UINT8 ReadRecordByte(UINT32 FileAddress, UINT32 Byte) {
  return MmioRead8(static_cast<UINT64>(FileAddress) + LOGO_RECORD_OFFSET + Byte);
}

// Whether the last first-instance attempt at the user's logo failed, so that the rest of the
// consumer's loop walks the default logos it fell back on. Zero at load.
static BOOLEAN RomHoleLogoRefused;

// The user's logo, or the default logos when it cannot be served: a stream that no longer
// decodes (flash damaged by a power cut during a rewrite, say) or data that holds no image
// would otherwise leave every later boot without a logo.
static EFI_STATUS ServeRomHoleLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format,
                                   UINT8 **ImageData, UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX,
                                   UINTN *CoordinateY, EFI_GUID *LogoFileName) {
  if (*Instance == 0) {
    EFI_STATUS Status =
        LoadRomHoleLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY);
    RomHoleLogoRefused = EFI_ERROR(Status) ? TRUE : FALSE;
    if (!RomHoleLogoRefused) {
      return Status;
    }
  } else if (!RomHoleLogoRefused) {
    return LoadRomHoleLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY);
  }
  return GetDefaultLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                        LogoFileName);
}

extern "C" {

BOOLEAN DefaultLogoChanged(UINT8 *Tag) {
  UINT32 RomHole = 0;
  if (EFI_ERROR(FindRomHoleFile(&RomHole))) {
    return FALSE;
  }
  UINT8 RecordedTag = ReadRecordByte(RomHole, RECORD_DEFAULT_LOGO_TAG);
  UINT32 DefaultLogo = 0;
  UINT32 DefaultLogoSize = 0;
  if (EFI_ERROR(FindMappedFile(&DefaultLogoFileGuid, &DefaultLogo, &DefaultLogoSize))) {
    return FALSE;
  }
  *Tag = static_cast<UINT8>(~MmioRead8(static_cast<UINT64>(DefaultLogo) + FFS_FILE_CHECKSUM_OFFSET));
  return *Tag != RecordedTag ? TRUE : FALSE;
}

EFI_STATUS EFIAPI SelectLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format, UINT8 **ImageData,
                             UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX, UINTN *CoordinateY,
                             EFI_GUID *LogoFileName) {
  // A failed read (a missing variable, or one larger than the buffer) counts as an absent
  // variable. A smaller variable is read into the low bytes of the zeroed value.
  UINT32 BootFlow = 0;
  UINTN Size = sizeof(BootFlow);
  if (!EFI_ERROR(RuntimeServices->GetVariable(BootFlowName, &BootFlowGuid, nullptr, &Size, &BootFlow)) &&
      BootFlow == BOOT_FLOW_DEFAULT_LOGO) {
    return GetDefaultLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                          LogoFileName);
  }
  UINT32 RomHole = 0;
  if (EFI_ERROR(FindRomHoleFile(&RomHole))) {
    return GetDefaultLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                          LogoFileName);
  }
  UINT8 Updated = 0;
  Size = sizeof(Updated);
  if (!EFI_ERROR(RuntimeServices->GetVariable(RomHoleUpdateName, &RomHoleUpdateGuid, nullptr, &Size, &Updated)) &&
      Updated != ROM_HOLE_UPDATE_DONE) {
    return GetDefaultLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                          LogoFileName);
  }

  // Change detection against the record.
  UINT8 Choice = 0xFF;
  BOOLEAN RomHoleChanged = FALSE;
  BOOLEAN DefaultChanged = FALSE;
  UINT8 NewSum = 0;
  UINT8 NewTag = 0;
  if (!EFI_ERROR(FindRomHoleFile(&RomHole))) {
    for (UINT32 Index = 0; Index < ROM_HOLE_SUM_LENGTH; ++Index) {
      NewSum = static_cast<UINT8>(NewSum + MmioRead8(static_cast<UINT64>(RomHole) + ROM_HOLE_SUM_OFFSET + Index));
    }
    if (NewSum != ReadRecordByte(RomHole, RECORD_ROM_HOLE_SUM)) {
      RomHoleChanged = TRUE;
      Choice = 0;
    }
  }
  if (DefaultLogoChanged(&NewTag)) {
    DefaultChanged = TRUE;
    Choice = 1;
  }

  LOGO_HOOK_PROTOCOL *Hook = nullptr;
  EFI_STATUS Status =
      BootServices->LocateProtocol(&LogoHookProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Hook));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The hook's result is not looked at; the choice byte is read again after the call.
  if (Hook->Signature == LOGO_HOOK_SIGNATURE) {
    (void)Hook->Notify(LOGO_HOOK_FUNCTION, LOGO_HOOK_SUBFUNCTION, &Choice);
  }

  if (RomHoleChanged || DefaultChanged) {
    // A record that did not take is found changed again on the next call.
    (void)WriteLogoRecord(NewSum, NewTag, Choice);
    if (DefaultChanged) {
      return GetDefaultLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                            LogoFileName);
    }
    return ServeRomHoleLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                            LogoFileName);
  }

  Choice = EFI_ERROR(FindRomHoleFile(&RomHole)) ? 1 : ReadRecordByte(RomHole, RECORD_USE_DEFAULT);
  if (Choice != 0) {
    return GetDefaultLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                          LogoFileName);
  }
  if (Hook->Signature == LOGO_HOOK_SIGNATURE) {
    (void)Hook->Notify(LOGO_HOOK_FUNCTION, LOGO_HOOK_SUBFUNCTION, &Choice);
  }
  return ServeRomHoleLogo(This, Instance, Format, ImageData, ImageSize, Attribute, CoordinateX, CoordinateY,
                          LogoFileName);
}

}  // extern "C"
