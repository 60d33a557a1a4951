// Slots for flash that reads as memory: every byte is one 8-bit read of the window, so a
// part in a command mode answers exactly as it would to the processor.
#include "flash/FlashPart.h"
#include "platform/Platform.h"

extern "C" {

static BOOLEAN ReportCheck(BOOLEAN Passed, UINT8 *ErrorFlag, EFI_STATUS *Status) {
  if (ErrorFlag != nullptr) {
    *ErrorFlag = Passed ? 0 : 1;
  }
  if (Status != nullptr) {
    *Status = Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  return Passed;
}

VOID MappedReadBytes(UINT64 Address, UINT8 *Buffer, UINT32 *Length) {
  for (UINT32 Index = 0; Index < *Length; ++Index) {
    Buffer[Index] = MmioRead8(Address + Index);
  }
  *Length = 0;
}

BOOLEAN MappedCheckBlank(UINT64 Address, UINT8 *ErrorFlag, EFI_STATUS *Status) {
  // Always one 4 KiB block, whatever the part's erase unit: that is what EraseBlock promises.
  for (UINT32 Index = 0; Index < FLASH_BLOCK_SIZE; ++Index) {
    if (MmioRead8(Address + Index) != 0xFF) {
      return ReportCheck(FALSE, ErrorFlag, Status);
    }
  }
  return ReportCheck(TRUE, ErrorFlag, Status);
}

BOOLEAN MappedCheckWritten(UINT64 Address, const UINT8 *Buffer, UINT32 Length, UINT8 *ErrorFlag,
                           EFI_STATUS *Status) {
  for (UINT32 Index = 0; Index < Length; ++Index) {
    if (MmioRead8(Address + Index) != Buffer[Index]) {
      return ReportCheck(FALSE, ErrorFlag, Status);
    }
  }
  return ReportCheck(TRUE, ErrorFlag, Status);
}

}  // extern "C"
