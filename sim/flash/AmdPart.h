// A parallel NOR part with the AMD command set (S29GL, SST 39VF, M29W160, MX29LV640), a command
// state machine driven by single bus cycles at the part's byte address.
//
// - Bus width: a word-mode part (S29GL unstrapped) sits on 16 data lines. A byte write at an
//   even address drives DQ7-0 and leaves DQ15-8 high; at an odd address it drives DQ15-8 and
//   leaves DQ7-0 high (modelling choice: undriven lanes read high), so it carries command 0xFF.
//   A 16-bit write at an even address is one cycle; at an odd address, or 32 bits, it is not a
//   cycle the part decodes. A byte-mode part sits on 8 lines: only 8-bit writes are cycles; a
//   wider write is not a command (modelling choice: taken whole as one invalid cycle).
//   Reads of any width return the lanes they cover; on a byte part each byte is its own read.
// - Command cycles decode DQ7-0 and the low address bits (bits above the 12 lowest of the byte
//   address are don't care, so the unlock addresses hold relative to any 4 KiB block): word
//   mode 0xAA at byte 0xAAA (word 0x555), 0x55 at byte 0x554 (word 0x2AA); byte mode 0xAA at
//   0xAAA, 0x55 at 0x555. After the unlock, at the first address: 0x90 autoselect, 0xA0
//   program, 0xF0 reset, 0x80 erase setup; after the erase setup and a second unlock: 0x30 at
//   any address of a sector erases that sector, 0x10 at the first address the whole part, 0x50
//   (rows with blocks, SST) the block.
// - A cycle that does not fit the sequence (wrong data, wrong address, a width the part does not
//   decode) ends it: the part returns to read mode (modelling choice; a real part is then in
//   read mode or needs a reset, and the reset is what drivers send).
// - 0xF0 at any address (not in the middle of an unlock) returns to read mode from autoselect.
// - Autoselect: reads show id codes by index (word mode: index = word address bits 0-7, low or
//   high lane; byte mode: index = byte address bits 0-7 / the row's IdStride, the code's low
//   byte): 0 manufacturer, 1 device, 2 protection (0, unprotected), 0x0E/0x0F the extended codes;
//   others read 0. Unlock sequences still work in autoselect.
// - Program: the data cycle after 0xA0 programs new = old AND data, one byte (byte mode) or the
//   aligned word (word mode, with the lane rule above), after the row's program time.
// - Erase sets the whole sector (the row's map) holding the address to 0xFF after its erase
//   time, whatever the 4 KiB block the driver meant.
// - Busy: every read returns status, not data: DQ7 the complement of bit 7 of the data being
//   programmed (0 during erase), DQ6 toggling on every read, DQ5 set once a failing operation
//   has passed its time limit, DQ3 1 during erase, DQ2 toggling on reads inside the erasing
//   sector (1 elsewhere and while programming); the high lane reads 0. Writes are ignored while
//   busy, except 0xF0 once DQ5 is set, which ends the operation and returns to read mode.
// - Done: reads return the array again (read mode).
// - A program or erase refused by the BIOS write protection changes nothing; the part stays in
//   read mode.
// - Fault settings: StaysBusy never ends an operation (DQ5 never set); Fails sets DQ5 after the
//   operation's time and leaves the array as it was. A stuck bit or an incomplete erase
//   (FlashCells.h) leaves the cells as far as they got and sets DQ5 after the operation's time,
//   until 0xF0.
#pragma once

#include <cstdint>
#include <vector>

#include "flash/ParallelPart.h"

namespace sim {

class AmdPart : public ParallelPart {
 public:
  static constexpr uint8_t Dq7 = 0x80, Dq6 = 0x40, Dq5 = 0x20, Dq3 = 0x08, Dq2 = 0x04;

  enum class Mode : uint8_t {
    Read,
    Unlocked1,  // 0xAA seen
    Unlocked2,  // 0xAA, 0x55 seen: a command follows
    Autoselect,
    ProgramData,  // 0xA0 seen: the next cycle is the data
    EraseSetup,   // 0x80 seen
    EraseUnlocked1,
    EraseUnlocked2,  // the erase command follows
    Busy,
  };

  struct State {
    std::vector<uint8_t> Array;
    Mode Now = Mode::Read;
    bool Erasing = false;
    uint32_t OpAddress = 0;  // erase: the sector base; program: the byte or word address
    uint32_t OpLength = 0;
    uint16_t OpData = 0;
    uint64_t BusyUntilNs = 0;
    bool Toggle = false;   // DQ6
    bool Toggle2 = false;  // DQ2
    uint64_t StartNs = 0;
    bool CellsFailed = false;  // a stuck bit or an incomplete erase: DQ5 once the time is up
  };

  AmdPart(const ParallelPartRow &Row, bool WordMode);

  bool wordMode() const { return WordMode_; }
  Mode mode() const { return State_.Now; }

  uint64_t read(uint32_t Address, unsigned Width, uint64_t NowNs) override;
  void write(uint32_t Address, unsigned Width, uint64_t Value, uint64_t NowNs) override;
  void powerUp() override;
  void finishOperation() override;
  bool busy(uint64_t NowNs) override;
  void powerCut(uint64_t NowNs, uint64_t Seed) override;

  const std::vector<uint8_t> &contents() const override { return State_.Array; }
  void load(std::span<const uint8_t> Array) override;
  State snapshot() const { return State_; }
  void restore(const State &Saved);

 private:
  void settle(uint64_t NowNs);
  void cycle(uint32_t Address, uint8_t Data, uint16_t Word, uint64_t NowNs);
  void start(bool Erase, uint32_t Address, uint32_t Length, uint16_t Data, uint64_t NowNs, uint64_t DurationNs);
  void complete();
  uint8_t statusByte(uint32_t Address, uint64_t NowNs);
  uint8_t idByte(uint32_t Address) const;
  uint16_t idCode(uint32_t Index) const;
  uint8_t readByte(uint32_t Address, uint64_t NowNs);

  bool WordMode_;
  State State_;
};

}  // namespace sim
