// Access to SPI parts through the PCH SPI controller's hardware sequencing: the waits for a
// cycle and for the part's busy bit, the flash regions and the descriptor check, the
// translation of window addresses into linear device addresses, descriptor reads, and the
// module state of the SPI driver with its FlashPart record.
#pragma once

#include "flash/FlashPart.h"
#include "flash/spi/SpiRegisters.h"
#include "platform/Platform.h"
#include "uefi/Uefi.h"

// The window's physical base: an address of the window's current mapping is moved back to it
// before translation once the driver runs in virtual mode.
#define FLASH_WINDOW_PHYSICAL_BASE 0xFFA00000ULL

extern "C" {

// Command description of an SPI part family. Only the erase opcode (entry 2), the
// write-status-enable opcode (entry 6) and the two sizes are read; the rest is carried.
struct SpiCommandEntry {
  UINT8 Opcode;
  UINT8 Type;
};

enum SpiCommandIndex : UINT32 {
  SpiCommandProgram = 0,
  SpiCommandRead = 1,
  SpiCommandErase = 2,
  SpiCommandReadStatus = 3,
  SpiCommandReadId = 4,
  SpiCommandWriteStatus = 5,
  SpiCommandWriteStatusEnable = 6,
  SpiCommandWriteEnable = 7,
  SpiCommandCount = 8,
};

struct SpiCommandTemplate {
  SpiCommandEntry Commands[SpiCommandCount];
  UINT32 ProgramPageSize;  // 1: byte programming, 256: page programming
  UINT32 SectorSize;       // erase unit in bytes
};
static_assert(sizeof(SpiCommandTemplate) == 24, "command template layout");

// SPI module state.
extern UINT64 SpiRegisterBase;  // the register block's address, converted in virtual mode
extern UINT32 SpiFlashSize;     // device size in bytes, 6 MiB until identification
extern UINT32 SpiJedecId;       // manufacturer bits 0-7, type 8-15, capacity 16-23
extern SpiCommandTemplate ActiveSpiTemplate;
extern UINT8 InVirtualMode;
extern UINT64 CachedBiosLimit;  // linear address of the BIOS region's last byte; 0: not computed
extern UINT64 CachedFlashEnd;   // highest linear address a translation accepts
extern FlashPart SpiFlashPart;

void SpiWaitCycle(BOOLEAN WaitHardware, BOOLEAN WaitSoftware);
void SpiWaitReady();
EFI_STATUS SpiGetRegion(UINT32 Index, UINT64 *Base, UINT64 *Limit);
EFI_STATUS SpiTranslateAddress(UINT64 Address, UINT32 *Linear);
EFI_STATUS SpiReadDescriptor(UINT32 Offset, UINT32 Length, UINT8 *Buffer);
VOID SpiEnableDeviceWrites();
VOID SpiDisableDeviceWrites();
EFI_STATUS SpiConvertPointers(EFI_RUNTIME_SERVICES *RuntimeServices);

}  // extern "C"

// Register access at the block's current address, exactly one access of the named width.
inline UINT8 SpiRead8(UINT32 Offset) { return MmioRead8(SpiRegisterBase + Offset); }
inline UINT32 SpiRead32(UINT32 Offset) { return MmioRead32(SpiRegisterBase + Offset); }
inline void SpiWrite8(UINT32 Offset, UINT8 Value) { MmioWrite8(SpiRegisterBase + Offset, Value); }
inline void SpiWrite16(UINT32 Offset, UINT16 Value) { MmioWrite16(SpiRegisterBase + Offset, Value); }
inline void SpiWrite32(UINT32 Offset, UINT32 Value) { MmioWrite32(SpiRegisterBase + Offset, Value); }

// The descriptor check: index 0 selects the signature word, which reads the signature when the
// controller found a valid descriptor.
BOOLEAN SpiDescriptorValid();

// Waits as SpiWaitReady does, for up to Rounds times its bound, and says whether the part was
// seen ready. For erases of large sectors, which outlast one bound.
BOOLEAN SpiWaitReadyRounds(UINT32 Rounds);
