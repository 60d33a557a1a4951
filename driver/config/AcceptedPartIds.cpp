// The part ids the driver may write, fixed at build time. Only the terminator: every part is
// accepted.
#include "flash/FlashPart.h"

extern "C" {

const UINT16 AcceptedPartIds[] = {FLASH_PART_ID_END};

}  // extern "C"
