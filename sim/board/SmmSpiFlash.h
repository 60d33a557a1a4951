// The platform's SMM flash code on the SPI board: what the SMM flash service runs when it is
// told to carry out a request. It drives the PCH SPI controller with SMM's rights, as the
// platform's SMM handler does.
//
// - A window offset maps to the BIOS region as the processor sees it: the region's last byte at
//   0xFFFFFFFF. A request below the BIOS region, or one running past the window, is refused
//   with EFI_INVALID_PARAMETER and sends nothing.
// - For the length of a request the handler sets BIOSWE (PCI 0:31.5 0xDC bit 0) with SMM's
//   rights: under the lock it is kept, whatever the board says about write enables from
//   outside SMM. When done it writes BIOS control back as it found it and restores the PCI
//   configuration address, VSCC0 and the board's SMM setting (modelling choice: the handler's
//   own SMI finds it authorised).
// - It programs VSCC0 for the part it was built for (the platform's flash code knows its
//   part): bits 8-15 the 4 KiB erase opcode, bit 2 page writes for page-program parts, bit 3
//   enable-write-status 0x50 for parts that take only that.
// - Before its first erase or write of a request it reads the part's status and, when block
//   protection is on, writes status 0; protection that stays on ends the request with
//   EFI_WRITE_PROTECTED.
// - Erase: one 4 KiB erase cycle. A part without a 4 KiB erase has its whole erase unit read
//   (64-byte read cycles), erased by the 64 KiB cycle, and every other byte of the unit written
//   back, so only the requested block changes.
// - Write: write cycles of at most 64 bytes that never cross the part's page.
// - It reads HSFS every microsecond until SCIP clears. After each erase or write cycle it
//   polls the part's status (read-status cycles, 50 us apart) until busy clears; after 2 s of virtual time, or a
//   controller still in its cycle after 1 s, the request ends with EFI_TIMEOUT. A cycle ending in FCERR ends it
//   with EFI_DEVICE_ERROR. The handler clears HSFS's done and error bits after every cycle.
// - Its accesses are not the driver's: they take virtual time but stay out of the trace. The
//   controller's own account keeps its cycles; account() names the range of those the handler
//   ran since it was last asked ("SPI cycles 12-30").
// - They are bus cycles of the machine all the same, and the power can fail at any of them: the
//   board's gate (setAccessGate) is asked before each one. When it says the power failed, that
//   access never happens, the handler stops where it stands (it throws
//   FlashProtectionService::PowerLost, which the service turns into the end of the boot) and
//   puts nothing back: BIOS control, VSCC0 and the configuration address stay as it left them,
//   as they would on a machine that lost power. The erase or program it had started is left to
//   the part, which resolves the cut by its own clock.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "bus/Bus.h"
#include "chipset/PciConfig.h"
#include "chipset/SpiController.h"
#include "flash/SpiCatalogue.h"
#include "uefi/FlashProtectionService.h"

namespace sim {

class SmmSpiFlash : public FlashProtectionService::Flash {
 public:
  static constexpr uint64_t PollIntervalNs = 50000;
  static constexpr uint64_t CyclePollNs = 1000;  // between reads of HSFS while a cycle runs
  static constexpr uint64_t ReadyLimitNs = 2000000000;
  static constexpr uint64_t CycleLimitNs = 1000000000;

  SmmSpiFlash(Bus &B, SpiController &Spi, PciConfig &Pci, const SpiPartRow &Part);

  EFI_STATUS eraseBlock(uint64_t Offset) override;
  EFI_STATUS write(uint64_t Offset, std::span<const uint8_t> Bytes) override;
  std::string account() override;

  // Asked before each of the handler's hardware accesses; false: the power failed at it. Unset:
  // the power stays on.
  void setAccessGate(std::function<bool()> Gate) { Gate_ = std::move(Gate); }

 private:
  class Session;
  // The linear address of a window offset, or false when [Offset, Offset + Length) does not lie
  // in the BIOS region's part of the window.
  bool linear(uint64_t Offset, uint64_t Length, uint32_t *Address) const;
  uint32_t vscc() const;
  EFI_STATUS cycle(uint8_t Type, uint32_t Address, uint32_t Count);
  EFI_STATUS readStatus(uint8_t *Status);
  EFI_STATUS waitReady();
  EFI_STATUS unprotect();
  EFI_STATUS program(uint32_t Address, std::span<const uint8_t> Bytes);
  EFI_STATUS eraseUnit(uint32_t Block);
  // The handler's hardware accesses, each through the gate first.
  void powered();
  uint64_t memRead(uint64_t Address, unsigned Width);
  void memWrite(uint64_t Address, unsigned Width, uint64_t Value);
  uint32_t ioIn(uint16_t Port, unsigned Width);
  void ioOut(uint16_t Port, unsigned Width, uint32_t Value);

  Bus &Bus_;
  SpiController &Spi_;
  PciConfig &Pci_;
  const SpiPartRow &Part_;
  bool Working_ = false;   // a request ran since account() was last asked
  size_t FirstCycle_ = 0;  // the controller's first cycle of that work
  std::function<bool()> Gate_;
};

}  // namespace sim
