// The compiler may emit calls to memcpy and memset even in freestanding code (structure
// copies, zero-initialised locals); firmware gives an image no C library, so the driver
// carries its own. Hidden, so that a host process's own copies are never replaced.
#include "common/Memory.h"

extern "C" {

__attribute__((visibility("hidden"))) void *memcpy(void *Destination, const void *Source, size_t Count) {
  return CopyBytes(Destination, Source, Count);
}

__attribute__((visibility("hidden"))) void *memmove(void *Destination, const void *Source, size_t Count) {
  return CopyBytes(Destination, Source, Count);
}

__attribute__((visibility("hidden"))) void *memset(void *Destination, int Value, size_t Count) {
  return FillBytes(Destination, Count, static_cast<UINTN>(Value));
}

}  // extern "C"
