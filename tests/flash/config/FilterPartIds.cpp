// Test configuration: the driver may write only the part whose id reads 0x4017.
#include "flash/FlashPart.h"

extern "C" {

const UINT16 AcceptedPartIds[] = {0x4017, FLASH_PART_ID_END};

}  // extern "C"
