#include "flash/spi/SpiController.h"

#include "flash/spi/SpiOperations.h"

extern "C" {

UINT64 SpiRegisterBase = SPI_REGISTER_BASE_PHYSICAL;
UINT32 SpiFlashSize = 0x600000;
UINT32 SpiJedecId;
SpiCommandTemplate ActiveSpiTemplate;
UINT8 InVirtualMode;
UINT64 CachedBiosLimit;
UINT64 CachedFlashEnd;

FlashPart SpiFlashPart = {
    SpiReadBytes,
    SpiEraseBlock,
    SpiProgramBytes,
    SpiCheckBlank,
    SpiCheckWritten,
    SpiUnprotectBlock,
    NoOpSlot,
    SpiEnableDeviceWrites,
    SpiDisableDeviceWrites,
    SpiConvertPointers,
    1,
    0x1000,
    nullptr,
};

// A sequencer that did not finish one cycle within the whole bound is taken as hung: its later
// waits read the status once instead of running the bound again, so a dead controller costs
// one bound per driver life instead of one per cycle (a rewrite issues thousands). The first
// wait that sees a cycle finish takes the mark away again.
static UINT8 HardwareSequencerHung;
static UINT8 SoftwareSequencerHung;
// Whether the last hardware wait saw its cycle finish.
static BOOLEAN HardwareCycleFinished;

// Polls Status until one of Done is set or InProgress is clear, then clears the sticky bits
// whether or not the wait ran out. Returns whether it stopped early.
static BOOLEAN WaitSequencer(UINT32 Status, UINT8 Done, UINT8 InProgress, UINT8 Clear, UINT8 *Hung) {
  UINT32 Polls = *Hung != 0 ? 1 : SPI_CYCLE_WAIT_POLLS;
  BOOLEAN Finished = FALSE;
  for (UINT32 Poll = 0; Poll < Polls; ++Poll) {
    UINT8 Value = SpiRead8(Status);
    if ((Value & Done) != 0 || (Value & InProgress) == 0) {
      Finished = TRUE;
      break;
    }
  }
  SpiWrite8(Status, Clear);
  *Hung = Finished ? 0 : 1;
  return Finished;
}

void SpiWaitCycle(BOOLEAN WaitHardware, BOOLEAN WaitSoftware) {
  if (WaitHardware) {
    HardwareCycleFinished = WaitSequencer(SPI_HW_SEQ_STATUS, SPI_HW_SEQ_STATUS_DONE, SPI_HW_SEQ_STATUS_IN_PROGRESS,
                                          SPI_HW_SEQ_STATUS_CLEAR, &HardwareSequencerHung);
  }
  if (WaitSoftware) {
    (void)WaitSequencer(SPI_SW_SEQ_STATUS, SPI_SW_SEQ_STATUS_DONE, SPI_SW_SEQ_STATUS_IN_PROGRESS,
                        SPI_SW_SEQ_STATUS_CLEAR, &SoftwareSequencerHung);
  }
}

// One bound of status-register reads. FlashAddress is left as it is: the read-status cycle
// has no address. A status read whose cycle did not finish gave no status to look at, and a
// controller that cannot finish one will not finish the next: the wait ends there.
static BOOLEAN WaitPartReady() {
  for (UINT32 Attempt = 0; Attempt < SPI_READY_WAIT_POLLS; ++Attempt) {
    SpiWrite16(SPI_HW_SEQ_CONTROL, SPI_CYCLE_READ_STATUS);
    SpiWaitCycle(TRUE, FALSE);
    UINT8 Status = SpiRead8(SPI_FLASH_DATA);
    if (!HardwareCycleFinished) {
      return FALSE;
    }
    if ((Status & SPI_STATUS_BUSY) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

void SpiWaitReady() { (void)WaitPartReady(); }

}  // extern "C"

BOOLEAN SpiWaitReadyRounds(UINT32 Rounds) {
  for (UINT32 Round = 0; Round < Rounds; ++Round) {
    if (WaitPartReady()) {
      return TRUE;
    }
    if (!HardwareCycleFinished) {
      return FALSE;
    }
  }
  return FALSE;
}

extern "C" {

static const UINT32 RegionRegisters[SPI_REGION_COUNT] = {
    SPI_REGION_BIOS, SPI_REGION_1, SPI_REGION_2, SPI_REGION_DESCRIPTOR, SPI_REGION_4,
};

EFI_STATUS SpiGetRegion(UINT32 Index, UINT64 *Base, UINT64 *Limit) {
  if (Index >= SPI_REGION_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Value = SpiRead32(RegionRegisters[Index]);
  if (Value == SPI_REGION_NOT_IN_USE) {
    return EFI_UNSUPPORTED;
  }
  if (Base != nullptr) {
    *Base = static_cast<UINT64>(Value & 0xFFFF) << SPI_REGION_UNIT_SHIFT;
  }
  if (Limit != nullptr) {
    *Limit = (static_cast<UINT64>(Value >> 16) << SPI_REGION_UNIT_SHIFT) | 0xFFF;
  }
  return EFI_SUCCESS;
}

}  // extern "C"

BOOLEAN SpiDescriptorValid() {
  SpiWrite32(SPI_DESCRIPTOR_INDEX, 0);
  return SpiRead32(SPI_DESCRIPTOR_DATA) == SPI_FLASH_DESCRIPTOR_SIGNATURE;
}

extern "C" {

// The BIOS region's last byte appears at 4 GiB - 1; the accepted range runs up to the highest
// limit of any region in use. Without a descriptor (or without a BIOS region) the whole device
// is the BIOS region. Computed once: a later change of SpiFlashSize does not reach it.
static void ComputeTranslation() {
  UINT64 BiosLimit = 0;
  if (SpiDescriptorValid() && SpiGetRegion(SPI_REGION_INDEX_BIOS, nullptr, &BiosLimit) == EFI_SUCCESS) {
    UINT64 End = 0;
    for (UINT32 Index = 0; Index < SPI_REGION_COUNT; ++Index) {
      UINT64 Limit = 0;
      if (SpiDescriptorValid() && SpiGetRegion(Index, nullptr, &Limit) == EFI_SUCCESS && Limit > End) {
        End = Limit;
      }
    }
    CachedBiosLimit = BiosLimit;
    CachedFlashEnd = End;
    return;
  }
  CachedBiosLimit = static_cast<UINT64>(SpiFlashSize) - 1;
  CachedFlashEnd = static_cast<UINT64>(SpiFlashSize) - 1;
}

EFI_STATUS SpiTranslateAddress(UINT64 Address, UINT32 *Linear) {
  if (CachedBiosLimit == 0) {
    ComputeTranslation();
  }
  if (InVirtualMode != 0) {
    Address += FLASH_WINDOW_PHYSICAL_BASE - FLASH_WINDOW_BASE;
  }
  // Wrapping on purpose: the window ends at 4 GiB, so the low 32 bits of the sum are the
  // offset in the device. Only the start is bounded; a transfer relies on the part's limits.
  UINT32 Translated = static_cast<UINT32>(Address + CachedBiosLimit + 1);
  if (Translated > static_cast<UINT32>(CachedFlashEnd)) {
    return EFI_INVALID_PARAMETER;
  }
  *Linear = Translated;
  return EFI_SUCCESS;
}

EFI_STATUS SpiReadDescriptor(UINT32 Offset, UINT32 Length, UINT8 *Buffer) {
  if (!SpiDescriptorValid()) {
    return EFI_UNSUPPORTED;
  }
  UINT64 Base = 0;
  UINT64 Limit = 0;
  EFI_STATUS Status = SpiGetRegion(SPI_REGION_INDEX_DESCRIPTOR, &Base, &Limit);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Base + Offset + Length > Limit + 1) {
    return EFI_INVALID_PARAMETER;
  }
  if (!SpiDescriptorValid()) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 BiosLimit = 0;
  if (SpiGetRegion(SPI_REGION_INDEX_BIOS, nullptr, &BiosLimit) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  // The flash address at which linear Base + Offset lies: below the BIOS region, which the
  // translation maps back into the lower regions. Wrapping to 32 bits on purpose.
  UINT64 Start = static_cast<UINT32>(Base + Offset - BiosLimit - 1);

  UINT32 Remaining = Length;
  UINT32 Done = 0;
  while (Done < Length) {
    UINT32 Before = Remaining;
    SpiReadBytes(Start + Done, Buffer + Done, &Remaining);
    // An address that does not translate reads nothing; the same chunk would be asked again
    // forever.
    if (Remaining >= Before) {
      return EFI_INVALID_PARAMETER;
    }
    Done = Length - Remaining;
  }
  return EFI_SUCCESS;
}

// The controller needs no device-wide enable: the BIOS control register opens the window, and
// every write or erase cycle sends the part's write enable itself.
VOID SpiEnableDeviceWrites() {}

VOID SpiDisableDeviceWrites() {}

EFI_STATUS SpiConvertPointers(EFI_RUNTIME_SERVICES *RuntimeServices) {
  InVirtualMode = 1;
  return RuntimeServices->ConvertPointer(0, reinterpret_cast<VOID **>(&SpiRegisterBase));
}

}  // extern "C"
