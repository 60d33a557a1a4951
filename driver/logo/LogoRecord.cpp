/*
 * Keeps the logo record inside the ROM-hole file up to date. The file is located first, then the
 * record is either programmed into erased flash or patched into a copy of its surrounding blocks,
 * which is written back whole. A missing ROM hole counts as success for the writer.
 */
#include "logo/LogoRecord.h"

#include "common/Memory.h"
#include "entry/Globals.h"
#include "flash/WriteWindow.h"
#include "logo/FileSearch.h"
#include "platform/Platform.h"

extern "C" {

EFI_STATUS FindRomHoleFile(UINT32 *FileAddress) {
  UINT32 Address = 0;
  UINT32 Size = 0;
  EFI_STATUS Status = FindMappedFile(&RomHoleFileGuid, &Address, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The sum is taken in 64 bits so it cannot wrap; the highest header address accepted is
  // 0xFFFFDFE8, whose record image ends exactly at 4 GiB.
  if (static_cast<UINT64>(Address) + LOGO_RECORD_OFFSET + LOGO_RECORD_IMAGE_SIZE > FLASH_WINDOW_END) {
    return EFI_NOT_FOUND;
  }
  *FileAddress = Address;
  return EFI_SUCCESS;
}

EFI_STATUS WriteLogoRecord(UINT8 Sum, UINT8 Tag, UINT8 Choice) {
  UINT32 RomHole = 0;
  if (EFI_ERROR(FindRomHoleFile(&RomHole))) {
    return EFI_SUCCESS;  // nothing to write
  }
  UINT64 Record = static_cast<UINT64>(RomHole) + LOGO_RECORD_OFFSET;
  UINT64 First = Record & ~static_cast<UINT64>(FLASH_BLOCK_SIZE - 1);
  // Start of the block holding the image's final byte; it equals First unless the eight bytes
  // straddle a block boundary.
  UINT64 Last = (Record + LOGO_RECORD_IMAGE_SIZE - 1) & ~static_cast<UINT64>(FLASH_BLOCK_SIZE - 1);

  EFI_STATUS Status;
  UINT8 *Image = nullptr;
  // The three record bytes and the byte after them all erased: the record was never written
  // and can be programmed in place, without an erase.
  if (MmioRead32(Record) == 0xFFFFFFFFU) {
    if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, LOGO_RECORD_IMAGE_SIZE,
                                             reinterpret_cast<VOID **>(&Image)))) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Byte 3 stays zero, so once programmed the dword no longer reads as erased, even if all three
    // record bytes are 0xFF.
    FillBytes(Image, LOGO_RECORD_IMAGE_SIZE, 0);
    Image[RECORD_DEFAULT_LOGO_TAG] = Tag;
    Image[RECORD_ROM_HOLE_SUM] = Sum;
    Image[RECORD_USE_DEFAULT] = Choice;
    Status = WriteInPlace(Image, Record, LOGO_RECORD_IMAGE_SIZE, First, Last);
  } else {
    // One block when First equals Last, two when the record straddles.
    UINT64 Size = Last - First + FLASH_BLOCK_SIZE;
    if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(&Image)))) {
      return EFI_OUT_OF_RESOURCES;
    }
    ReadMappedBytes(Image, First, static_cast<UINT32>(Size));
    Image[Record - First + RECORD_DEFAULT_LOGO_TAG] = Tag;
    Image[Record - First + RECORD_ROM_HOLE_SUM] = Sum;
    Image[Record - First + RECORD_USE_DEFAULT] = Choice;
    Status = RewriteBlocks(Image, First, Size);
  }
  (void)BootServices->FreePool(Image);
  return Status;
}

}  // extern "C"
