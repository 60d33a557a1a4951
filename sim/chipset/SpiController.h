// The PCH SPI controller (modelled on the 100-series PCH) with its one SPI part: the register
// block at 0xFE010000 and the BIOS region in the memory-mapped flash window, two faces of one
// device. It runs hardware-sequencing cycles only, turning each into SPI commands to the part.
//
// Registers (offsets in the 4 KiB block; accesses of 8, 16 or 32 bits inside one dword):
// - 0x00 BFPREG (read-only): the BIOS region's base and limit as FREG1 holds them.
// - 0x04 HSFS (16 bits): bit 0 FDONE, bit 1 FCERR, bit 2 AEL are write-1-to-clear; bit 5 SCIP is
//   set while a cycle runs; bit 14 FDV when a valid descriptor was found at reset. AEL is never
//   set: this board grants every region to the host (modelling choice).
// - 0x06 HSFC (16 bits): bit 0 FGO starts a cycle and reads back 0; bits 1-4 cycle type, bits 8-13
//   byte count − 1 (so up to 64), kept as written. A write while SCIP is set is ignored whole.
// - 0x08 FADDR: the linear address, bits 0-26. 0x10-0x4F FDATA0..15: 64 data bytes, each byte
//   addressable.
// - 0x54-0x64 FREG0..4 (read-only; descriptor, BIOS, ME, GbE, platform data): base in bits 0-14,
//   limit in bits 16-30, 4 KiB units, loaded at reset from the descriptor's region section; without
//   a valid descriptor every region reads unused, 0x00007FFF.
// - 0xA0 SSFS (byte 0: bit 0 cycle in progress, bits 2-4 done/error/access error, write-1-to-clear)
//   and SSFC (bytes 1-3, kept as written): software sequencing exists but never runs.
// - 0xB4 FDOC: section select bits 12-14 (0 map from linear 0x10, 1 component, 2 region, 3 master,
//   4 PCH straps, at the bases the map gives) and dword index bits 2-11; 0xB8 FDOD (read-only) the
//   selected dword of the descriptor as latched at reset; all ones without a valid descriptor.
// - 0xC4 VSCC0, 0xC8 VSCC1: stored as written, reset 0. VSCC0 steers what is sent to the part
//   (it is component 0; VSCC1 would describe a second component, which this board lacks).
// - 0xCC PTINX: bits 2-11 dword index, bits 12-13 header/table select (0 SFDP header, 1 first
//   parameter header, 2 basic table), bit 14 component. 0xD0 PTDATA (read-only): the selected
//   dword as the part delivers it through a 0x5A read, all ones for component 1.
// - Any other offset is reserved: reads 0, writes are dropped, both are faults; so are writes to
//   read-only registers and accesses that cross a dword.
//
// Cycles (the controller's commands; writes and erases are preceded by write enable 0x06):
// - 0 read: 0x03 with the address, count bytes.
// - 2 write: with VSCC0 bit 2 set one 0x02 for the whole count; clear: one 0x02 per byte, the
//   controller polling the part's status (0x05) until ready between them (a part still busy
//   after 10 ms ends the cycle in FCERR; modelling choice).
// - 3 4 KiB erase: the opcode in VSCC0 bits 8-15. 4 64 KiB erase: 0xD8.
// - 5 read SFDP: 0x5A, address, one dummy byte, count bytes. 6 JEDEC id: 0x9F, count bytes.
// - 7 write status: 0x50 when VSCC0 bit 3 says the part needs it, else 0x06; then 0x01 with
//   count bytes of FDATA. 8 read status: 0x05, count bytes. Other types end in FCERR.
// - A write or erase that reaches the BIOS region (FREG1, or the whole part without a
//   descriptor) while BIOS control bit 0 (PCI 0:31.5 0xDC) is clear ends in FCERR and sends
//   nothing; the chipset's BiosWriteProtect decides and keeps the refusal. So does a cycle whose bytes lie beyond
//   the part.
// - Time: a command takes 30 ns per bit (a 33 MHz clock) and 100 ns of chip-select gap (modelling
//   choice). SCIP stays set for the length of the cycle's commands; then FDONE is set and read
//   data appears in FDATA. A refused cycle ends at once with FCERR and FDONE clear (modelling
//   choice). The controller does not wait for the part: the part's own busy time shows only in
//   its status register. The write data is taken from FDATA when the cycle starts.
// - A board setting has the controller never finish: SCIP is set by FGO and stays set, nothing is
//   sent, and later FGO writes are ignored as every start while SCIP is set.
// - The flash window: the BIOS region's last byte at 0xFFFFFFFF; reads return the part's array
//   live (all ones while the part is busy, as for a read command), all ones below the BIOS
//   region; writes change nothing and are no fault: the PCH drops memory writes to the BIOS
//   region's mapping (a driver probing for a parallel part sends its command cycles there), and
//   the controller counts them.
// - Reset latches the descriptor (the first 4 KiB of the part) and loads FREG0..4, FDV and the
//   BIOS region; every other register returns to 0.
//
// Every SPI command is accounted with the cycle that sent it, its bytes, its virtual time and
// why the part ignored it, if it did. Window reads are not: the bus trace holds them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/Device.h"
#include "chipset/BiosWriteProtect.h"
#include "flash/SpiPart.h"

