// The PCH's write protection of the BIOS region: one rule for every flash device behind the
// chipset, the SPI controller's write and erase cycles as much as the ideal test part's slots.
//
// - A write or erase that reaches the BIOS region changes nothing while BIOSWE (bit 0 of BIOS
//   control, PCI 0:31.5 offset 0xDC) is clear; the device then ends the operation as it would
//   on a refusal (the SPI controller with FCERR, the ideal part silently) and only a read-back
//   can tell.
// - The register is asked at the moment of each write, so a write enable that the SMM handler
//   refused under the lock (see PciConfig) refuses the write as well.
// - Every refusal is kept (kind, address, length), in order, for the boot's account. A refusal
//   is not a board fault: a driver that meets a locked register writes into a closed window
//   and must find that out by its own checks.
// - A device finds the protection in front of its array through For(): the board attaches its
//   chipset's protection to the flash array for the length of one boot. With nothing attached
//   (a part on the bench, no chipset in front of it) every write lands (modelling choice).
#pragma once

#include <cstdint>
#include <vector>

#include "chipset/PciConfig.h"

namespace sim {

class BiosWriteProtect {
 public:
  enum class Access { Write, Erase };
  struct Refusal {
    Access kind;
    uint64_t address;  // as the device names it: a processor address or a linear flash address
    uint64_t length;
    bool operator==(const Refusal &) const = default;
  };

  explicit BiosWriteProtect(const PciConfig &Pci) : pci_(&Pci) {}

  // Whether the BIOS region takes writes now.
  bool writable() const { return pci_->biosWriteEnabled(); }
  // Asked by a device before it changes its array for a write or erase of the BIOS region:
  // true when the change may land; otherwise the refusal is kept and the device changes nothing.
  bool admits(Access Kind, uint64_t Address, uint64_t Length);
  const std::vector<Refusal> &refusals() const { return refusals_; }

  // The protection in front of a flash array while a board runs with it, or null.
  static BiosWriteProtect *For(const std::vector<uint8_t> &Flash);

  // Puts a protection in front of a flash array for the life of this object (one boot). One
  // board runs at a time; attaching a second protection to the same array is a fault.
  class Attachment {
   public:
    Attachment(BiosWriteProtect &Protect, const std::vector<uint8_t> &Flash);
    ~Attachment();
    Attachment(const Attachment &) = delete;
    Attachment &operator=(const Attachment &) = delete;

   private:
    const std::vector<uint8_t> *flash_;
  };

 private:
  const PciConfig *pci_;
  std::vector<Refusal> refusals_;
};

}  // namespace sim
