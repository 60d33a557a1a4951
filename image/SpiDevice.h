// A whole SPI flash device as the PCH reads it: the flash descriptor at the bottom (signature
// 0x0FF0A55A at linear 0x10, the descriptor map, the component and region sections, the
// component-capability table named by the map word at 0xEFC), the other regions, and the BIOS
// region at the top, whose last byte the chipset maps at 0xFFFFFFFF.
//
// Layout of the descriptors built here: map at 0x10 (FLMAP0: component section at 0x30, region
// section at 0x40; FLMAP1: master section at 0x60, PCH straps at 0x100), five region registers
// at 0x40 (descriptor, BIOS, ME, GbE, platform data; base in bits 0-14 and limit in bits 16-30, in
// 4 KiB units; an unused region 0x00007FFF), the capability table at 0xF00 (map word bits 0-7
// 0xF0, bits 8-15 its length in dwords, two per entry). The descriptor region is the first 4 KiB,
// the ME region runs from 4 KiB up to the BIOS region and holds a filler pattern.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/FirmwareVolume.h"

namespace image {

namespace spi {
inline constexpr uint32_t DescriptorSignature = 0x0FF0A55A;
inline constexpr uint32_t SignatureOffset = 0x10;
inline constexpr uint32_t Map0Offset = 0x14;
inline constexpr uint32_t Map1Offset = 0x18;
inline constexpr uint32_t ComponentOffset = 0x30;
inline constexpr uint32_t RegionOffset = 0x40;
inline constexpr uint32_t MasterOffset = 0x60;
inline constexpr uint32_t StrapOffset = 0x100;
inline constexpr uint32_t CapabilityMapOffset = 0xEFC;
inline constexpr uint32_t CapabilityTableOffset = 0xF00;
inline constexpr uint32_t DescriptorSize = 0x1000;
inline constexpr uint32_t RegionUnit = 0x1000;
inline constexpr uint32_t RegionUnused = 0x00007FFF;
inline constexpr unsigned RegionCount = 5;
}  // namespace spi

enum SpiRegionIndex : unsigned {
  DescriptorRegion = 0,
  BiosRegion = 1,
  MeRegion = 2,
  GbeRegion = 3,
  PlatformRegion = 4
};

struct SpiRegion {
  uint32_t Base = 0;
  uint32_t Limit = 0;  // linear address of the region's last byte
  bool operator==(const SpiRegion &) const = default;
};

struct SpiCapabilityEntry {
  uint32_t JedecId = 0;  // manufacturer in bits 0-7, type 8-15, capacity 16-23
  uint32_t Capability = 0;
  bool operator==(const SpiCapabilityEntry &) const = default;
};

struct SpiDeviceSpec {
  uint32_t Size = 0x800000;  // the part's size
  bool Descriptor = true;
  // The BIOS region's contents (a multiple of 4 KiB), at the top of the device.
  Bytes Bios;
  std::vector<SpiCapabilityEntry> CapabilityTable;  // at most 32 entries
};

// Throws LayoutError when the BIOS region does not fit (with a descriptor, below it), is not a
// multiple of 4 KiB, the device size is not, or the table has more than 32 entries or no
// descriptor to sit in.
Bytes buildSpiDevice(const SpiDeviceSpec &Spec);

// The top of a window image that fits a part of that size as its BIOS region: the whole window
// when it fits, else its top (Size − 4 KiB with a descriptor, Size without).
Bytes biosFromWindow(ByteView Window, uint32_t Size, bool Descriptor);

struct SpiDescriptor {
  std::array<uint32_t, spi::RegionCount> RegionRegisters{};        // as the controller loads them
  std::array<std::optional<SpiRegion>, spi::RegionCount> Regions;  // unset: not in use
  uint32_t CapabilityMap = 0xFFFFFFFF;                             // the word at 0xEFC
  std::vector<SpiCapabilityEntry> CapabilityTable;                 // as the map word names it
};

// The descriptor of a device; unset when the signature is missing or the device is shorter than
// a descriptor.
std::optional<SpiDescriptor> parseSpiDescriptor(ByteView Device);

// The BIOS region as the chipset takes it: from the descriptor, or the whole device without one
// (or without a BIOS region in it).
SpiRegion biosRegionOf(ByteView Device);

// The memory-mapped window of WindowSize bytes ending at 4 GiB: the BIOS region's last byte at
// its end, all ones below the BIOS region.
Bytes windowViewOf(ByteView Device, uint32_t WindowSize = 0x600000);

// The built-in default device: a W25Q64 (8 MiB) whose descriptor makes the top 6 MiB the BIOS
// region, holding buildDefaultFlashImage(); no capability table entries.
Bytes buildDefaultSpiDevice();

}  // namespace image
