#include "flash/parallel/AmdStyle.h"

extern "C" {

// Returns false until AMD-style part identification lands.
BOOLEAN IdentifyS29Gl(UINT64 Address, FlashPart **Out) { return FALSE; }

// Returns false until AMD-style part identification lands.
BOOLEAN IdentifyAmdStyle(UINT64 Address, FlashPart **Out) { return FALSE; }

}  // extern "C"
