// Work the platform wants done when the flash write window opens and when it closes. None.
#include "flash/WriteWindow.h"

extern "C" {

const WindowHook WindowOpenHooks[] = {nullptr};
const WindowHook WindowCloseHooks[] = {nullptr};

}  // extern "C"
