// Boards for the protected-update route: the SPI board made capable, the route's records and
// slots reached by symbol, and what the driver itself asked of the SPI controller.
#pragma once

#include <string>
#include <vector>

#include "SpiScenario.h"
#include "flash/FlashPart.h"
#include "uefi/PlatformValues.h"

namespace prottest {

using namespace spitest;

constexpr EFI_GUID ServiceGuid = sim::platform::FlashProtectionService;

// The SPI board with the named part on a capable platform.
inline sim::BoardConfig CapableBoard(const std::string &Chip = "W25Q64", sim::ProtectedUpdateConfig Route = {}) {
  sim::BoardConfig C = SpiBoard(Chip);
  C.ProtectedUpdate = Route;
  return C;
}

inline FlashPart *&Current(sim::DriverImage &Image) { return Variable<FlashPart *>(Image, "CurrentFlashPart"); }
inline FlashPart *&Routed(sim::DriverImage &Image) { return Variable<FlashPart *>(Image, "RoutedFlashPart"); }
inline FlashPart *Record(sim::DriverImage &Image, const char *Name) { return Image.Get<FlashPart>(Name); }
inline void Identify(sim::DriverImage &Image) { Function<void(UINT64)>(Image, "IdentifyFlashPart")(WindowBase); }

// Controller cycles of these types the driver itself started: its FGO writes to HSFC.
inline size_t DriverStarts(const std::vector<sim::TraceEntry> &Trace, std::initializer_list<unsigned> Types) {
  size_t N = 0;
  for (const sim::TraceEntry &E : Trace) {
    if (E.kind != sim::AccessKind::MemWrite) continue;
    uint64_t Hsfc = 0;
    if (E.address == Registers + 0x06 && E.width == 2) {
      Hsfc = E.value;
    } else if (E.address == Registers + 0x04 && E.width == 4) {
      Hsfc = E.value >> 16;
    } else {
      continue;
    }
    if ((Hsfc & 1) == 0) continue;
    for (unsigned T : Types) N += ((Hsfc >> 1) & 0xF) == T;
  }
  return N;
}

// Write, erase and write-status cycles the controller ran, whoever started them.
inline size_t WriteCycles(const std::vector<sim::SpiCycle> &Cycles) {
  size_t N = 0;
  for (const auto &C : Cycles) N += C.Type == 2 || C.Type == 3 || C.Type == 4 || C.Type == 7;
  return N;
}

// The service's account as lines ("Erase @0x001000 -> EFI_SUCCESS", ...), without the work.
inline std::vector<std::string> Account(const std::vector<sim::FlashProtectionService::Call> &Calls) {
  std::vector<std::string> Lines;
  for (auto C : Calls) {
    C.work.clear();
    C.carriedOut = 0;
    Lines.push_back(sim::describeFlashProtectionCall(C));
  }
  return Lines;
}

}  // namespace prottest
