// The binding between the simulator's backend of the hardware door (compiled into the
// driver's host image) and the board that loaded that image. The board finds the image's
// SimDoor record by name after loading it and fills it in before calling the entry point;
// each load of the image has its own record, so each boot reaches its own board.
#pragma once

#include <stdint.h>

struct SimDoorOps {
  void *Board;
  uint64_t (*MemRead)(void *Board, uint64_t Address, unsigned Width);
  void (*MemWrite)(void *Board, uint64_t Address, unsigned Width, uint64_t Value);
  uint32_t (*IoRead)(void *Board, uint16_t Port, unsigned Width);
  void (*IoWrite)(void *Board, uint16_t Port, unsigned Width, uint32_t Value);
  uint64_t (*ReadMsr)(void *Board, uint32_t Index);
  uint64_t (*ReadFlags)(void *Board);
  void (*SetInterruptFlag)(void *Board, bool Enabled);
};

#define SIM_DOOR_SYMBOL "SimDoor"
