#include "flash/ProtectedUpdate.h"

extern "C" {

// Returns false until the protected-update route lands.
BOOLEAN ProbeProtectedUpdate(UINT64 Address, FlashPart **Out) { return FALSE; }

}  // extern "C"
