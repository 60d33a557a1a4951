/*
 * Gives each protocol and table GUID its one definition, filled from the matching macro, so that
 * every user of the header shares the same object and address.
 */
#include "common/Guids.h"

#include "uefi/Uefi.h"

extern "C" {

EFI_GUID gEfiOemBadgingProtocolGuid = EFI_OEM_BADGING_PROTOCOL_GUID;
EFI_GUID gEfiFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
EFI_GUID gEfiSmmBase2ProtocolGuid = EFI_SMM_BASE2_PROTOCOL_GUID;
EFI_GUID gEfiSmmStatusCodeProtocolGuid = EFI_SMM_STATUS_CODE_PROTOCOL_GUID;
EFI_GUID gSmmRuntimeServicesTableGuid = SMM_RUNTIME_SERVICES_TABLE_GUID;
EFI_GUID gEfiDecompressProtocolGuid = EFI_DECOMPRESS_PROTOCOL_GUID;

}  // extern "C"
