// What identification must make of each listed SPI part, written down from the parts'
// families independently of the driver's own lists: one row per manufacturer/type pair, with
// a capacity code chosen for the row and the size, name, erase opcode, sector and page size
// the driver must set up for it on a freshly loaded image.
#pragma once

#include <cstdint>
#include <vector>

namespace spitest {

enum class Family { EsmtSst25Vf, Generic, Atmel, Sst25Lf };

struct ExpectedPart {
  uint32_t Id;  // as read: manufacturer bits 0-7, type 8-15, capacity 16-23
  const char *Name;
  uint32_t Size;
  uint8_t EraseOpcode;
  uint8_t WriteStatusEnable;  // entry 6's opcode of the active template
  uint32_t Sector;
  uint32_t Page;
  Family From;
};

// Every row of the four lists, the rows with a size rule once more with another capacity
// code where the code changes more than the size.
const std::vector<ExpectedPart> &ListedParts();

// Ids that no list holds: a listed manufacturer with a type not listed for it, unlisted
// manufacturers, and the values a bus without a part gives.
const std::vector<uint32_t> &UnlistedIds();

}  // namespace spitest
