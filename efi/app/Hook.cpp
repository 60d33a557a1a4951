// The platform's logo hook as a boot-service driver of its own: installs LogoHookProtocol
// and records each call the badging driver makes. The consumer that loaded it decides, through
// the installed interface, whether it answers (the value at offset 0) and whether it changes
// the choice.
#include "HookProtocol.h"

static EFI_GUID HookGuid = LOGO_HOOK_PROTOCOL_GUID;
static QEMU_LOGO_HOOK Hook;

static EFI_STATUS EFIAPI HookNotify(UINTN Function, UINTN SubFunction, UINT8 *Choice) {
  UINT32 Call = Hook.CallCount++;
  if (Call < QEMU_HOOK_MAX_CALLS) {
    Hook.Function[Call] = static_cast<UINT32>(Function);
    Hook.SubFunction[Call] = static_cast<UINT32>(SubFunction);
    Hook.ChoiceIn[Call] = *Choice;
  }
  if (Hook.SetChoice != 0) {
    *Choice = static_cast<UINT8>(Hook.Choice);
  }
  if (Call < QEMU_HOOK_MAX_CALLS) {
    Hook.ChoiceOut[Call] = *Choice;
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI HookEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *Table) {
  Hook.Interface.Signature = LOGO_HOOK_SIGNATURE;
  Hook.Interface.Notify = HookNotify;
  EFI_HANDLE Handle = nullptr;
  return Table->BootServices->InstallProtocolInterface(&Handle, &HookGuid, EFI_NATIVE_INTERFACE, &Hook);
}
