#include "logo/FileSearch.h"

#include "platform/Platform.h"

extern "C" {

EFI_GUID RomHoleFileGuid = {0x05CA0201, 0x0FC1, 0x11DC, {0x90, 0x11, 0x00, 0x17, 0x31, 0x53, 0xEB, 0xA8}};
EFI_GUID DefaultLogoFileGuid = {0x7BB28B99, 0x61BB, 0x11D5, {0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
EFI_GUID AltLogoFileGuid = {0x05CA01FC, 0x0FC1, 0x11DC, {0x90, 0x11, 0x00, 0x17, 0x31, 0x53, 0xEB, 0xA8}};

BOOLEAN GuidEquals(const EFI_GUID *A, const EFI_GUID *B) {
  const UINT8 *Left = reinterpret_cast<const UINT8 *>(A);
  const UINT8 *Right = reinterpret_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // extern "C"

// The file name at a header in the mapped flash, read as four dwords.
static void ReadMappedName(UINT64 Address, EFI_GUID *Name) {
  UINT32 *Words = reinterpret_cast<UINT32 *>(Name);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID) / sizeof(UINT32); ++Index) {
    Words[Index] = MmioRead32(Address + Index * sizeof(UINT32));
  }
}

// Walks the files of the volume at Base for Name. Addresses are carried in 64 bits and the
// walk is bounded by the top of the flash window: a corrupt FvLength or file Size must not
// wrap a 32-bit address into low memory. A zero Size (the large-file form keeps its length
// elsewhere) would leave the walk where it is, so it ends the walk.
static EFI_STATUS WalkVolume(UINT32 Base, const EFI_GUID *Name, UINT32 *FileAddress, UINT32 *FileSize) {
  UINT64 Length = MmioRead32(Base + FV_LENGTH_OFFSET);
  Length |= static_cast<UINT64>(MmioRead32(Base + FV_LENGTH_OFFSET + 4)) << 32;
  UINT64 End = FLASH_WINDOW_END;
  if (Length != 0 && Length <= FLASH_WINDOW_END - Base) {
    End = Base + Length - 1;
  } else if (Length == 0) {
    End = Base - 1ULL;  // An empty volume holds no files.
  }
  UINT64 Position = Base + static_cast<UINT64>(MmioRead16(Base + FV_HEADER_LENGTH_OFFSET));

  while (Position < End && Position + FFS_HEADER_SIZE <= FLASH_WINDOW_END) {
    EFI_GUID Found;
    ReadMappedName(Position, &Found);
    UINT32 Size = MmioRead32(Position + FFS_SIZE_OFFSET) & FFS_SIZE_MASK;
    if (GuidEquals(&Found, Name)) {
      *FileAddress = static_cast<UINT32>(Position);
      if (FileSize != nullptr) {
        *FileSize = Size;
      }
      return EFI_SUCCESS;
    }
    if (Size == 0) {
      break;
    }
    Position = (Position + Size + 7) & ~7ULL;
  }
  return EFI_NOT_FOUND;
}

extern "C" {

EFI_STATUS FindMappedFile(const EFI_GUID *Name, UINT32 *FileAddress, UINT32 *FileSize) {
  return WalkVolume(ROM_HOLE_VOLUME_BASE, Name, FileAddress, FileSize);
}

void ReadMappedBytes(UINT8 *Destination, UINT64 Address, UINT32 Count) {
  UINT32 Done = 0;
  for (; Count - Done >= sizeof(UINT32); Done += sizeof(UINT32)) {
    UINT32 Word = MmioRead32(Address + Done);
    Destination[Done] = static_cast<UINT8>(Word);
    Destination[Done + 1] = static_cast<UINT8>(Word >> 8);
    Destination[Done + 2] = static_cast<UINT8>(Word >> 16);
    Destination[Done + 3] = static_cast<UINT8>(Word >> 24);
  }
  for (; Done < Count; ++Done) {
    Destination[Done] = MmioRead8(Address + Done);
  }
}

EFI_STATUS FindAltLogoFile(UINT32 *FileAddress) {
  if (MmioRead32(ALT_LOGO_VOLUME_BASE + FV_SIGNATURE_OFFSET) != EFI_FVH_SIGNATURE) {
    return EFI_NOT_FOUND;
  }
  return WalkVolume(ALT_LOGO_VOLUME_BASE, &AltLogoFileGuid, FileAddress, nullptr);
}

}  // extern "C"
