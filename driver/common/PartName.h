// The display name of the flash part last recognised: its characters without a terminating
// zero (the longest name has 33), in a buffer that starts zero-filled. Every identifier copies
// its part's name here and points its record's PartName at it; nothing reads it back.
#pragma once

#include "uefi/UefiBaseType.h"

#define PART_NAME_BUFFER_SIZE 48U

extern "C" {

extern CHAR8 PartNameBuffer[PART_NAME_BUFFER_SIZE];

}  // extern "C"
