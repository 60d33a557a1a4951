// The PCH SPI controller's register block as the driver uses it: offsets from the block's
// base, the bits it polls and the hardware-sequencing cycle words it writes. Datasheet names
// are given beside the driver's names. The driver never sends an SPI opcode itself: it loads a
// linear flash address, writes a cycle word and the controller sends the commands.
#pragma once

#include "uefi/UefiBaseType.h"

// Physical base of the register block; the driver keeps its (possibly converted) address in
// SpiRegisterBase.
#define SPI_REGISTER_BASE_PHYSICAL 0xFE010000ULL

// HSFS: hardware-sequencing status, read and written 8 bits wide.
#define SPI_HW_SEQ_STATUS 0x04U
#define SPI_HW_SEQ_STATUS_DONE 0x01U         // FDONE
#define SPI_HW_SEQ_STATUS_IN_PROGRESS 0x20U  // SCIP
#define SPI_HW_SEQ_STATUS_CLEAR 0x07U        // FDONE, FCERR, AEL: write 1 to clear
// HSFC: a 16-bit write of a cycle word starts the cycle.
#define SPI_HW_SEQ_CONTROL 0x06U
// FADDR: linear address of the next cycle, 32 bits.
#define SPI_FLASH_ADDRESS 0x08U
// FDATA0..15: the 64 data bytes of a cycle, byte i at offset 0x10 + i; read 32 bits wide at
// the first word for the JEDEC id.
#define SPI_FLASH_DATA 0x10U
#define SPI_FLASH_DATA_BYTES 64U
// FREG0..4. Region index as SpiGetRegion takes it: 0 BIOS, 1, 2, 3 descriptor, 4.
#define SPI_REGION_DESCRIPTOR 0x54U  // index 3 (FREG0)
#define SPI_REGION_BIOS 0x58U        // index 0 (FREG1)
#define SPI_REGION_1 0x5CU           // index 1 (FREG2)
#define SPI_REGION_2 0x60U           // index 2 (FREG3)
#define SPI_REGION_4 0x64U           // index 4 (FREG4)
#define SPI_REGION_COUNT 5U
#define SPI_REGION_INDEX_BIOS 0U
#define SPI_REGION_INDEX_DESCRIPTOR 3U
#define SPI_REGION_NOT_IN_USE 0x00007FFFU
#define SPI_REGION_UNIT_SHIFT 12U  // base and limit count 4 KiB units
// SSFS: software-sequencing status, 8 bits wide. The driver only waits for it to be idle.
#define SPI_SW_SEQ_STATUS 0xA0U
#define SPI_SW_SEQ_STATUS_IN_PROGRESS 0x01U  // SCIP
#define SPI_SW_SEQ_STATUS_DONE 0x04U         // CDS
#define SPI_SW_SEQ_STATUS_CLEAR 0x1CU        // CDS, FCERR, AEL: write 1 to clear
// FDOC / FDOD: descriptor index and data; index 0 selects the signature word.
#define SPI_DESCRIPTOR_INDEX 0xB4U
#define SPI_DESCRIPTOR_DATA 0xB8U
#define SPI_FLASH_DESCRIPTOR_SIGNATURE 0x0FF0A55AU
// VSCC0 / VSCC1: component capabilities, always written with the same value.
#define SPI_COMPONENT_CAPABILITY0 0xC4U
#define SPI_COMPONENT_CAPABILITY1 0xC8U
// PTINX / PTDATA: the part's parameter table as the controller reads it.
#define SPI_PARAMETER_TABLE_INDEX 0xCCU
#define SPI_PARAMETER_TABLE_DATA 0xD0U

// Cycle words: bit 0 go, bits 1-4 cycle type, bits 8-13 data bytes - 1.
#define SPI_CYCLE_GO 0x0001U
#define SPI_CYCLE_BYTES_SHIFT 8U
#define SPI_CYCLE_READ 0x0001U           // type 0, with the byte count
#define SPI_CYCLE_WRITE 0x0005U          // type 2, with the byte count
#define SPI_CYCLE_ERASE_4K 0x0007U       // type 3: the VSCC erase opcode at the address
#define SPI_CYCLE_ERASE_64K 0x0009U      // type 4: the 64 KiB erase at the address
#define SPI_CYCLE_READ_SFDP_64 0x3F0BU   // type 5, 64 bytes
#define SPI_CYCLE_READ_JEDEC_ID 0x020DU  // type 6, 3 bytes
#define SPI_CYCLE_WRITE_STATUS 0x000FU   // type 7, FDATA byte 0
#define SPI_CYCLE_READ_STATUS 0x0011U    // type 8, into FDATA byte 0

constexpr UINT16 SpiDataCycle(UINT16 Type, UINT32 Bytes) {
  return static_cast<UINT16>(((Bytes - 1) << SPI_CYCLE_BYTES_SHIFT) | Type);
}
static_assert(SpiDataCycle(SPI_CYCLE_READ_SFDP_64 & 0xFFU, 64) == SPI_CYCLE_READ_SFDP_64);

// Bounds of the waits: status reads per sequencer, and status-register reads of the part.
#define SPI_CYCLE_WAIT_POLLS 0x4000000U
#define SPI_READY_WAIT_POLLS 65535U

// The part's status register: bit 0 busy (WIP).
#define SPI_STATUS_BUSY 0x01U

// The top-swap state: bit 0 of this chipset register, read 32 bits wide.
#define TOP_SWAP_REGISTER 0xFDC33414ULL
#define TOP_SWAP_ENABLED 0x01U