namespace sim {

// One SPI command the controller sent to the part.
struct SpiCommand {
  static constexpr size_t NoCycle = ~size_t{0};
  uint64_t TimeNs = 0;  // chip select asserted
  uint64_t DurationNs = 0;
  size_t Cycle = 0;  // index into the controller's cycles; NoCycle: sent for a PTDATA read
  uint8_t Opcode = 0;
  bool HasAddress = false;
  uint32_t Address = 0;
  std::vector<uint8_t> Written;  // bytes after the opcode and address (dummy bytes excluded)
  std::vector<uint8_t> Read;     // bytes clocked back in
  std::string Ignored;           // why the part ignored it; empty when it acted

  bool operator==(const SpiCommand &) const = default;
};

// One hardware-sequencing cycle.
struct SpiCycle {
  enum class Outcome { Done, Error, Running };
  uint64_t StartNs = 0;
  uint64_t EndNs = 0;  // Running: when it would end (never, with the never-done setting)
  uint8_t Type = 0;
  uint32_t Address = 0;
  uint32_t Bytes = 0;
  Outcome Result = Outcome::Running;
  std::string Why;  // of an error
};

// "  12.345us  0x20 @0x5A2000" with the bytes and any reason the part gave, e.g.
// "   3.150us  0x02 @0x5A2010 wr 4: 01 02 03 04" or "... 0x20 @0x001000 ignored: protected".
std::string describeSpiCommand(const SpiCommand &Command);
// "erase 4 KiB @0x5A2000", "read 64 @0x5A2000", "write status 1", "read JEDEC id 3" ...
std::string describeSpiCycle(const SpiCycle &Cycle);

class SpiController {
 public:
  static constexpr uint64_t RegisterBase = 0xFE010000ULL;
  static constexpr uint64_t RegisterSize = 0x1000;
  static constexpr uint64_t WindowEnd = 0x100000000ULL;

  static constexpr uint64_t BitNs = 30;
  static constexpr uint64_t ChipSelectGapNs = 100;
  static constexpr uint32_t DescriptorSignature = 0x0FF0A55A;

  // Protect: the chipset's BIOS write protection, asked before every write or erase cycle.
  SpiController(SpiPart &Part, BiosWriteProtect &Protect);
  SpiController(const SpiController &) = delete;
  SpiController &operator=(const SpiController &) = delete;

