/*
 * Builds a flash device image from a spec and reads one back. Building checks the spec, lays the
 * BIOS bytes against the top and then writes descriptor words into the first 4 KiB. Reading goes
 * the other way: the descriptor is parsed, the BIOS region is picked from it, and that region's
 * top is copied to the end of a window. The functions keep no state between them; what joins them
 * is the descriptor layout, so a change to how a field is written has to be matched where it is
 * parsed.
 */
#include "image/SpiDevice.h"

#include <algorithm>
#include <string>

#include "image/FlashImage.h"

namespace image {

namespace {

// (0x1000 - 0xF00) / 8 gives 32 entries; their 64 dwords also fit the map word's 8-bit length
// field.
constexpr size_t MaxCapabilityEntries = (spi::DescriptorSize - spi::CapabilityTableOffset) / 8;

void put32(Bytes &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
}

uint32_t get32(ByteView B, size_t At) {
  return B[At] | uint32_t{B[At + 1]} << 8 | uint32_t{B[At + 2]} << 16 | uint32_t{B[At + 3]} << 24;
}

// Limit is the region's last byte, so the division yields the last 4 KiB block, inclusive:
// 0x200000 to 0x7FFFFF becomes 0x07FF0200.
uint32_t regionRegister(uint32_t Base, uint32_t Limit) {
  return (Base / spi::RegionUnit) | (Limit / spi::RegionUnit) << 16;
}

// The component section's density code of the 100-series descriptor: 0 for 512 KiB, doubling.
uint32_t densityCode(uint32_t Size) {
  // Counts doublings until S reaches Size: 8 MiB gives 4. A size between two densities takes the
  // larger one, and the code stops at 7 (64 MiB).
  uint32_t Code = 0;
  for (uint32_t S = 0x80000; S < Size && Code < 7; S <<= 1) ++Code;
  return Code;
}

}  // namespace

Bytes buildSpiDevice(const SpiDeviceSpec &Spec) {
  const uint32_t Size = Spec.Size;
  // Passing this check means at least 4 KiB, so taking the descriptor off Size below cannot wrap.
  if (Size == 0 || Size % spi::RegionUnit != 0) {
    throw LayoutError("SPI device size " + std::to_string(Size) + " is not a multiple of 4 KiB");
  }
  if (Spec.Bios.size() % spi::RegionUnit != 0 || Spec.Bios.empty()) {
    throw LayoutError("BIOS region of " + std::to_string(Spec.Bios.size()) + " bytes is not a multiple of 4 KiB");
  }
  uint32_t Room = Spec.Descriptor ? Size - spi::DescriptorSize : Size;
  if (Spec.Bios.size() > Room) {
    throw LayoutError("BIOS region of " + std::to_string(Spec.Bios.size()) + " bytes does not fit a " +
                      std::to_string(Size) + "-byte device" + (Spec.Descriptor ? " with a descriptor" : ""));
  }
  if (!Spec.Descriptor && !Spec.CapabilityTable.empty()) {
    throw LayoutError("a capability table needs a flash descriptor to hold it");
  }
  if (Spec.CapabilityTable.size() > MaxCapabilityEntries) {
    throw LayoutError("capability table of " + std::to_string(Spec.CapabilityTable.size()) +
                      " entries does not fit the descriptor");
  }
  // Bytes that nothing below writes keep 0xFF, the value of erased flash.
  Bytes Device(Size, 0xFF);
  // The BIOS region ends at the device's last byte: 6 MiB in an 8 MiB part starts at 0x200000.
  const uint32_t BiosBase = Size - static_cast<uint32_t>(Spec.Bios.size());
  std::copy(Spec.Bios.begin(), Spec.Bios.end(), Device.begin() + BiosBase);
  if (!Spec.Descriptor) return Device;

  put32(Device, spi::SignatureOffset, spi::DescriptorSignature);
  // FLMAP0: component base, one component, region base, five regions.
  put32(Device, spi::Map0Offset, (spi::ComponentOffset >> 4) | (spi::RegionOffset >> 4) << 16 | 4u << 24);
  // FLMAP1: master base, three masters, PCH strap base, 18 strap dwords.
  put32(Device, spi::Map1Offset, (spi::MasterOffset >> 4) | 2u << 8 | (spi::StrapOffset >> 4) << 16 | 18u << 24);
  put32(Device, 0x1C, 0);
  put32(Device, spi::ComponentOffset, densityCode(Size));
  put32(Device, spi::ComponentOffset + 4, 0);
  put32(Device, spi::ComponentOffset + 8, 0);
  std::array<uint32_t, spi::RegionCount> Regions;
  // The unused value has base 0x7FFF above limit 0, which parseSpiDescriptor takes as no region.
  // GbE and platform data stay that way.
  Regions.fill(spi::RegionUnused);
  Regions[DescriptorRegion] = regionRegister(0, spi::DescriptorSize - 1);
  Regions[BiosRegion] = regionRegister(BiosBase, Size - 1);
  // A BIOS region starting right at 4 KiB leaves no gap, and the ME register then stays unused.
  if (BiosBase > spi::DescriptorSize) Regions[MeRegion] = regionRegister(spi::DescriptorSize, BiosBase - 1);
  for (unsigned I = 0; I < spi::RegionCount; ++I) put32(Device, spi::RegionOffset + 4 * I, Regions[I]);
  // Every master may read and write every region.
  for (unsigned I = 0; I < 3; ++I) put32(Device, spi::MasterOffset + 4 * I, 0xFFFFFF00);
  for (unsigned I = 0; I < 18; ++I) put32(Device, spi::StrapOffset + 4 * I, 0);
  // The length counts dwords, two per entry, so three entries give 0x06F0. An empty table still
  // gets its address, with length 0.
  put32(Device, spi::CapabilityMapOffset,
        (spi::CapabilityTableOffset >> 4) | static_cast<uint32_t>(Spec.CapabilityTable.size() * 2) << 8);
  for (size_t I = 0; I < Spec.CapabilityTable.size(); ++I) {
    put32(Device, spi::CapabilityTableOffset + 8 * I, Spec.CapabilityTable[I].JedecId);
    put32(Device, spi::CapabilityTableOffset + 8 * I + 4, Spec.CapabilityTable[I].Capability);
  }
  // The ME region: a filler that no erase or stray program leaves as it was.
  for (uint32_t At = spi::DescriptorSize; At < BiosBase; ++At) {
    Device[At] = static_cast<uint8_t>((At >> 8) ^ At ^ 0x5A);
  }
  return Device;
}

Bytes biosFromWindow(ByteView Window, uint32_t Size, bool Descriptor) {
  size_t Room = Descriptor ? Size - spi::DescriptorSize : Size;
  // Rounds down to whole 4 KiB blocks, as buildSpiDevice demands. A 6 MiB window for a 4 MiB part
  // with a descriptor yields its top 0x3FF000 bytes.
  size_t Take = std::min(Window.size(), Room) / spi::RegionUnit * spi::RegionUnit;
  return Bytes(Window.end() - static_cast<std::ptrdiff_t>(Take), Window.end());
}

std::optional<SpiDescriptor> parseSpiDescriptor(ByteView Device) {
  if (Device.size() < spi::DescriptorSize || get32(Device, spi::SignatureOffset) != spi::DescriptorSignature) {
    return std::nullopt;
  }
  SpiDescriptor D;
  uint32_t RegionBase = ((get32(Device, spi::Map0Offset) >> 16) & 0xFF) << 4;
  for (unsigned I = 0; I < spi::RegionCount; ++I) {
    uint32_t At = RegionBase + 4 * I;
    // The mask clears bits 15 and 31, which belong to neither field. A register lying outside the
    // descriptor counts as unused: with the section at 0xFF0, the fifth would start at 0x1000.
    uint32_t V = At + 4 <= spi::DescriptorSize ? get32(Device, At) & 0x7FFF7FFF : spi::RegionUnused;
    D.RegionRegisters[I] = V;
    uint32_t Base = (V & 0x7FFF) * spi::RegionUnit;
    // Adding a unit less one turns the last block's number into the address of its last byte.
    uint32_t Limit = ((V >> 16) & 0x7FFF) * spi::RegionUnit + spi::RegionUnit - 1;
    if (Base <= Limit) D.Regions[I] = SpiRegion{Base, Limit};
  }
  D.CapabilityMap = get32(Device, spi::CapabilityMapOffset);
  // Zero and all ones are both taken as no table.
  if (D.CapabilityMap != 0 && D.CapabilityMap != 0xFFFFFFFF) {
    uint32_t TableAt = (D.CapabilityMap & 0xFF) * 16;
    uint32_t TableBytes = ((D.CapabilityMap >> 8) & 0xFF) * 4;
    // Stops at the stated length or the descriptor's end, whichever comes first; an odd dword left
    // over is dropped.
    for (uint32_t E = 0; E + 8 <= TableBytes && TableAt + E + 8 <= spi::DescriptorSize; E += 8) {
      D.CapabilityTable.push_back({get32(Device, TableAt + E), get32(Device, TableAt + E + 4)});
    }
  }
  return D;
}

SpiRegion biosRegionOf(ByteView Device) {
  // Device must not be empty here, or the limit would wrap to 0xFFFFFFFF.
  SpiRegion Whole{0, static_cast<uint32_t>(Device.size()) - 1};
  std::optional<SpiDescriptor> D = parseSpiDescriptor(Device);
  if (!D || !D->Regions[BiosRegion]) return Whole;
  return *D->Regions[BiosRegion];
}

Bytes windowViewOf(ByteView Device, uint32_t WindowSize) {
  Bytes Window(WindowSize, 0xFF);
  // Has to come before biosRegionOf, which needs at least one byte; the window stays all ones.
  if (Device.empty()) return Window;
  SpiRegion Bios = biosRegionOf(Device);
  uint64_t BiosSize = uint64_t{Bios.Limit} - Bios.Base + 1;
  uint64_t Shown = std::min<uint64_t>(BiosSize, WindowSize);
  // For a region ending at 0xFFFFFF and larger than a 6 MiB window, First is 0xA00000, so the
  // region's lower part is not shown.
  uint64_t First = uint64_t{Bios.Limit} + 1 - Shown;  // linear address at window offset WindowSize - Shown
  if (uint64_t{Bios.Limit} < Device.size()) {
    std::copy_n(Device.begin() + static_cast<std::ptrdiff_t>(First), Shown,
                Window.end() - static_cast<std::ptrdiff_t>(Shown));
    return Window;
  }
  // A region that reaches past the device: addresses wrap at its size, as the part ignores the
  // bits above it.
  for (uint64_t I = 0; I < Shown; ++I) Window[WindowSize - Shown + I] = Device[(First + I) % Device.size()];
  return Window;
}

Bytes buildDefaultSpiDevice() {
  SpiDeviceSpec Spec;
  Spec.Bios = buildDefaultFlashImage();
  return buildSpiDevice(Spec);
}

}  // namespace image
