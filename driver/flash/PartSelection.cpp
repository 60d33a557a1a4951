#include "flash/FlashPart.h"

extern "C" {

FlashPart *CurrentFlashPart;
UINT16 DetectedPartId;

void IdentifyFlashPart(UINT64 Address) {
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; FlashIdentifiers[Index] != nullptr; ++Index) {
    if (FlashIdentifiers[Index](Address, &CurrentFlashPart)) {
      Found = TRUE;
      break;
    }
  }
  if (!Found) {
    return;
  }

  // An empty list accepts every part; otherwise the id the identifier read must be listed. A
  // parallel part leaves DetectedPartId as it was, so the filter sees the last SPI id read.
  if (AcceptedPartIds[0] == FLASH_PART_ID_END) {
    return;
  }
  for (UINTN Index = 0; AcceptedPartIds[Index] != FLASH_PART_ID_END; ++Index) {
    if (AcceptedPartIds[Index] == DetectedPartId) {
      return;
    }
  }
  // A rejected part leaves the same state as no part at all: the next operation that needs a
  // part identifies again from the first entry.
  CurrentFlashPart = nullptr;
}

}  // extern "C"