  // The two faces for the bus: the register block, and the flash window whose last byte is at
  // 4 GiB (WindowBase: the window's physical base, used to place the BIOS region).
  MemoryDevice &registers() { return Registers_; }
  MemoryDevice &window(uint64_t WindowBase);

  void reset();
  void setNeverDone(bool NeverDone) { NeverDone_ = NeverDone; }

  const std::vector<SpiCommand> &commands() const { return Commands_; }
  const std::vector<SpiCycle> &cycles() const { return Cycles_; }
  // FGO writes ignored because a cycle was running.
  unsigned ignoredStarts() const { return IgnoredStarts_; }
  // Memory writes to the flash window, dropped.
  uint64_t droppedWindowWrites() const { return DroppedWindowWrites_; }

  // The board's view, without time or trace.
  bool descriptorValid() const { return DescriptorValid_; }
  uint32_t regionRegister(unsigned Index) const { return Regions_[Index]; }
  uint32_t biosBase() const { return BiosBase_; }
  uint32_t biosLimit() const { return BiosLimit_; }
  uint32_t vscc0() const { return Vscc_[0]; }
  uint32_t vscc1() const { return Vscc_[1]; }

 private:
  struct RegisterFace : MemoryDevice {
    SpiController *Owner = nullptr;
    uint64_t read(uint64_t Offset, unsigned Width) override;
    void write(uint64_t Offset, unsigned Width, uint64_t Value) override;
    uint64_t now() const { return nowNs(); }
    void fault(const std::string &What) { reportFault(What); }
  };
  struct WindowFace : MemoryDevice {
    SpiController *Owner = nullptr;
    uint64_t Base = 0;
    uint64_t read(uint64_t Offset, unsigned Width) override;
    void write(uint64_t Offset, unsigned Width, uint64_t Value) override;
  };

  uint32_t readDword(uint32_t Offset, uint64_t NowNs);
  void writeDword(uint32_t Offset, uint32_t Mask, uint32_t Value, uint64_t NowNs);
  void update(uint64_t NowNs);
  void startCycle(uint64_t NowNs);
  bool reachesBios(uint32_t First, uint32_t Last) const;
  uint32_t descriptorDword(uint32_t Offset) const;
  // Sends one command at *AtNs and moves *AtNs past it.
  SpiCommand &send(uint64_t *AtNs, uint8_t Opcode, bool HasAddress, uint32_t Address, size_t Dummy,
                   std::vector<uint8_t> Written, size_t Received);

  SpiPart &Part_;
  BiosWriteProtect &Protect_;
  RegisterFace Registers_;
  WindowFace Window_;
  bool NeverDone_ = false;

  // Latched at reset.
  std::array<uint8_t, 4096> Descriptor_{};
  bool DescriptorValid_ = false;
  std::array<uint32_t, 5> Regions_{};
  uint32_t BiosBase_ = 0, BiosLimit_ = 0;

  uint16_t Hsfs_ = 0;  // FDONE, FCERR, AEL (SCIP and FDV are composed on read)
  uint16_t Hsfc_ = 0;  // as written, FGO clear
  uint32_t Faddr_ = 0;
  std::array<uint8_t, 64> Fdata_{};
  uint8_t Ssfs_ = 0;
  uint32_t Ssfc_ = 0;  // bytes 1-3 of the dword at 0xA0
  uint32_t Fdoc_ = 0;
  std::array<uint32_t, 2> Vscc_{};
  uint32_t Ptinx_ = 0;

  // The cycle in flight.
  bool Running_ = false;
  bool EndsInError_ = false;  // ends with FCERR instead of FDONE
  uint64_t EndNs_ = 0;
  std::vector<uint8_t> Staged_;  // read data that reaches FDATA when the cycle ends

  std::vector<SpiCommand> Commands_;
  std::vector<SpiCycle> Cycles_;
  unsigned IgnoredStarts_ = 0;
  uint64_t DroppedWindowWrites_ = 0;
};

}  // namespace sim
