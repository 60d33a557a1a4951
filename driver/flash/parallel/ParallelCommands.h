// Command words and bounds of the parallel NOR parts in the flash window, as their command
// sets define them. AMD command set: two unlock cycles, then a command, all relative to a base
// address; Intel command set: one command write at the address being worked on.
#pragma once

#include "uefi/UefiBaseType.h"

// AMD command set. The unlock addresses are word 0x555/0x2AA: byte offsets 0xAAA and 0x554 with
// 16-bit cycles, 0xAAA and 0x555 with byte cycles.
#define AMD_UNLOCK1_OFFSET 0xAAAU
#define AMD_UNLOCK2_OFFSET_WORD 0x554U
#define AMD_UNLOCK2_OFFSET_BYTE 0x555U
#define AMD_UNLOCK1_DATA 0xAAU
#define AMD_UNLOCK2_DATA 0x55U
#define AMD_CMD_AUTOSELECT 0x90U
#define AMD_CMD_ERASE_SETUP 0x80U
#define AMD_CMD_SECTOR_ERASE 0x30U
#define AMD_CMD_PROGRAM 0xA0U
#define AMD_CMD_RESET 0xF0U

// Status bits while an embedded operation runs: DQ7 is the complement of the bit being
// programmed (0 during erase), DQ6 toggles on every read, DQ5 reports an exceeded time limit,
// DQ2 toggles on reads inside an erasing sector.
#define AMD_STATUS_DQ7 0x80U
#define AMD_STATUS_DQ6 0x40U
#define AMD_STATUS_DQ5 0x20U
#define AMD_STATUS_DQ2 0x04U

#define DATA_POLL_PASSES 0x30000U
#define TOGGLE_WAIT_PASSES 0x3000000U

// Intel command set.
#define INTEL_CMD_READ_IDENTIFIER 0x90U
#define INTEL_CMD_READ_ARRAY 0xFFU
#define INTEL_CMD_CLEAR_STATUS 0x50U
#define INTEL_CMD_READ_STATUS 0x70U
#define INTEL_CMD_BLOCK_ERASE 0x20U
#define INTEL_CMD_ERASE_CONFIRM 0xD0U
#define INTEL_CMD_WORD_PROGRAM 0x0040U

// Status register: bit 7 ready; bits 5, 4, 3 erase, program and supply-voltage errors.
#define INTEL_STATUS_READY 0x80U
#define INTEL_STATUS_ERRORS 0x38U

#define STATUS_REGISTER_POLLS 0x30000U

// Erase and program are tried this many times before the caller's check decides.
#define PARALLEL_ATTEMPTS 3U
// The settle time between a command and what depends on it.
#define PARALLEL_COMMAND_DELAY_US 10U
