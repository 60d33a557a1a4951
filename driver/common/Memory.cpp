#include "common/Memory.h"

extern "C" {

VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Count) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  // A destination that starts inside the source range above it would overwrite source
  // bytes before they are read when copying upwards, so that case copies downwards.
  if (To > From && To < From + Count) {
    while (Count != 0) {
      --Count;
      To[Count] = From[Count];
    }
  } else {
    for (UINTN Index = 0; Index < Count; ++Index) {
      To[Index] = From[Index];
    }
  }
  return Destination;
}

VOID *FillBytes(VOID *Destination, UINTN Count, UINTN Value) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 Byte = static_cast<UINT8>(Value);
  // Eight bytes a store once the destination is aligned: the decoder clears its 13 KiB of
  // scratch on every attempt. A constant-size __builtin_memcpy is a single move, never a call.
  for (; Count != 0 && (reinterpret_cast<UINTN>(To) & 7U) != 0; --Count) {
    *To++ = Byte;
  }
  const UINT64 Word = 0x0101010101010101ULL * Byte;
  for (; Count >= sizeof(Word); Count -= sizeof(Word), To += sizeof(Word)) {
    __builtin_memcpy(To, &Word, sizeof(Word));
  }
  for (; Count != 0; --Count) {
    *To++ = Byte;
  }
  return Destination;
}

VOID *FillBytesValueFirst(VOID *Destination, UINTN Value, UINTN Count) {
  return FillBytes(Destination, Count, Value);
}

}  // extern "C"
