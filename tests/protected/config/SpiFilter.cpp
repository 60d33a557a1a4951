// Test configuration: the driver may write only the part whose id reads 0x40EF (Winbond's
// W25Q64: manufacturer 0xEF, memory type 0x40).
#include "flash/FlashPart.h"

extern "C" {

const UINT16 AcceptedPartIds[] = {0x40EF, FLASH_PART_ID_END};

}  // extern "C"
