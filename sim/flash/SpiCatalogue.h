// The SPI NOR parts the board can carry: one row per part, all the SpiPart model needs to
// behave as that part does. The rows are data; the behaviour is SpiPart's.
//
// Facts the rows rest on (datasheets of the parts):
// - JEDEC id: 0x9F sends manufacturer, memory type, capacity. The SST 25LF parts predate it
//   and answer only the older read-id commands 0x90/0xAB (manufacturer, then device id).
// - Erase commands and units are each part's own: most have 0x20 (4 KiB), 0x52 (32 KiB) and
//   0xD8 (64 KiB); M25P, S25FL-P and Intel 25F erase only 64 KiB sectors; the M25PE parts also
//   erase 256-byte pages (0xDB); PMC Pm25LV erases 4 KiB with 0xD7.
// - Programming: 0x02 programs up to a page of 256 bytes, wrapping inside the page; the SST
//   25VF080B, SST 25LF and ESMT F25L parts program one byte per 0x02 command.
// - Status register: bit 0 busy, bit 1 write-enable latch, block-protect bits from bit 2 on,
//   bit 7 the status-register protect (SRP / SRWD / BPL / SPRL) that WP# enforces.
// - Power-up protection: SST 25VF/25LF and ESMT F25L parts power up with their block-protect
//   bits set, Atmel 26DF/25DF parts with every sector protected; both are volatile and return at
//   every power-up. Other parts keep their status bits in nonvolatile cells, shipped clear.
// - A status write is armed by write enable 0x06; SST parts (and ESMT's SST-compatible F25L)
//   arm it only with 0x50 (EWSR) sent just before; Winbond and GigaDevice take either (0x50
//   arms a write of their volatile copy, which this model does not tell apart).
// - SFDP (JESD216): the newer parts carry it; dword 1 of the basic table tells the erase
//   granularity, the 4 KiB erase opcode and the fast-read modes (bit 21 1-4-4, bit 22 1-1-4).
// Modelling choices: timings follow the typical figures of the datasheets' class (4 KiB erase
// 45 ms, 64 KiB 150 ms, page 0.7 ms, byte 10 us, status write 10 ms) unless a row says
// otherwise; MX25L6406 is given an SFDP table with dual reads only; chip erase is not modelled.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim {

struct SpiEraseUnit {
  uint8_t Opcode = 0;
  uint32_t Size = 0;  // bytes, aligned: the unit that holds the address is erased
  uint64_t TimeNs = 0;
};

enum class SpiProtection : uint8_t {
  BlockProtect,  // any block-protect bit set protects the whole array (simplest faithful model)
  AtmelSectors,  // one protect bit per 64 KiB sector; status bits 2-3 report none (00), some (01), all (11)
};

// Which enable commands arm a status write (0x01).
enum SpiStatusEnable : uint8_t { StatusEnableWren = 1, StatusEnableEwsr = 2 };

struct SpiPartRow {
  const char *Name = "";
  uint8_t Manufacturer = 0, MemoryType = 0, Capacity = 0;  // as 0x9F sends them
  bool JedecIdCommand = true;  // false: only 0x90/0xAB, answering Manufacturer then MemoryType
  uint32_t Size = 0;
  std::array<SpiEraseUnit, 4> Erases{};  // the first EraseCount entries
  uint8_t EraseCount = 0;
  uint32_t PageSize = 256;  // 1: one byte per program command
  SpiProtection Protection = SpiProtection::BlockProtect;
  uint8_t BlockProtectBits = 0x1C;  // status bits that are block protect
  uint8_t WritableStatus = 0x9C;    // status bits a status write sets (bit 7 included)
  bool ProtectedAtPowerUp = false;  // volatile protection, set again at every power-up
  uint8_t StatusEnables = StatusEnableWren;
  uint32_t SfdpDword1 = 0;          // basic flash parameter table dword 1; 0: the part has no SFDP
  uint64_t PageProgramNs = 700000;  // a whole page (byte parts: unused)
  uint64_t ByteProgramNs = 10000;   // one byte; a partial page takes its share of the page time
  uint64_t StatusWriteNs = 10000000;

  uint32_t jedecId() const { return Manufacturer | uint32_t{MemoryType} << 8 | uint32_t{Capacity} << 16; }
  const SpiEraseUnit *erase(uint8_t Opcode) const;
  bool hasSfdp() const { return SfdpDword1 != 0; }
};

std::span<const SpiPartRow> spiCatalogue();
// The row of that name, compared without case; null when there is none.
const SpiPartRow *findSpiPart(std::string_view Name);
// One line for a catalogue listing: name, id, size, erase units, programming.
std::string describeSpiPart(const SpiPartRow &Row);

}  // namespace sim
