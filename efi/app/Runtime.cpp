// memcpy and memset for the QEMU images: the compiler emits calls to them for structure
// copies and zeroed locals, and firmware gives an image no C library.
#include <stddef.h>

extern "C" {

__attribute__((visibility("hidden"))) void *memcpy(void *Destination, const void *Source, size_t Count) {
  auto *To = static_cast<unsigned char *>(Destination);
  const auto *From = static_cast<const unsigned char *>(Source);
  for (size_t I = 0; I < Count; ++I) {
    To[I] = From[I];
  }
  return Destination;
}

__attribute__((visibility("hidden"))) void *memset(void *Destination, int Value, size_t Count) {
  auto *To = static_cast<unsigned char *>(Destination);
  for (size_t I = 0; I < Count; ++I) {
    To[I] = static_cast<unsigned char>(Value);
  }
  return Destination;
}

}  // extern "C"
