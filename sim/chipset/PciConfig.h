// PCI configuration mechanism 1 of the PCH, with the one function whose content the driver
// needs: the SPI controller (bus 0, device 31, function 5) and its BIOS control register.
//
// - CONFIG_ADDRESS at 0xCF8 is claimed by 32-bit accesses only and reads back as written.
//   Bit 31 enables configuration cycles; bus in bits 23-16, device 15-11, function 10-8,
//   dword register 7-2. Narrower accesses to 0xCF8-0xCFB are ordinary I/O cycles that reach
//   no register here: they read all ones and change nothing (modelling choice).
// - CONFIG_DATA at 0xCFC-0xCFF: byte lane k of the addressed dword at port 0xCFC + k, in 8, 16
//   and 32-bit accesses. With bit 31 clear, or any of the reserved bits 30-24 set (modelling
//   choice), the data port reaches no register and reads all ones. An access that runs past
//   0xCFF is a fault.
// - Only bytes 0xDC and 0xDD of 0:31.5 hold content; every other byte of every function reads
//   all ones and drops writes (no device is present).
// - BIOS control 0xDC: bit 0 BIOSWE (write-protect disable), bit 1 BLE (lock enable), other bits
//   stored as written. BLE, once set, stays set until reset. While BLE is set (after the write),
//   a 0->1 change of BIOSWE raises an SMI on real hardware and the SMM handler decides: the
//   model keeps the change only when the board says SMM allows BIOS writes. Clearing BIOSWE is
//   always kept.
// - 0xDD: a plain byte register.
// - Reset: the address register reads 0, the BIOS control bytes return to the board's initial
//   values.
#pragma once

#include <cstdint>

#include "bus/Device.h"

namespace sim {

class PciConfig : public IoDevice {
 public:
  static constexpr uint16_t AddressPort = 0xCF8;
  static constexpr uint16_t DataPort = 0xCFC;
  static constexpr uint16_t PortCount = 8;

  static constexpr uint32_t AddressEnable = 0x80000000u;
  static constexpr uint32_t AddressReservedMask = 0x7F000000u;
  static constexpr unsigned AddressBusShift = 16;
  static constexpr unsigned AddressDeviceShift = 11;
  static constexpr unsigned AddressFunctionShift = 8;
  static constexpr uint32_t AddressRegisterMask = 0xFC;

  static constexpr uint8_t SpiBus = 0;
  static constexpr uint8_t SpiDevice = 31;
  static constexpr uint8_t SpiFunction = 5;
  static constexpr uint8_t BiosControlOffset = 0xDC;
  static constexpr uint8_t BiosControlHighOffset = 0xDD;
  static constexpr uint8_t BiosWriteEnable = 0x01;  // BIOSWE
  static constexpr uint8_t BiosLockEnable = 0x02;   // BLE

  // The configuration address dword of a byte of configuration space.
  static constexpr uint32_t addressOf(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
    return AddressEnable | uint32_t{bus} << AddressBusShift | uint32_t{device} << AddressDeviceShift |
           uint32_t{function} << AddressFunctionShift | (offset & AddressRegisterMask);
  }

  PciConfig() = default;

  // Board settings: the register values at reset, and whether the SMM handler lets BIOSWE be set
  // while the lock is on.
  void setInitialBiosControl(uint8_t biosControl, uint8_t biosControlHigh);
  void setSmmAllowsBiosWrite(bool allows) { smmAllowsBiosWrite_ = allows; }
  bool smmAllowsBiosWrite() const { return smmAllowsBiosWrite_; }
  uint8_t initialBiosControl() const { return initialBiosControl_; }
  uint8_t initialBiosControlHigh() const { return initialBiosControlHigh_; }
  void reset();

  // Current state, for the board and for the flash devices behind the chipset, which ask it
  // through BiosWriteProtect before every BIOS-region write or erase.
  uint8_t biosControl() const { return biosControl_; }
  uint8_t biosControlHigh() const { return biosControlHigh_; }
  bool biosWriteEnabled() const { return (biosControl_ & BiosWriteEnable) != 0; }
  uint32_t address() const { return address_; }

  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, unsigned width, uint32_t value) override;

 private:
  // The byte of configuration space at lane 0-3 of the addressed dword; null when the address
  // reaches no register.
  uint8_t *registerAt(unsigned lane);
  void writeBiosControl(uint8_t value);

  uint32_t address_ = 0;
  uint8_t initialBiosControl_ = 0;
  uint8_t initialBiosControlHigh_ = 0;
  uint8_t biosControl_ = 0;
  uint8_t biosControlHigh_ = 0;
  bool smmAllowsBiosWrite_ = false;
};

}  // namespace sim
