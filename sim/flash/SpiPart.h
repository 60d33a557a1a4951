// One JEDEC SPI NOR part as a command state machine, driven by its catalogue row. The SPI
// controller hands it whole commands (chip select low, the bytes it sends, the number of bytes
// it clocks back in, chip select high) at a virtual time.
//
// - Contents: one byte array of the part's size, erased 0xFF when new; saved, loaded and
//   snapshotted as a whole. Addresses wrap at the part's size (the part ignores the address
//   bits above it).
// - Status register: bit 0 busy, bit 1 write-enable latch (WEL), block-protect bits and bit 7
//   (status-register protect) as the row gives them.
// - 0x06 sets WEL, 0x04 clears it. Program, erase and status write need WEL (SST rows: the
//   status write needs 0x50 sent just before instead) and clear it when they end.
// - While busy the part answers only 0x05 (read status); every other command is ignored and the
//   controller reads the undriven line as all ones (modelling choice: MISO pulled high).
// - 0x02 programs new = old AND data, committed when the program time has passed; on a page
//   part the bytes wrap inside their 256-byte page (of more than a page, the last 256 count);
//   a byte part programs the first data byte only and ignores the rest (modelling choice).
//   Partial pages take the byte time plus their share of the page time.
// - An erase opcode the row lists sets its aligned unit to 0xFF when its time has passed; an
//   opcode the part does not know is ignored (WEL stays as it was).
// - Protection: with any block-protect bit set the whole array refuses program and erase (the
//   simplest faithful model). Atmel rows protect per 64 KiB sector: all protected at power-up,
//   status bits 2-3 read 00/01/11 for none/some/all, a status write with bits 2-5 all zero
//   unprotects every sector and all ones protects them, 0x39/0x36 unprotect/protect the sector
//   at the address; bit 4 (WPP) reads 1 while WP# is not asserted.
// - WP#: while asserted and status bit 7 is set, status writes are ignored (hardware protect;
//   on Atmel rows SPRL likewise locks the sector protection).
// - 0x9F sends manufacturer, type, capacity (rows without it ignore 0x9F); 0x90/0xAB with three
//   address bytes send manufacturer and device id alternately, starting at address bit 0.
// - 0x5A reads SFDP (three address bytes and one dummy byte): "SFDP" header (major revision 1,
//   one parameter header), the basic table's header at 8 (major revision 1, nine dwords, the
//   table at 0x30 or where the board puts it), dword 1 from the row, dword 2 the density in
//   bits − 1; other dwords read 0, bytes past the table 0xFF. A board setting delivers the data
//   one byte late (a 0xFF first).
// - 0x03 reads, 0x0B fast-reads (one dummy byte), continuing across the whole array.
// - Power-up: WEL and busy clear; an operation unfinished at power-off is lost (modelling
//   choice); rows protected at power-up set their protection again; other rows keep their
//   nonvolatile status bits, which the board carries from boot to boot. The hardware-protect
//   setting holds WP# low and has the part locked: bit 7 and every protect bit set.
// - The row of no part (noSpiPart) answers nothing: every command reads all ones.
// - A setting makes the part stay busy: every operation it starts never ends (its effect never
//   reaches the array).
// - Cell faults (FlashCells.h): stuck bits stay 1 through a program, an incomplete erase leaves
//   its unit partly erased; the status register says done either way (these parts have no
//   error bit).
// - Power cut: an erase or program in flight at the cut leaves its cells partly changed
//   (FlashCells.h); one whose command had not ended by then never started. The controller hands
//   over a cycle's commands as the cycle starts, stamped with their own later times, so the part
//   keeps a journal of what it changed since the board's last present (retire) and a cut first
//   takes back every change it made after the cut's time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flash/FlashCells.h"
#include "flash/SpiCatalogue.h"

namespace sim {

class SpiPart {
 public:
  static constexpr uint8_t StatusBusy = 0x01;
  static constexpr uint8_t StatusWel = 0x02;
  static constexpr uint8_t StatusProtectLock = 0x80;  // SRP / SRWD / BPL / SPRL
  static constexpr uint32_t AtmelSectorSize = 0x10000;
  static constexpr uint32_t DefaultSfdpTableAddress = 0x30;

  // What the part made of one command.
  struct Reply {
    std::vector<uint8_t> Data;  // the bytes clocked in after the sent bytes
    std::string Ignored;        // why the part did not act on the command; empty when it did
  };

