// A parallel NOR part with the Intel command set (Numonyx P30), sixteen data lines wide: single
// command writes to the address concerned, completion read from its status register.
//
// - Bus cycles: a 16-bit write at an even address is one cycle; a byte write drives one lane and
//   leaves the other high (modelling choice: undriven lanes read high), so a byte at an odd
//   address carries 0xFF on DQ7-0. A 16-bit write at an odd address, or 32 bits, is not a cycle
//   the part decodes: ignored. Commands decode DQ7-0.
// - Commands: 0xFF read array, 0x90 read identifier, 0x70 read status, 0x50 clear status
//   (bits 5, 4, 3, 1; the read mode stays), 0x20 then 0xD0 block erase of the block holding the
//   0xD0's address, 0x40 (or 0x10) then the data word program (new = old AND data, the aligned
//   word), 0x60 then 0xD0 / 0x01 unlock / lock the block. Unknown commands are ignored
//   (modelling choice). A second cycle other than the one the setup wants is a command sequence
//   error: status bits 4 and 5 set, nothing done.
// - After an erase, program or lock command the part reads status until 0xFF.
// - Status register: bit 7 ready, bit 5 erase error, bit 4 program error, bit 3 supply error,
//   bit 1 block locked; the error bits stay until 0x50. It sits on DQ7-0, DQ15-8 read 0.
// - Read identifier: by word index (address bits 1-8): 0 manufacturer 0x0089, 1 the device code,
//   2 the lock state of the block at the address (bit 0); other indexes read 0.
// - Busy: every read returns status, bit 7 clear; writes other than 0x70 are ignored (suspend
//   is not modelled).
// - Blocks: the row's map, 128 KiB with four 32 KiB parameter blocks at the top or bottom.
//   Erase or program of a locked block sets bit 1 with bit 5 or 4 and changes nothing.
// - Power-up: all blocks locked when the board says so (the datasheet part), else unlocked (the
//   board's early firmware unlocked them); read-array mode, status 0x80.
// - A program or erase refused by the BIOS write protection changes nothing; the part returns to
//   read-array mode.
// - Fault settings: StaysBusy never ends an operation; Fails ends it after its time with bit 5
//   (erase) or bit 4 (program) set and the array as it was. A stuck bit or an incomplete erase
//   (FlashCells.h) ends the operation with the cells as far as they got and bit 4 or 5 set.
// - A board setting has the part show some of bits 0-2 alongside the ready bit (bit 0 partition
//   status, bit 2 program suspend on the real part): bits a driver must not take for errors.
#pragma once

#include <cstdint>
#include <vector>

#include "flash/ParallelPart.h"

namespace sim {

class IntelPart : public ParallelPart {
 public:
  static constexpr uint8_t StatusReady = 0x80;
  static constexpr uint8_t StatusEraseError = 0x20;
  static constexpr uint8_t StatusProgramError = 0x10;
  static constexpr uint8_t StatusSupplyError = 0x08;
  static constexpr uint8_t StatusLocked = 0x02;

  enum class Mode : uint8_t { ReadArray, ReadId, ReadStatus, EraseSetup, ProgramSetup, LockSetup };

  struct State {
    std::vector<uint8_t> Array;
    std::vector<bool> Locked;  // per block, bottom up
    Mode Now = Mode::ReadArray;
    uint8_t Status = StatusReady;  // the sticky bits; bit 7 composed
    bool Busy = false;
    bool Erasing = false;
    uint32_t OpAddress = 0;
    uint32_t OpLength = 0;
    uint16_t OpData = 0;
    uint64_t BusyUntilNs = 0;
    uint64_t StartNs = 0;
  };

  IntelPart(const ParallelPartRow &Row, bool PowerUpLocked);

  Mode mode() const { return State_.Now; }
  // Bits 0-2 the ready status shows (board setting; others of the value are ignored).
  void setReadyLowBits(uint8_t Bits) { ReadyLowBits_ = Bits & 0x07; }
  bool locked(uint32_t Address) const { return State_.Locked[blockIndex(Address)]; }

  uint64_t read(uint32_t Address, unsigned Width, uint64_t NowNs) override;
  void write(uint32_t Address, unsigned Width, uint64_t Value, uint64_t NowNs) override;
  void powerUp() override;
  void finishOperation() override;
  bool busy(uint64_t NowNs) override;
  void powerCut(uint64_t NowNs, uint64_t Seed) override;
  uint8_t status(uint64_t NowNs);

  const std::vector<uint8_t> &contents() const override { return State_.Array; }
  void load(std::span<const uint8_t> Array) override;
  State snapshot() const { return State_; }
  void restore(const State &Saved);

 private:
  void settle(uint64_t NowNs);
  void complete();
  void start(bool Erase, uint32_t Address, uint32_t Length, uint16_t Data, uint64_t NowNs, uint64_t DurationNs);
  uint16_t wordAt(uint32_t Word);
  size_t blockIndex(uint32_t Address) const;
  uint8_t composedStatus() const;

  bool PowerUpLocked_;
  uint8_t ReadyLowBits_ = 0;
  State State_;
};

}  // namespace sim
