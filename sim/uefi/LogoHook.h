// The platform's logo hook protocol, as a board offers it: absent, present with another value
// than 0x55AA at offset 0 (the driver must not call it), present and only recording its calls,
// or present and setting the choice byte to a value. The interface is the platform's layout:
// a 32-bit value at offset 0, the function at offset 16, called with (7, 1, byte address).
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/PlatformValues.h"
#include "uefi/Uefi.h"

namespace sim {

enum class HookMode { Absent, OtherValue, Record, Set };

struct LogoHookConfig {
  HookMode Mode = HookMode::Record;
  uint8_t SetTo = 0;                 // HookMode::Set: the choice byte after each call
  uint32_t OtherValue = 0x000055AB;  // HookMode::OtherValue: the value at offset 0
};

class LogoHook {
 public:
  struct Call {
    uint64_t Function;
    uint64_t SubFunction;
    uint8_t ChoiceIn;   // the choice byte as the driver passed it
    uint8_t ChoiceOut;  // as the hook left it
  };

  // The hook whose interface the driver calls; one at a time, like the firmware.
  explicit LogoHook(LogoHookConfig Config);
  ~LogoHook();
  LogoHook(const LogoHook &) = delete;
  LogoHook &operator=(const LogoHook &) = delete;

  bool Present() const { return Config_.Mode != HookMode::Absent; }
  void *Interface() { return &Interface_; }
  const std::vector<Call> &Calls() const { return Calls_; }

 private:
  static EFI_STATUS EFIAPI Notify(UINTN Function, UINTN SubFunction, UINT8 *Choice);

  LogoHookConfig Config_;
  platform::LogoHookInterface Interface_;
  std::vector<Call> Calls_;
};

// The hook protocol's GUID (the platform's value).
inline constexpr EFI_GUID LogoHookProtocolGuid = platform::LogoHookProtocol;

}  // namespace sim
