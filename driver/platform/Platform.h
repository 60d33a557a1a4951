// The one door to hardware. Every flash, register, port and MSR access of the driver goes
// through these functions: each is exactly one access of exactly the stated width, never
// merged, split, repeated or dropped. Two backends exist, chosen at link time: x64/ for the
// real image and the simulator's, which hands each access to the simulated board.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {

UINT8 MmioRead8(UINT64 Address);
UINT16 MmioRead16(UINT64 Address);
UINT32 MmioRead32(UINT64 Address);
void MmioWrite8(UINT64 Address, UINT8 Value);
void MmioWrite16(UINT64 Address, UINT16 Value);
void MmioWrite32(UINT64 Address, UINT32 Value);

UINT8 IoRead8(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
void IoWrite8(UINT16 Port, UINT8 Value);
void IoWrite32(UINT16 Port, UINT32 Value);

// The high 32 bits of the register in bits 32-63, the low 32 bits in bits 0-31.
UINT64 ReadMsr(UINT32 Index);

// RFLAGS as the processor holds it; bit 9 is the interrupt flag.
UINT64 ReadCpuFlags();
void DisableInterrupts();
void EnableInterrupts();

}  // extern "C"

#define PROCESSOR_FLAG_IF 0x200ULL
