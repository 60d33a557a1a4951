// Simulator backend of the hardware door: every access is handed, with its width, to the
// board that loaded this copy of the image. Freestanding like the driver it is linked into.
#include "door/SimDoorAbi.h"
#include "platform/Platform.h"

extern "C" {

__attribute__((visibility("default"))) SimDoorOps SimDoor;

UINT8 MmioRead8(UINT64 Address) { return static_cast<UINT8>(SimDoor.MemRead(SimDoor.Board, Address, 1)); }
UINT16 MmioRead16(UINT64 Address) { return static_cast<UINT16>(SimDoor.MemRead(SimDoor.Board, Address, 2)); }
UINT32 MmioRead32(UINT64 Address) { return static_cast<UINT32>(SimDoor.MemRead(SimDoor.Board, Address, 4)); }
void MmioWrite8(UINT64 Address, UINT8 Value) { SimDoor.MemWrite(SimDoor.Board, Address, 1, Value); }
void MmioWrite16(UINT64 Address, UINT16 Value) { SimDoor.MemWrite(SimDoor.Board, Address, 2, Value); }
void MmioWrite32(UINT64 Address, UINT32 Value) { SimDoor.MemWrite(SimDoor.Board, Address, 4, Value); }

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(SimDoor.IoRead(SimDoor.Board, Port, 1)); }
UINT32 IoRead32(UINT16 Port) { return SimDoor.IoRead(SimDoor.Board, Port, 4); }
void IoWrite8(UINT16 Port, UINT8 Value) { SimDoor.IoWrite(SimDoor.Board, Port, 1, Value); }
void IoWrite32(UINT16 Port, UINT32 Value) { SimDoor.IoWrite(SimDoor.Board, Port, 4, Value); }

UINT64 ReadMsr(UINT32 Index) { return SimDoor.ReadMsr(SimDoor.Board, Index); }
UINT64 ReadCpuFlags() { return SimDoor.ReadFlags(SimDoor.Board); }
void DisableInterrupts() { SimDoor.SetInterruptFlag(SimDoor.Board, false); }
void EnableInterrupts() { SimDoor.SetInterruptFlag(SimDoor.Board, true); }

}  // extern "C"
