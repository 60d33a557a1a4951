// The flash chip models and the SPI controller on their own, fed whatever a driver could do to
// them and more: register writes and reads of every width at every offset of the controller's
// block, window reads and writes, BIOS control changes, controller resets, SPI commands sent to
// a part directly, power cycles, and time passing; or, for a parallel part, bus cycles of every
// width at any address of its window. The descriptor area the controller latches is the
// input's too. A model must take all of it without a crash, a hang or an access past its
// arrays (the sanitizers watch); faults it reports on the bus are its answer, not a finding.
//
// Input: byte 0 chooses the model (even: an SPI part row behind the controller; odd: a
// parallel part row), byte 1 its settings, then 4 KiB at most for the start of the part's array
// (the flash descriptor, with its signature forced in when byte 1 bit 0 is set), then
// operations of a kind byte and its operands until the input ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus/Bus.h"
#include "chipset/BiosWriteProtect.h"
#include "chipset/PciConfig.h"
#include "chipset/SpiController.h"
#include "flash/ParallelCatalogue.h"
#include "flash/ParallelPart.h"
#include "flash/SpiCatalogue.h"
#include "flash/SpiPart.h"

namespace {

constexpr uint64_t WindowBase = 0xFFA00000ULL;
constexpr uint64_t WindowSize = 0x600000ULL;
constexpr uint32_t BiosControlAddress = 0x8000FDDCU;  // PCI 0:31.5, register 0xDC

unsigned Width(FuzzedDataProvider &In) {
  static constexpr unsigned Widths[] = {1, 2, 4};
  return In.PickValueInArray(Widths);
}

std::vector<uint8_t> StartOfArray(FuzzedDataProvider &In, uint32_t PartSize, bool Descriptor) {
  std::vector<uint8_t> Array(PartSize, 0xFF);
  std::vector<uint8_t> Head = In.ConsumeBytes<uint8_t>(In.ConsumeIntegralInRange<size_t>(0, 4096));
  for (size_t I = 0; I < Head.size() && I < Array.size(); ++I) Array[I] = Head[I];
  if (Descriptor && Array.size() >= 0x14) {
    const uint32_t Signature = sim::SpiController::DescriptorSignature;
    for (int I = 0; I < 4; ++I) Array[0x10 + I] = static_cast<uint8_t>(Signature >> (8 * I));
  }
  return Array;
}

void RunSpi(FuzzedDataProvider &In, const sim::SpiPartRow &Row, uint8_t Settings) {
  sim::Bus Bus;
  sim::PciConfig Pci;
  Pci.setInitialBiosControl(In.ConsumeIntegral<uint8_t>(), In.ConsumeIntegral<uint8_t>());
  Pci.setSmmAllowsBiosWrite((Settings & 2) != 0);
  sim::BiosWriteProtect Protect(Pci);
  sim::SpiPart Part(Row);
  Part.load(StartOfArray(In, Part.size(), (Settings & 1) != 0));
  Part.setSfdpLate((Settings & 4) != 0);
  Part.setWriteProtectPin((Settings & 8) != 0);
  Part.setStaysBusy((Settings & 0x10) != 0);
  Part.setSfdpTableAddress(In.ConsumeIntegralInRange<uint32_t>(16, 0xFFFF));
  Part.powerUp();
  sim::SpiController Controller(Part, Protect);
  Controller.setNeverDone((Settings & 0x20) != 0);
  Bus.claimMemory(sim::SpiController::RegisterBase, sim::SpiController::RegisterSize, Controller.registers(),
                  "SPI controller");
  Bus.claimMemory(WindowBase, WindowSize, Controller.window(WindowBase), "flash window");
  Bus.claimIo(0xCF8, 8, Pci, "PCI configuration");
  Bus.setTraceEnabled(false);

  while (In.remaining_bytes() > 0) {
    switch (In.ConsumeIntegralInRange<int>(0, 11)) {
      case 0:
      case 1:  // the registers most of all: FGO and its cycle words live there
        Bus.memWrite(sim::SpiController::RegisterBase + In.ConsumeIntegralInRange<uint32_t>(0, 0xFFF), Width(In),
                     In.ConsumeIntegral<uint32_t>());
        break;
      case 2: {
        // A cycle as a driver starts one: address, count and type, then FGO.
        Bus.memWrite(sim::SpiController::RegisterBase + 0x08, 4, In.ConsumeIntegral<uint32_t>());
        uint16_t Control = static_cast<uint16_t>((In.ConsumeIntegralInRange<uint16_t>(0, 15) << 1) |
                                                 (In.ConsumeIntegralInRange<uint16_t>(0, 63) << 8) | 1);
        Bus.memWrite(sim::SpiController::RegisterBase + 0x06, 2, Control);
        break;
      }
      case 3:
        Bus.memRead(sim::SpiController::RegisterBase + In.ConsumeIntegralInRange<uint32_t>(0, 0xFFF), Width(In));
        break;
      case 4:
        Bus.memRead(WindowBase + In.ConsumeIntegralInRange<uint32_t>(0, WindowSize - 4), Width(In));
        break;
      case 5:
        Bus.memWrite(WindowBase + In.ConsumeIntegralInRange<uint32_t>(0, WindowSize - 4), Width(In),
                     In.ConsumeIntegral<uint32_t>());
        break;
      case 6:
        Bus.ioOut(0xCF8, 4, BiosControlAddress);
        Bus.ioOut(0xCFC, 1, In.ConsumeIntegral<uint8_t>());
        break;
      case 7:
        Bus.clock().advance(In.ConsumeIntegralInRange<uint64_t>(0, 400'000'000));
        break;
      case 8: {
        std::vector<uint8_t> Sent = In.ConsumeBytes<uint8_t>(In.ConsumeIntegralInRange<size_t>(0, 300));
        Part.command(Sent, In.ConsumeIntegralInRange<size_t>(0, 300), Bus.clock().nowNs());
        break;
      }
      case 9:
        if (In.ConsumeBool()) {
          Part.powerUp(In.ConsumeIntegral<uint8_t>());
        } else {
          Part.finishOperation();
        }
        break;
      case 10:
        Controller.reset();
        break;
      default:
        Part.settle(Bus.clock().nowNs());
        Part.readArray(In.ConsumeIntegral<uint32_t>(), Bus.clock().nowNs());
        break;
    }
  }
}

void RunParallel(FuzzedDataProvider &In, const sim::ParallelPartRow &Row, uint8_t Settings) {
  sim::Bus Bus;
  sim::PciConfig Pci;
  Pci.setInitialBiosControl(In.ConsumeIntegral<uint8_t>(), 0);
  sim::BiosWriteProtect Protect(Pci);
  bool ByteMode = Row.ByteStrap && (Settings & 1) != 0;
  bool Locked = Row.CommandSet == sim::ParallelCommandSet::Intel && (Settings & 2) != 0;
  std::unique_ptr<sim::ParallelPart> Part = sim::makeParallelPart(Row, ByteMode, Locked);
  Part->load(StartOfArray(In, Part->size(), false));
  Part->setFault(static_cast<sim::ParallelFault>(((Settings >> 2) & 3) % 3));
  if ((Settings & 0x10) != 0) Part->setWriteProtect(&Protect);
  Part->powerUp();
  sim::ParallelWindow Window(*Part, WindowBase, WindowSize);
  Bus.claimMemory(WindowBase, WindowSize, Window, "flash window");
  Bus.claimIo(0xCF8, 8, Pci, "PCI configuration");
  Bus.setTraceEnabled(false);

  while (In.remaining_bytes() > 0) {
    // Command cycles land near the unlock addresses and the top of the window most of the time.
    auto Address = [&] {
      switch (In.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
          return WindowSize - 1 - In.ConsumeIntegralInRange<uint64_t>(0, 0xFFFF);
        case 1:
          return WindowSize - std::min<uint64_t>(Part->size(), WindowSize) +
                 In.ConsumeIntegralInRange<uint64_t>(0, 0xFFF);
        default:
          return In.ConsumeIntegralInRange<uint64_t>(0, WindowSize - 1);
      }
    };
    switch (In.ConsumeIntegralInRange<int>(0, 6)) {
      case 0:
      case 1:
      case 2: {
        uint64_t At = Address();
        Bus.memWrite(WindowBase + At, Width(In), In.ConsumeIntegral<uint32_t>());
        break;
      }
      case 3:
      case 4: {
        uint64_t At = Address();
        Bus.memRead(WindowBase + At, Width(In));
        break;
      }
      case 5:
        Bus.clock().advance(In.ConsumeIntegralInRange<uint64_t>(0, 2'000'000'000));
        break;
      default:
        if (In.ConsumeBool()) {
          Part->powerUp();
        } else {
          Part->finishOperation();
        }
        Part->busy(Bus.clock().nowNs());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  uint8_t Model = In.ConsumeIntegral<uint8_t>();
  uint8_t Settings = In.ConsumeIntegral<uint8_t>();
  if (Model % 2 == 0) {
    auto Rows = sim::spiCatalogue();
    RunSpi(In, Rows[(Model / 2) % Rows.size()], Settings);
  } else {
    auto Rows = sim::parallelCatalogue();
    RunParallel(In, Rows[(Model / 2) % Rows.size()], Settings);
  }
  return 0;
}
