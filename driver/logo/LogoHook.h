// The platform's logo hook: told which logo the driver chose, it may change the choice.
#pragma once

#include "uefi/Uefi.h"

#define LOGO_HOOK_PROTOCOL_GUID                                                    \
  {                                                                                \
    0x18430208, 0x8F1A, 0x43B0, { 0x8F, 0x58, 0x1B, 0xB5, 0xC0, 0xDA, 0x00, 0xD1 } \
  }

// The hook is only called when the interface begins with this value.
#define LOGO_HOOK_SIGNATURE 0x000055AAU
#define LOGO_HOOK_FUNCTION 7U
#define LOGO_HOOK_SUBFUNCTION 1U

typedef EFI_STATUS(EFIAPI *LOGO_HOOK_NOTIFY)(UINTN Function, UINTN SubFunction, UINT8 *Choice);

struct LOGO_HOOK_PROTOCOL {
  UINT32 Signature;
  UINT8 Reserved[12];
  LOGO_HOOK_NOTIFY Notify;
};
static_assert(offsetof(LOGO_HOOK_PROTOCOL, Notify) == 16, "the hook's function sits at offset 16");
