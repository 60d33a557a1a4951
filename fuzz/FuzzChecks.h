// What every whole-boot fuzz target holds a boot to: where the driver may reach, a boot
// without faults, leaks or a watchdog stop, and a flash that changed only where the record
// lies. A broken rule prints one line saying what happened and aborts, so the fuzzer keeps the
// input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/Board.h"

namespace fuzzchecks {

// Memory the driver may reach: the flash window 0xFFA00000..4 GiB (reads, and the command
// cycles a parallel-part probe sends), the SPI controller's register block at 0xFE010000, and a
// read of the top-swap register.
bool MemoryAllowed(uint64_t Address, unsigned Width, bool Write);
// Ports the driver may reach: CMOS 0x70/0x71, PCI configuration 0xCF8..0xCFF, the ACPI PM timer
// at 0x1808 and the diagnostic port 0x300.
bool PortAllowed(uint16_t Port, unsigned Width);

[[noreturn]] void Fail(const std::string &Why);

// The image loaded and started, no fault of the board or the firmware (the watchdog's stop
// among them), the pool audit clean: no leak, no double or foreign free.
void CleanBoot(const sim::BootReport &Report);

// The flash blocks (4 KiB, as window offsets) that hold the eight record bytes of the
// ROM-hole file the driver's walk finds in the window; empty without such a file.
struct RecordBlocks {
  uint64_t First = 0, End = 0;  // window offsets [First, End)
  uint64_t Record = 0;          // window offset of the record
  bool Present = false;
};
RecordBlocks FindRecordBlocks(const std::vector<uint8_t> &Window);

// Before and After are the window, or a whole flash device whose window's last byte is at index
// WindowEndIndex - 1: every byte outside the record's blocks is as it was. With Strict, so is
// every byte of those blocks other than the eight record bytes (a rewrite keeps the rest of its
// block).
void OnlyRecordChanged(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After,
                       const RecordBlocks &Blocks, bool Strict, uint64_t WindowEndIndex);

}  // namespace fuzzchecks
