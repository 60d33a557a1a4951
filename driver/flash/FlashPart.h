// The flash part interface: one record of operation slots per supported part family, the
// selected record, and the on-demand selection that walks the build's list of identifiers.
// Every caller reaches a part only through CurrentFlashPart.
#pragma once

#include "uefi/Uefi.h"

// The memory-mapped flash window runs from here to 4 GiB.
#define FLASH_WINDOW_BASE 0xFFA00000ULL
#define FLASH_BLOCK_SIZE 4096U
// Terminator of a part-id list; as the first entry it accepts every part.
#define FLASH_PART_ID_END 0xFFFFU

extern "C" {

// Slots whose result no caller examines return nothing, except where a part family has a
// status of its own to hand back (erase, program, pointer conversion).
typedef VOID (*FlashReadBytesSlot)(UINT64 Address, UINT8 *Buffer, UINT32 *Length);
typedef EFI_STATUS (*FlashEraseBlockSlot)(UINT64 Address);
typedef EFI_STATUS (*FlashProgramBytesSlot)(UINT64 Address, const UINT8 *Buffer, UINT32 *Length);
typedef BOOLEAN (*FlashCheckBlankSlot)(UINT64 Address, UINT8 *ErrorFlag, EFI_STATUS *Status);
typedef BOOLEAN (*FlashCheckWrittenSlot)(UINT64 Address, const UINT8 *Buffer, UINT32 Length, UINT8 *ErrorFlag,
                                         EFI_STATUS *Status);
typedef VOID (*FlashBlockSlot)(UINT64 Address);
typedef VOID (*FlashDeviceSlot)();
typedef EFI_STATUS (*FlashConvertPointersSlot)(EFI_RUNTIME_SERVICES *RuntimeServices);

struct FlashPart {
  FlashReadBytesSlot ReadBytes;
  FlashEraseBlockSlot EraseBlock;
  FlashProgramBytesSlot ProgramBytes;
  FlashCheckBlankSlot CheckBlank;
  FlashCheckWrittenSlot CheckWritten;
  FlashBlockSlot UnprotectBlock;
  FlashBlockSlot ProtectBlock;
  FlashDeviceSlot EnableDeviceWrites;
  FlashDeviceSlot DisableDeviceWrites;
  FlashConvertPointersSlot ConvertPointers;
  UINT32 ProgramPageSize;  // 1 for byte programming, else the page size
  UINT32 SectorSize;       // the erase unit, 0 where EraseBlock does not use it
  const CHAR8 *PartName;   // display name of the part found, or null
};

// Recognises its family's part at Address: on TRUE *Out holds the family's record, brought up
// to date for the part found; on FALSE *Out is untouched.
typedef BOOLEAN (*FlashIdentifier)(UINT64 Address, FlashPart **Out);

extern FlashPart *CurrentFlashPart;
// Low 16 bits of the JEDEC id last read by an SPI identifier; the part-id filter compares it.
extern UINT16 DetectedPartId;

// Build-time configuration: the identifiers in the order they are tried, ending with a null
// entry, and the accepted part ids, ending with FLASH_PART_ID_END.
extern const FlashIdentifier FlashIdentifiers[];
extern const UINT16 AcceptedPartIds[];

void IdentifyFlashPart(UINT64 Address);

// Slots for flash that reads as plain memory through the window.
VOID MappedReadBytes(UINT64 Address, UINT8 *Buffer, UINT32 *Length);
BOOLEAN MappedCheckBlank(UINT64 Address, UINT8 *ErrorFlag, EFI_STATUS *Status);
BOOLEAN MappedCheckWritten(UINT64 Address, const UINT8 *Buffer, UINT32 Length, UINT8 *ErrorFlag,
                           EFI_STATUS *Status);

}  // extern "C"

// The no-operation slot. Records place it in slots of several shapes (a block address, no
// argument, the runtime table), so it is an object that turns into a do-nothing function of
// exactly the slot's type: a call through a record never goes through a mismatched pointer.
// Where the slot has a status to give, that status is EFI_SUCCESS.
struct NoOpSlotFunction {
  template <class Result, class... Arguments>
  using Slot = Result (*)(Arguments...);

  template <class Result, class... Arguments>
  static Result Ignore(Arguments...) {
    return static_cast<Result>(EFI_SUCCESS);
  }

  template <class Result, class... Arguments>
  constexpr operator Slot<Result, Arguments...>() const {
    return &Ignore<Result, Arguments...>;
  }
};

inline constexpr NoOpSlotFunction NoOpSlot{};
