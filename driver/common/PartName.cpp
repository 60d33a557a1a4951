#include "common/PartName.h"

extern "C" {

CHAR8 PartNameBuffer[PART_NAME_BUFFER_SIZE];

}  // extern "C"
