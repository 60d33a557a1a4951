#include "flash/parallel/IntelStyle.h"

extern "C" {

// Returns false until Intel-style part identification lands.
BOOLEAN IdentifyP30(UINT64 Address, FlashPart **Out) { return FALSE; }

}  // extern "C"
