/*
 * Offers the platform's logo hook to the driver through a static callback, which carries no object
 * pointer and so finds its hook, and that hook's settings and call record, through the file-wide
 * Current.
 */
#include "uefi/LogoHook.h"

#include <cstddef>

namespace sim {

namespace {
LogoHook *Current = nullptr;
}

LogoHook::LogoHook(LogoHookConfig Config) : Config_(Config), Interface_{} {
  Interface_.Value = Config_.Mode == HookMode::OtherValue ? Config_.OtherValue : platform::LogoHookValue;
  Interface_.Notify = &LogoHook::Notify;
  Current = this;
}

LogoHook::~LogoHook() {
  // A hook constructed later may have taken over Current, and it must stay registered.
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
