// A whole boot on a platform the input steers, over a flash the input picks from the base
// images: the variables the selection reads ("BootFlow", "UpdateLogoRomHoleSuccessfully": there
// or not, their sizes, attributes, vendor GUIDs and bytes), CMOS bytes, the logo hook (absent,
// another value at offset 0, recording, or setting the choice byte), MSRs 0xCE and 0x110, the
// BIOS control bytes and the SMM lock's answer, the protected-update platform and its service,
// the SMM environment, and the firmware's own failures (allocations, handle lookups, installs).
//
// Fails on the same rules as the flash target (FuzzChecks.h), with flash changes allowed
// anywhere in the record's block: a platform that refuses the rewrite half way may cost the
// block, never more.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BootFuzz.h"
#include "uefi/PlatformValues.h"

namespace {

constexpr EFI_GUID OtherVendor = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

constexpr EFI_STATUS Statuses[] = {EFI_SUCCESS,      EFI_INVALID_PARAMETER, EFI_UNSUPPORTED,  EFI_NOT_FOUND,
                                   EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES,  EFI_ACCESS_DENIED};

EFI_STATUS PickStatus(FuzzedDataProvider &In) { return In.PickValueInArray(Statuses); }

// A variable as firmware might hold it: mostly the name and vendor the driver asks for, at
// times a near miss of either; any size up to 8 bytes, any attributes.
void AddVariable(FuzzedDataProvider &In, sim::FirmwareConfig &Firmware, const std::u16string &Name,
                 const EFI_GUID &Vendor) {
  if (!In.ConsumeBool()) return;
  sim::VariableSpec Variable;
  Variable.name = Name;
  Variable.guid = Vendor;
  switch (In.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      Variable.name.pop_back();
      break;
    case 1:
      Variable.guid = OtherVendor;
      break;
    default:
      break;
  }
  Variable.attributes = In.ConsumeIntegral<uint32_t>();
  size_t Size = In.ConsumeIntegralInRange<size_t>(0, 8);
  Variable.data = In.ConsumeBytes<uint8_t>(Size);
  Variable.data.resize(Size, 0);
  Firmware.variables.push_back(std::move(Variable));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  bootfuzz::BoardChoice Choice = bootfuzz::ChooseBoard(In.ConsumeIntegral<uint8_t>());
  sim::BoardConfig Config;
  uint8_t Flash = In.ConsumeIntegral<uint8_t>();
  Config.Flash = bootfuzz::BaseWindow(Flash & 3, (Flash & 4) != 0);
  if (Flash & 8) {
    // A replaced default logo file: its checksum byte no longer matches the record's tag.
    Config.Flash[bootfuzz::Marks().DefaultLogoFile + 0x11 - 0xFFA00000U] ^= static_cast<uint8_t>(Flash | 1);
  }

  sim::FirmwareConfig &Firmware = Config.Firmware;
  AddVariable(In, Firmware, u"BootFlow", sim::platform::BootFlowVariable);
  AddVariable(In, Firmware, u"UpdateLogoRomHoleSuccessfully", sim::platform::RomHoleUpdateVariable);

  Config.Cmos[0x54] = In.ConsumeIntegral<uint8_t>();
  for (int Extra = In.ConsumeIntegralInRange<int>(0, 2); Extra > 0; --Extra) {
    Config.Cmos[In.ConsumeIntegralInRange<uint8_t>(0, 0x7F)] = In.ConsumeIntegral<uint8_t>();
  }

  Config.Hook.Mode = static_cast<sim::HookMode>(In.ConsumeIntegralInRange<int>(0, 3));
  Config.Hook.SetTo = In.ConsumeIntegral<uint8_t>();
  Config.Hook.OtherValue = In.ConsumeIntegral<uint32_t>();

  // MSR 0x110 exists where MSR 0xCE bit 35 says so; the board may have it anyway.
  uint64_t PlatformInfo = In.ConsumeIntegral<uint64_t>();
  Config.Msrs = {{0xCE, PlatformInfo}};
  if ((PlatformInfo & (1ULL << 35)) != 0 || In.ConsumeBool()) Config.Msrs[0x110] = In.ConsumeIntegral<uint64_t>();

  Config.BiosControl = In.ConsumeIntegral<uint8_t>();
  Config.BiosControlHigh = In.ConsumeIntegral<uint8_t>();
  Config.SmmAllowsBiosWrite = In.ConsumeBool();
  Config.PmTimerAbsent = In.ConsumeIntegralInRange<int>(0, 7) == 0;

  if (In.ConsumeBool()) {
    sim::ProtectedUpdateConfig Protected;
    Protected.Service = In.ConsumeBool();
    Protected.BootServicesEnded = In.ConsumeIntegralInRange<int>(0, 3) == 0;
    Protected.Execute.AlwaysFails = In.ConsumeIntegralInRange<int>(0, 3) == 0;
    Protected.Execute.FailureStatus = PickStatus(In);
    for (int Failing = In.ConsumeIntegralInRange<int>(0, 2); Failing > 0; --Failing) {
      Protected.Execute.FailingExecutes.push_back(PickStatus(In));
    }
    Config.ProtectedUpdate = Protected;
  } else {
    Firmware.smm = static_cast<sim::SmmMode>(In.ConsumeIntegralInRange<int>(0, 2));
  }
  Firmware.smmRuntimeTable = In.ConsumeBool();
  Firmware.smmStatusCode = In.ConsumeBool();
  Firmware.getSmstLocationStatus = PickStatus(In);
  Firmware.decompressProtocol = In.ConsumeIntegralInRange<int>(0, 7) != 0;
  for (int Failing = In.ConsumeIntegralInRange<int>(0, 2); Failing > 0; --Failing) {
    Firmware.failAllocations.push_back(In.ConsumeIntegralInRange<size_t>(0, 15));
  }
  if (In.ConsumeIntegralInRange<int>(0, 3) == 0) {
    Firmware.failLocateHandleBufferCalls.push_back(In.ConsumeIntegralInRange<size_t>(0, 7));
  }
  if (In.ConsumeIntegralInRange<int>(0, 3) == 0) {
    Firmware.failHandleProtocolVolumes.push_back(In.ConsumeBool() ? 0xFFA50000U : 0xFFE60000U);
  }
  if (In.ConsumeIntegralInRange<int>(0, 3) == 0) {
    Firmware.installResults = {PickStatus(In), PickStatus(In)};
  }
  if (In.ConsumeIntegralInRange<int>(0, 3) == 0)
    Config.ConsumerBuffer = In.ConsumeIntegralInRange<size_t>(0, 0x20000);

  if (std::getenv("BOOTFUZZ_VERBOSE") != nullptr) {
    std::fprintf(
        stderr,
        "platform: flash 0x%02X, %zu variables, CMOS 0x54=0x%02X, hook %d (sets 0x%02X), MSR 0xCE=0x%llX%s, "
        "BIOS control 0x%02X/0x%02X%s, PM timer %s, protected update %s, SMM %d, decompress %s, %zu failing "
        "allocations, consumer buffer %s\n",
        Flash, Firmware.variables.size(), Config.Cmos[0x54], static_cast<int>(Config.Hook.Mode), Config.Hook.SetTo,
        static_cast<unsigned long long>(PlatformInfo), Config.Msrs.count(0x110) ? " with 0x110" : "",
        Config.BiosControl, Config.BiosControlHigh, Config.SmmAllowsBiosWrite ? "" : " (SMM refuses)",
        Config.PmTimerAbsent ? "absent" : "present",
        Config.ProtectedUpdate ? (Config.ProtectedUpdate->Service ? "with service" : "without service") : "no",
        static_cast<int>(Firmware.smm), Firmware.decompressProtocol ? "yes" : "no", Firmware.failAllocations.size(),
        Config.ConsumerBuffer ? "yes" : "no");
  }
  bootfuzz::PlaceBoard(Config, Choice);
  sim::Board Board(std::move(Config));
  bootfuzz::CheckedBoot(Board, Choice, false);
  return 0;
}
