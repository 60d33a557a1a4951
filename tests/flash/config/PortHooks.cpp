// Test configuration: window hooks that show in the bus trace, each a byte written to the
// POST-code port 0x80 (undriven on the board: the write is traced and goes nowhere).
#include "flash/WriteWindow.h"
#include "platform/Platform.h"

extern "C" {

static VOID OpenHookFirst() { IoWrite8(0x80, 0xA1); }
static VOID OpenHookSecond() { IoWrite8(0x80, 0xA2); }
static VOID CloseHook() { IoWrite8(0x80, 0xC1); }

const WindowHook WindowOpenHooks[] = {OpenHookFirst, OpenHookSecond, nullptr};
const WindowHook WindowCloseHooks[] = {CloseHook, nullptr};

}  // extern "C"