  // Everything that a snapshot restores: the array, the status and the operation in flight.
  struct State {
    std::vector<uint8_t> Array;
    uint8_t Status = 0;
    std::vector<bool> AtmelProtected;
    bool EwsrArmed = false;
    int PendingKind = 0;
    uint32_t PendingAddress = 0;
    uint32_t PendingLength = 0;
    std::vector<uint8_t> PendingData;
    uint64_t BusyUntilNs = 0;
    uint64_t PendingStartNs = 0;
  };

  explicit SpiPart(const SpiPartRow &Row);

  const SpiPartRow &row() const { return *Row_; }
  uint32_t size() const { return Row_->Size; }

  // Board settings.
  void setSfdpLate(bool Late) { SfdpLate_ = Late; }
  // Where the part keeps its basic parameter table (parts differ; 16 up to 0xFFFF).
  void setSfdpTableAddress(uint32_t Address);
  void setWriteProtectPin(bool Asserted) { WpAsserted_ = Asserted; }
  void setStaysBusy(bool StaysBusy) { StaysBusy_ = StaysBusy; }
  bool writeProtectPin() const { return WpAsserted_; }
  void setCellFaults(FlashCellFaults Faults) { Cells_ = std::move(Faults); }
  // Keep the journal a power cut needs (a board that may cut power turns it on).
  void setJournal(bool Keep) { Journal_ = Keep; }
  // The present is NowNs: changes made before it can no longer be taken back by a cut.
  void retire(uint64_t NowNs);
  // Power fails at NowNs: changes the part made after it are taken back, the operation running
  // then leaves its cells partly changed, and nothing is in flight any more.
  void powerCut(uint64_t NowNs, uint64_t Seed);

  // A power-up: volatile state as the part powers up. NonvolatileStatus: the status bits the part
  // kept (unset: as shipped). With the write-protect pin asserted, the part is locked.
  void powerUp(std::optional<uint8_t> NonvolatileStatus = std::nullopt);
  // The status bits that survive a power cycle (nothing of a row protected at power-up).
  uint8_t nonvolatileStatus() const;
  // Lets an operation in flight finish if its time has passed at NowNs.
  void settle(uint64_t NowNs);
  // Lets an operation in flight finish now, whatever its time (the board's time runs on after a
  // boot), unless the part stays busy.
  void finishOperation() {
    if (!StaysBusy_) finishPending();
  }

  // One command.
  Reply command(std::span<const uint8_t> Sent, size_t Received, uint64_t NowNs);
  // The array byte a read at that linear address returns now (all ones while busy).
  uint8_t readArray(uint32_t Address, uint64_t NowNs);
  bool busy(uint64_t NowNs);
  uint8_t status(uint64_t NowNs);

  // Contents. Load takes exactly the part's size; generation() changes whenever the array does.
  const std::vector<uint8_t> &contents() const { return State_.Array; }
  void load(std::span<const uint8_t> Device);
  uint64_t generation() const { return Generation_; }
  State snapshot() const { return State_; }
  void restore(const State &Saved);

  // The SFDP space as the part holds it (empty without SFDP).
  const std::vector<uint8_t> &sfdp() const { return Sfdp_; }

 private:
  enum PendingKind { None = 0, Program = 1, Erase = 2, WriteStatus = 3 };

  // One change of the array: the bytes from Address before and after it, and its time.
  struct Change {
    uint64_t StartNs = 0, EndNs = 0;
    uint32_t Address = 0;
    std::vector<uint8_t> Before, After;
  };
  // What the pending program or erase would leave: the bytes it touches from *Address.
  std::vector<uint8_t> pendingResult(uint32_t *Address) const;
  void finishPending();
  bool arrayProtected(uint32_t Address, uint32_t Length) const;
  uint8_t composedStatus() const;
  void writeStatus(uint8_t Value);
  void startOperation(PendingKind Kind, uint32_t Address, uint32_t Length, std::vector<uint8_t> Data,
                      uint64_t NowNs, uint64_t DurationNs);
  static uint32_t address24(std::span<const uint8_t> Sent);

  const SpiPartRow *Row_;
  State State_;
  std::vector<uint8_t> Sfdp_;
  bool SfdpLate_ = false;
  bool WpAsserted_ = false;
  bool StaysBusy_ = false;
  bool Journal_ = false;
  FlashCellFaults Cells_;
  std::vector<Change> Changes_;
  uint64_t Generation_ = 0;
};

}  // namespace sim
