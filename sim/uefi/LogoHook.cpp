#include "uefi/LogoHook.h"

#include <cstddef>

namespace sim {

namespace {
LogoHook *Current = nullptr;
}

const EFI_GUID LogoHookProtocolGuid = {0x18430208, 0x8F1A, 0x43B0, {0x8F, 0x58, 0x1B, 0xB5, 0xC0, 0xDA, 0x00, 0xD1}};

LogoHook::LogoHook(LogoHookConfig Config) : Config_(Config), Interface_{} {
  static_assert(offsetof(Layout, Notify) == 16, "the hook's function sits at offset 16");
  Interface_.Signature = Config_.Mode == HookMode::OtherValue ? Config_.OtherValue : 0x000055AAU;
  Interface_.Notify = &LogoHook::Notify;
  Current = this;
}

LogoHook::~LogoHook() {
  if (Current == this) Current = nullptr;
}

EFI_STATUS EFIAPI LogoHook::Notify(UINTN Function, UINTN SubFunction, UINT8 *Choice) {
  if (Current == nullptr || Choice == nullptr) return EFI_INVALID_PARAMETER;
  Call C{Function, SubFunction, *Choice, *Choice};
  if (Current->Config_.Mode == HookMode::Set) *Choice = Current->Config_.SetTo;
  C.ChoiceOut = *Choice;
  Current->Calls_.push_back(C);
  return EFI_SUCCESS;
}

}  // namespace sim
