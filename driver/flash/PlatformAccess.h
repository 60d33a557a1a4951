// Platform primitives the flash code cannot take from firmware services, because it must also
// run where they are gone: byte access to PCI configuration space through the legacy
// mechanism (ports 0xCF8/0xCFC) and a microsecond busy-wait on the ACPI PM timer.
#pragma once

#include "uefi/UefiBaseType.h"

// One byte of PCI configuration space: bus in bits 20-27, device 15-19, function 12-14,
// register 0-11.
typedef UINT64 PciConfigAddress;

constexpr PciConfigAddress MakePciConfigAddress(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register) {
  return Bus << 20 | Device << 15 | Function << 12 | Register;
}

// The SPI controller's BIOS control register (bus 0, device 31, function 5): bit 0 BIOS write
// enable, bit 1 BIOS lock enable. The write window also sets bit 0 of the byte above it.
#define BIOS_CONTROL_ADDRESS 0xFD0DCULL
#define BIOS_CONTROL_HIGH_ADDRESS 0xFD0DDULL
#define BIOS_CONTROL_WRITE_ENABLE 0x01U
#define BIOS_CONTROL_LOCK_ENABLE 0x02U
static_assert(MakePciConfigAddress(0, 31, 5, 0xDC) == BIOS_CONTROL_ADDRESS);

// Configuration mechanism 1.
#define PCI_CONFIG_ADDRESS_PORT 0xCF8U
#define PCI_CONFIG_DATA_PORT 0xCFCU
#define PCI_CONFIG_ENABLE 0x80000000U

// ACPI PM timer: 24 bits used, counting at 3.579545 MHz, 358 ticks per 100 microseconds.
#define PM_TIMER_PORT 0x1808U
#define PM_TIMER_MASK 0xFFFFFFU
#define PM_TIMER_TICKS_PER_100_US 358U
// Reads of an unchanged counter after which a delay gives up: a running counter moves every
// 0.28 us, far sooner than this many port reads take.
#define PM_TIMER_STALLED_READS 65536U

extern "C" {

UINT8 PciConfigRead8(PciConfigAddress Address);
UINT8 PciConfigOr8(PciConfigAddress Address, UINT8 Value);
UINT8 PciConfigAnd8(PciConfigAddress Address, UINT8 Mask);
void MicroDelay(UINT64 Microseconds);

// 1 once a delay found the PM timer standing still for PM_TIMER_STALLED_READS reads; later
// delays then count port reads instead of waiting out that bound again.
extern UINT8 PmTimerStalled;

}  // extern "C"
