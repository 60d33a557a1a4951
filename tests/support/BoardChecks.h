// What every board scenario checks of a boot, with messages that say what went wrong.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "board/Board.h"

namespace checks {

// A clean boot: the image loaded, no faults, the pool audit clean.
::testing::AssertionResult Clean(const sim::BootReport &Report);

// Every memory access of the driver lies in the flash window 0xFFA00000..4 GiB (reads, and the
// command cycles of a parallel part) or reaches the chipset's registers: the SPI controller's
// block at 0xFE010000 and the top-swap register.
::testing::AssertionResult OnlyFlashWindowReads(const sim::BootReport &Report);

// Count of trace entries of a kind at an address.
size_t Accesses(const sim::BootReport &Report, sim::AccessKind Kind, uint64_t Address);

}  // namespace checks
