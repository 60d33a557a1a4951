// What the whole-boot fuzz targets share: the flash images they start from, the boards they
// boot, and one checked boot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/Board.h"

namespace bootfuzz {

// The default flash image with a small compressed logo packed into the ROM hole, its record
// in one of four states: as the default image left it (erased, never written), erased, a
// record matching the flash that says "show the ROM-hole logo", or one that says "show the
// default logos". Built once.
const std::vector<uint8_t> &BaseWindow(unsigned RecordState, bool AltSwitch);

// Where the driver's reads land in a base window (addresses), for patches.
struct Landmarks {
  uint32_t RomHoleFile = 0;
  uint32_t DefaultLogoFile = 0;
  uint32_t AltLogoFile = 0;
};
const Landmarks &Marks();

// The boards a boot can run on: the plain window with the ideal flash part standing in for
// the chip (record writes land in the window), the SPI board with a chip from the catalogue,
// or the parallel board with a part from its catalogue.
struct BoardChoice {
  enum class Kind { Window, Spi, Parallel } Type = Kind::Window;
  std::string Chip;
};
BoardChoice ChooseBoard(uint8_t Selector);
void PlaceBoard(sim::BoardConfig &Config, const BoardChoice &Choice);

// Boots the board once (with the ideal part on the plain window) and holds it to the rules of
// FuzzChecks.h: a clean boot, and a flash changed only in the record's block (Strict: only in
// the record's eight bytes).
sim::BootReport CheckedBoot(sim::Board &Board, const BoardChoice &Choice, bool Strict);

}  // namespace bootfuzz
