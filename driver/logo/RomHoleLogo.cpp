#include "logo/RomHoleLogo.h"

#include "common/Guids.h"
#include "decompress/Decompress.h"
#include "entry/Globals.h"
#include "logo/FileSearch.h"
#include "platform/Platform.h"

// The compression header: compressed size, then the unpacked size.
#define COMPRESSION_HEADER_SIZE 8U
#define UNPACKED_SIZE_OFFSET 4U

extern "C" {

EFI_STATUS LoadRomHoleLogo(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, UINT32 *Format, UINT8 **ImageData,
                           UINTN *ImageSize, UINT32 *Attribute, UINTN *CoordinateX, UINTN *CoordinateY) {
  // The ROM hole holds a single image.
  if (*Instance != 0) {
    return EFI_NOT_FOUND;
  }
  *Format = EfiBadgingFormatBMP;
  *CoordinateX = 0;
  *CoordinateY = 0;
  *Attribute = EfiBadgingDisplayAttributeCenter;

  UINT32 FileAddress = 0;
  UINT32 FileSize = 0;
  if (EFI_ERROR(FindMappedFile(&RomHoleFileGuid, &FileAddress, &FileSize))) {
    return EFI_NOT_FOUND;
  }
  // Data too short for a compression header holds no image, and a file whose Size runs past
  // the top of the flash window is not read beyond it.
  if (FileSize < FFS_HEADER_SIZE + COMPRESSION_HEADER_SIZE ||
      static_cast<UINT64>(FileAddress) + FileSize > FLASH_WINDOW_END) {
    return EFI_NOT_FOUND;
  }
  UINT32 SourceSize = FileSize - FFS_HEADER_SIZE;

  UINT8 *Source = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, SourceSize, reinterpret_cast<VOID **>(&Source)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReadMappedBytes(Source, static_cast<UINT64>(FileAddress) + FFS_HEADER_SIZE, SourceSize);

  // Only the protocol's presence is required: the driver unpacks with its own decoder.
  VOID *Decompress = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, &Decompress);
  if (EFI_ERROR(Status)) {
    (void)BootServices->FreePool(Source);
    return Status;
  }

  UINT32 DestinationSize = static_cast<UINT32>(Source[UNPACKED_SIZE_OFFSET]) |
                           static_cast<UINT32>(Source[UNPACKED_SIZE_OFFSET + 1]) << 8 |
                           static_cast<UINT32>(Source[UNPACKED_SIZE_OFFSET + 2]) << 16 |
                           static_cast<UINT32>(Source[UNPACKED_SIZE_OFFSET + 3]) << 24;
  UINT8 *Destination = nullptr;
  VOID *Scratch = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, DestinationSize,
                                           reinterpret_cast<VOID **>(&Destination)))) {
    (void)BootServices->FreePool(Source);
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, DECOMPRESS_SCRATCH_SIZE, &Scratch))) {
    (void)BootServices->FreePool(Destination);
    (void)BootServices->FreePool(Source);
    return EFI_OUT_OF_RESOURCES;
  }

  Status = DecompressBuffer(Source, SourceSize, Destination, DestinationSize, Scratch, DECOMPRESS_SCRATCH_SIZE);
  (void)BootServices->FreePool(Source);
  (void)BootServices->FreePool(Scratch);
  if (EFI_ERROR(Status)) {
    (void)BootServices->FreePool(Destination);
    return Status;
  }

  *ImageData = Destination;
  *ImageSize = DestinationSize;
  *Instance += 1;
  return EFI_SUCCESS;
}

}  // extern "C"
