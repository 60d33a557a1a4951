// Power cuts across one record rewrite: a board whose next boot rewrites the record's block is
// booted once without a cut (the reference), then, for each chosen hardware access of the
// rewrite, booted afresh from the same flash with power failing at that access and booted again
// a few times on what the flash then holds.
//
// - The rewrite's accesses: from the first selection of the BIOS control register through the
//   PCI configuration port (the write window opening) to the last one (the window closing).
//   Every one of them is cut when there are at most MostCuts; else MostCuts of them, evenly
//   spread, the first and the last included. On a capable platform they include the accesses
//   the SMM flash code makes for the protected route's requests (BoardConfig::PowerCutAt counts
//   both), so that cuts fall inside the service's erases and programs too.
// - The block being rewritten: the 4 KiB block of the part that holds the bytes the reference
//   boot changed (the record). Bytes outside it are compared with the flash before the cut.
// - The ROM-hole logo's own bytes in that block: the compressed stream of the ROM-hole file as
//   its header gives its length, where it reaches into the block.
// - Each cut runs in a worker process (the board is one per process), so a driver that crashes
//   the board is counted and the run goes on with the next cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/Board.h"

namespace sim {

struct PowerCutSettings {
  BoardConfig Board;        // its first boot rewrites the record's block
  size_t MostCuts = 1000;   // cut every access of the rewrite up to this many, else this many spread
  unsigned BootsAfter = 3;  // boots after each cut
  unsigned Workers = 1;     // processes running cuts at once
  // Told the cuts done and the cuts planned, now and then. Empty: not called.
  std::function<void(size_t Done, size_t Planned)> Progress;
};

struct PowerCutOutcome {
  uint64_t At = 0;            // the access the power failed at
  bool Crash = false;         // the board's process died
  bool Hang = false;          // a boot after the cut was stopped by the watchdog
  bool Faults = false;        // a boot after the cut reported a bus, pool or firmware fault
  bool Served = false;        // the first boot after the cut handed the consumer a logo
  uint64_t Outside = 0;       // bytes changed outside the block being rewritten, after the last boot
  bool Recovered = false;     // after the last boot the record matches the flash and that boot wrote nothing
  bool AsIntended = false;    // ... and holds the three bytes the uncut rewrite wrote
  bool LogoDamaged = false;   // the ROM-hole logo's bytes inside the block differ after the last boot
  bool BlockChanged = false;  // the cut left the block's bytes other than the record's as they were not
  bool InSmm = false;         // the cut fell on an access of the SMM flash code
};

struct PowerCutReport {
  std::string Error;          // non-empty: the reference boot did not rewrite the record
  uint64_t BootAccesses = 0;  // the reference boot's hardware accesses (the SMM code's included)
  uint64_t SmmAccesses = 0;   // of those, the SMM flash code's
  uint64_t RewriteFirst = 0, RewriteLast = 0;
  uint32_t BlockOffset = 0;  // the rewritten block's offset in the part
  uint32_t LogoBytesInBlock = 0;
  // The reference boot left a record that matches the flash (a part whose driver cannot erase
  // the block programs over it, and no boot ever gets the record right).
  bool ReferenceRewritten = false;
  std::vector<PowerCutOutcome> Cuts;

  uint64_t rewriteAccesses() const { return RewriteLast >= RewriteFirst ? RewriteLast - RewriteFirst + 1 : 0; }
};

PowerCutReport runPowerCuts(const PowerCutSettings &Settings);

// A board with the named part (SPI or parallel catalogue) holding Window, a window image whose
// ROM-hole logo was replaced after its record was written, so that its first boot rewrites the
// record's block. The ROM-hole file's erased bytes past the record are given a data pattern, so
// that every block of a large erase unit around the record holds data a cut could lose. Throws
// std::invalid_argument for a name in neither catalogue.
// ViaSmm (SPI parts only; std::invalid_argument for a parallel one): the capable platform with
// its SMM flash service, behind the lock that refuses the BIOS write enable outside SMM, so that
// the protected route's service does every erase and program.
BoardConfig recordRewriteBoard(const std::string &Chip, std::vector<uint8_t> Window, bool ViaSmm = false);

// Whether the window's record matches what the driver would compute from it now: its sum that of
// the ROM-hole logo, its tag that of the default logo file when there is one. A boot then finds no
// change and writes nothing.
bool RecordMatches(const std::vector<uint8_t> &Window);

// The accesses to cut: every one from First to Last when they are at most Most, else Most of them
// evenly spread with both ends.
std::vector<uint64_t> spreadCuts(uint64_t First, uint64_t Last, size_t Most);

}  // namespace sim
