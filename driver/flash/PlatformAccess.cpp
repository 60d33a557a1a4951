#include "flash/PlatformAccess.h"

#include "platform/Platform.h"

extern "C" {

enum class ConfigAccess { Read, Or, And };

// The address word drops bits 8-11 of the register, so only registers 0x00-0xFF are reachable.
static UINT32 ConfigAddressWord(PciConfigAddress Address) {
  return static_cast<UINT32>(((Address >> 4) & 0xFFFF00) | (Address & 0xFC) | PCI_CONFIG_ENABLE);
}

// Interrupts stay off from before port 0xCF8 is read until the saved word is back, so neither
// a handler using the mechanism nor a caller between its own address write and data access
// finds the address changed. The interrupt flag is put back as it was found.
static UINT8 ConfigByte(PciConfigAddress Address, ConfigAccess Access, UINT8 Operand) {
  UINT64 Flags = ReadCpuFlags();
  DisableInterrupts();
  UINT32 Saved = IoRead32(PCI_CONFIG_ADDRESS_PORT);
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, ConfigAddressWord(Address));

  UINT16 DataPort = static_cast<UINT16>(PCI_CONFIG_DATA_PORT + (Address & 3));
  UINT8 Result = IoRead8(DataPort);
  if (Access == ConfigAccess::Or) {
    Result = static_cast<UINT8>(Result | Operand);
    IoWrite8(DataPort, Result);
  } else if (Access == ConfigAccess::And) {
    Result = static_cast<UINT8>(Result & Operand);
    IoWrite8(DataPort, Result);
  }

  IoWrite32(PCI_CONFIG_ADDRESS_PORT, Saved);
  if ((Flags & PROCESSOR_FLAG_IF) != 0) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
  return Result;
}

UINT8 PciConfigRead8(PciConfigAddress Address) { return ConfigByte(Address, ConfigAccess::Read, 0); }

UINT8 PciConfigOr8(PciConfigAddress Address, UINT8 Value) { return ConfigByte(Address, ConfigAccess::Or, Value); }

UINT8 PciConfigAnd8(PciConfigAddress Address, UINT8 Mask) { return ConfigByte(Address, ConfigAccess::And, Mask); }

// Waiting out the bound again on every later delay would make a flash rewrite of thousands of
// delays (two per word on an Intel-style part) hold the boot for minutes.
UINT8 PmTimerStalled;

void MicroDelay(UINT64 Microseconds) {
  if (PmTimerStalled != 0) {
    // Without a timer, the port reads themselves keep the time: each takes about a microsecond
    // on the bus, so the delay still lasts about as long as asked.
    for (UINT64 Read = 0; Read <= Microseconds; ++Read) {
      (void)IoRead32(PM_TIMER_PORT);
    }
    return;
  }
  UINT64 Start = IoRead32(PM_TIMER_PORT) & PM_TIMER_MASK;
  // 64-bit arithmetic throughout; the extra tick makes every delay, MicroDelay(0) included,
  // last until the counter has moved at least once.
  UINT64 Ticks = Microseconds * PM_TIMER_TICKS_PER_100_US / 100;
  UINT64 Target = Start + Ticks + 1;
  UINT64 Wraps = Target >> 24;  // times the counter must pass 0xFFFFFF
  Target &= PM_TIMER_MASK;

  UINT64 Previous = Start;
  UINT64 Current = Start;
  // A counter that never moves (a platform whose power-management block is not at this port reads
  // a constant there) would hold the wait, and the boot, forever: after that many unchanged reads
  // the delay ends.
  UINT32 Unchanged = 0;
  while (Wraps != 0 || Target > Current) {
    Current = IoRead32(PM_TIMER_PORT) & PM_TIMER_MASK;
    if (Current == Previous) {
      if (++Unchanged >= PM_TIMER_STALLED_READS) {
        PmTimerStalled = 1;
        break;
      }
    } else {
      Unchanged = 0;
    }
    if (Current < Previous) {
      // A wrap with none outstanding means the counter ran past the target and round.
      if (Wraps == 0) {
        break;
      }
      --Wraps;
    }
    Previous = Current;
  }
}

}  // extern "C"
