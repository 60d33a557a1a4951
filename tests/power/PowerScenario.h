// Boards for the power-cut and cell-fault scenarios: a board whose first boot rewrites the
// record's block, the reference boot without a cut, the access a given virtual time falls on,
// and the boots after a cut.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BoardChecks.h"
#include "board/Board.h"
#include "board/PowerCutRun.h"

namespace powertest {

using checks::Clean;

// The record's block rewritten at the first boot on the named part; with LongLogo the ROM-hole
// logo reaches into that block; with ViaSmm (an SPI part) the capable platform's SMM flash
// service carries out the rewrite, behind a lock that refuses the write enable outside SMM.
sim::BoardConfig RewriteBoard(const std::string &Chip, bool LongLogo = false, bool ViaSmm = false);

// The part's offset of a window address (the window's last byte is the part's last byte on
// these boards: the BIOS region at the top of an SPI device, a parallel part at 4 GiB).
uint32_t PartOffset(const sim::BoardConfig &Config, uint64_t WindowAddress);

// The record's window address and the block that holds it, in the part.
struct RecordPlace {
  uint64_t Address = 0;
  uint32_t Offset = 0;  // in the part
  uint32_t Block = 0;   // the 4 KiB block's offset in the part
};
RecordPlace RecordOf(const sim::BoardConfig &Config);

// The boot without a cut, traced: the trace's entry I is the boot's access number I + 1.
struct Reference {
  sim::BootReport Report;
  std::vector<uint8_t> Before, After;
};
Reference ReferenceBoot(const sim::BoardConfig &Config);

// The access number of the first access made at or after TimeNs.
uint64_t AccessAt(const sim::BootReport &Report, uint64_t TimeNs);

// A cut at access At, then Boots boots; the device after the cut and after each boot.
struct AfterCut {
  sim::BootReport CutBoot;
  std::vector<uint8_t> Cut;
  std::vector<sim::BootReport> Reports;
  std::vector<std::vector<uint8_t>> Devices;
  std::vector<std::vector<uint8_t>> Windows;
};
AfterCut CutAndBoot(const sim::BoardConfig &Config, uint64_t At, unsigned Boots = 2, uint64_t Seed = 1);

// Whether a boot handed the consumer a logo.
bool ServedLogo(const sim::BootReport &Report);
// Offsets at which two devices differ outside [From, From + Length).
std::vector<size_t> ChangedOutside(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B, size_t From,
                                   size_t Length);
// The record read from a window matches it: its sum and tag are those of the flash.
bool RecordMatches(const std::vector<uint8_t> &Window);
// Count of erase-failure signals (0x1111 to port 0x300) in a boot.
size_t EraseSignals(const sim::BootReport &Report);

// One cut of a power-cut run: no crash, hang or firmware fault in it or the boots after it,
// and the next boot served a logo.
inline void ExpectBootsOnAndServes(const sim::PowerCutOutcome &O) {
  EXPECT_FALSE(O.Crash);
  EXPECT_FALSE(O.Hang);
  EXPECT_FALSE(O.Faults);
  EXPECT_TRUE(O.Served);
}

}  // namespace powertest
