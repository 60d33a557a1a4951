#include "flash/parallel/IntelStyle.h"

#include "common/Memory.h"
#include "common/PartName.h"
#include "flash/PlatformAccess.h"
#include "flash/parallel/ParallelCommands.h"
#include "flash/parallel/SectorKeep.h"
#include "platform/Platform.h"

extern "C" {

FlashPart IntelStyleFlashPart = {
    MappedReadBytes,
    IntelStyleEraseBlock,
    IntelStyleProgramBytes,
    MappedCheckBlank,
    MappedCheckWritten,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    NoOpSlot,
    1,
    0,
    nullptr,
};

}  // extern "C"

namespace {

// The real parts report Intel's manufacturer code 0x89 (and so does QEMU's flash emulated as a
// P30); 0x88 is accepted as well, as earlier firmware compared with it.
constexpr UINT8 P30Manufacturers[] = {0x89, 0x88};
constexpr UINT8 P30DeviceFirst = 0x17;
constexpr UINT8 P30DeviceLast = 0x1C;
constexpr CHAR8 P30Name[] = "Numonyx 28F640/128/256P30B/T";

// One erase call works on four steps 32 KiB apart; each block-erase command clears the whole
// erase block that holds its address: a 128 KiB main block, or a 32 KiB parameter block (those
// sit at the top or bottom inside an aligned 128 KiB unit).
constexpr UINT32 EraseStep = 0x8000;
constexpr UINT32 EraseSteps = 4;
constexpr UINT32 MainBlock = 0x20000;
// The window ends at 4 GiB: nothing above it is flash.
constexpr UINT64 WindowEnd = 0x100000000ULL;

void Command(UINT64 Address, UINT8 Data) {
  MmioWrite8(Address, Data);
  MicroDelay(PARALLEL_COMMAND_DELAY_US);
}

// Back to read array with a clean status, after every operation and before the next.
void ReadArrayClearStatus(UINT64 Address) {
  Command(Address, INTEL_CMD_READ_ARRAY);
  Command(Address, INTEL_CMD_CLEAR_STATUS);
}

void EraseSteps4(UINT64 Address) {
  for (UINT32 Step = 0; Step < EraseSteps; ++Step) {
    UINT64 At = Address + static_cast<UINT64>(Step) * EraseStep;
    // A step above 4 GiB would write commands to whatever is decoded there, not the part.
    if (At >= WindowEnd) {
      break;
    }
    ReadArrayClearStatus(At);
    for (UINT32 Attempt = 0; Attempt < PARALLEL_ATTEMPTS; ++Attempt) {
      Command(At, INTEL_CMD_BLOCK_ERASE);
      Command(At, INTEL_CMD_ERASE_CONFIRM);
      EFI_STATUS Status = StatusRegisterWait(At);
      ReadArrayClearStatus(At);
      // Each step is judged by its first byte only.
      if (Status == EFI_SUCCESS && MmioRead8(At) == 0xFF) {
        break;
      }
    }
  }
}

}  // namespace

extern "C" {

BOOLEAN IdentifyP30(UINT64 Address, FlashPart **Out) {
  MmioWrite8(Address, INTEL_CMD_READ_IDENTIFIER);
  UINT8 Manufacturer = MmioRead8(Address);
  UINT8 Device = MmioRead8(Address + 2);
  MmioWrite8(Address, INTEL_CMD_READ_ARRAY);

  BOOLEAN Known = FALSE;
  for (UINT8 Code : P30Manufacturers) {
    Known = Known || Manufacturer == Code;
  }
  if (!Known || Device < P30DeviceFirst || Device > P30DeviceLast) {
    return FALSE;
  }
  (void)CopyBytes(PartNameBuffer, P30Name, sizeof(P30Name) - 1);
  IntelStyleFlashPart.PartName = PartNameBuffer;
  *Out = &IntelStyleFlashPart;
  return TRUE;
}

EFI_STATUS StatusRegisterWait(UINT64 Address) {
  for (UINT32 Poll = 0; Poll < STATUS_REGISTER_POLLS; ++Poll) {
    Command(Address, INTEL_CMD_READ_STATUS);
    UINT8 Status = MmioRead8(Address);
    if ((Status & INTEL_STATUS_READY) != 0) {
      return (Status & INTEL_STATUS_ERRORS) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

// The four steps reach 128 KiB from the block upwards, into the next main block when the block
// does not start its own, and clear whole erase blocks. Every aligned 128 KiB unit they touch
// is saved to pool memory first, and every 4 KiB block of it but the requested one is
// programmed back afterwards. Nothing is erased when the rest holds data that cannot be saved.
EFI_STATUS IntelStyleEraseBlock(UINT64 Address) {
  UINT64 First = Address & ~static_cast<UINT64>(MainBlock - 1);
  UINT64 Last = Address + static_cast<UINT64>(EraseSteps - 1) * EraseStep;
  UINT64 End = (Last & ~static_cast<UINT64>(MainBlock - 1)) + MainBlock;
  if (End > WindowEnd) {
    End = WindowEnd;
  }
  return EraseKeepingRest(Address, First, static_cast<UINT32>(End - First), EraseSteps4, IntelStyleProgramBytes);
}

EFI_STATUS IntelStyleProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length) {
  // Nothing asked: handling a byte would wrap *Length around.
  if (*Length == 0) {
    return EFI_SUCCESS;
  }
  UINT64 Target = Address & ~1ULL;
  if (MmioRead8(Address) == Buffer[0]) {
    *Length -= 1;
    return EFI_SUCCESS;
  }
  // The part programs 16-bit words: the byte not asked for keeps what the flash holds.
  BOOLEAN Pair = FALSE;
  UINT16 Value = 0;
  if ((Address & 1) != 0) {
    Value = static_cast<UINT16>(Buffer[0] << 8 | MmioRead8(Address - 1));
  } else if (*Length > 1) {
    Value = static_cast<UINT16>(Buffer[1] << 8 | Buffer[0]);
    Pair = TRUE;
  } else {
    Value = static_cast<UINT16>(MmioRead8(Address + 1) << 8 | Buffer[0]);
  }

  ReadArrayClearStatus(Target);
  for (UINT32 Attempt = 0; Attempt < PARALLEL_ATTEMPTS; ++Attempt) {
    MmioWrite16(Target, INTEL_CMD_WORD_PROGRAM);
    MicroDelay(PARALLEL_COMMAND_DELAY_US);
    MmioWrite16(Target, Value);
    MicroDelay(PARALLEL_COMMAND_DELAY_US);
    EFI_STATUS Status = StatusRegisterWait(Target);
    ReadArrayClearStatus(Target);
    if (Status == EFI_SUCCESS && MmioRead16(Target) == Value) {
      break;
    }
    if (Status == EFI_TIMEOUT) {
      // Never ready: the part takes no more programs, and a wait per word left of the request
      // would hold the boot for hours. The rest of the request is given up; the caller's
      // comparison reports the failure.
      *Length = 0;
      return EFI_DEVICE_ERROR;
    }
  }
  *Length -= Pair ? 2 : 1;
  return EFI_SUCCESS;
}

}  // extern "C"
