// The platform's logo hook as the QEMU consumer installs it: the interface the driver knows
// (value at offset 0, function at offset 16) followed by the hook's own state, which the
// consumer sets up and reads back through the same interface.
#pragma once

#include "logo/LogoHook.h"

#define QEMU_HOOK_MAX_CALLS 64U

struct QEMU_LOGO_HOOK {
  LOGO_HOOK_PROTOCOL Interface;
  UINT32 SetChoice;  // nonzero: the hook stores Choice in the driver's byte
  UINT32 Choice;
  UINT32 CallCount;  // every call, also beyond the recorded ones
  UINT8 ChoiceIn[QEMU_HOOK_MAX_CALLS];
  UINT8 ChoiceOut[QEMU_HOOK_MAX_CALLS];
  UINT32 Function[QEMU_HOOK_MAX_CALLS];
  UINT32 SubFunction[QEMU_HOOK_MAX_CALLS];
};
