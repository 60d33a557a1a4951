// Whole SPI devices: the descriptor the builder writes, read back by the parser, and the window
// the chipset maps from them.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/FlashImage.h"
#include "image/SpiDevice.h"

namespace {

using image::Bytes;
using image::SpiRegion;

// Builds devices from a SpiDeviceSpec, then checks each one from up to three sides: raw dwords
// read here with Get32, the fields parseSpiDescriptor returns, and the window windowViewOf gives.
// Reading raw offsets keeps a mistake shared by builder and parser from cancelling out. Get32
// assembles little-endian bytes and does no range check, so At + 3 must lie inside B. The tests
// share no state.
uint32_t Get32(const Bytes &B, size_t At) {
  return B[At] | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}

TEST(SpiDevice, DefaultDeviceIsAW25Q64WithTheWindowImageAsItsTopSixMiB) {
  Bytes Device = image::buildDefaultSpiDevice();
  ASSERT_EQ(Device.size(), 0x800000u);
  EXPECT_EQ(Get32(Device, 0x10), 0x0FF0A55Au);
  std::optional<image::SpiDescriptor> D = image::parseSpiDescriptor(Device);
  ASSERT_TRUE(D);
  // Each register holds the base in its low half and the limit in its high half, both in 4 KiB
  // units and the limit inclusive: 0x07FF0200 gives 0x200000 to 0x7FFFFF. 0x7FFF has its base
  // above its limit of 0, which marks the region as absent.
  EXPECT_EQ(D->RegionRegisters, (std::array<uint32_t, 5>{0x00000000, 0x07FF0200, 0x01FF0001, 0x7FFF, 0x7FFF}));
  EXPECT_EQ(D->Regions[image::DescriptorRegion], (SpiRegion{0, 0xFFF}));
  EXPECT_EQ(D->Regions[image::BiosRegion], (SpiRegion{0x200000, 0x7FFFFF}));
  EXPECT_EQ(D->Regions[image::MeRegion], (SpiRegion{0x1000, 0x1FFFFF}));
  EXPECT_FALSE(D->Regions[image::GbeRegion]);
  EXPECT_FALSE(D->Regions[image::PlatformRegion]);
  // A map word that names an empty table: firmware goes on to the part's own data.
  EXPECT_EQ(D->CapabilityMap, 0x000000F0u);
  EXPECT_TRUE(D->CapabilityTable.empty());
  Bytes Window = image::buildDefaultFlashImage();
  EXPECT_TRUE(std::equal(Window.begin(), Window.end(), Device.begin() + 0x200000));
  EXPECT_EQ(image::windowViewOf(Device), Window);
  // The ME region is not erased: a stray erase there would show.
  EXPECT_EQ(std::count(Device.begin() + 0x1000, Device.begin() + 0x200000, 0xFF), 0x1FF000 / 256);
}

TEST(SpiDevice, CapabilityTableEntriesAreNamedByTheMapWordAndReadBack) {
  image::SpiDeviceSpec Spec;
  Spec.Bios.assign(0x600000, 0xFF);
  Spec.CapabilityTable = {{0x1740EF, 0x2025}, {0x1720C2, 0x2045}, {0x8E25BF, 0x2089}};
  Bytes Device = image::buildSpiDevice(Spec);
  // The shift binds before the or, giving 0x06F0: the low byte counts 16-byte units, the next one
  // dwords, two for each of the three entries.
  EXPECT_EQ(Get32(Device, 0xEFC), 0x00F0u | 6u << 8) << "base 0xF00, six dwords";
  EXPECT_EQ(Get32(Device, 0xF00), 0x1740EFu);
  EXPECT_EQ(Get32(Device, 0xF04), 0x2025u);
  // Entries are 8 bytes apart, so the third starts at 0xF00 + 2 * 8.
  EXPECT_EQ(Get32(Device, 0xF10), 0x8E25BFu);
  std::optional<image::SpiDescriptor> D = image::parseSpiDescriptor(Device);
  ASSERT_TRUE(D);
  EXPECT_EQ(D->CapabilityTable, Spec.CapabilityTable);
  // An erased map word names no table.
  for (int I = 0; I < 4; ++I) Device[0xEFC + I] = 0xFF;
  EXPECT_TRUE(image::parseSpiDescriptor(Device)->CapabilityTable.empty());
}

TEST(SpiDevice, SmallPartsHoldOnlyTheTopOfTheWindowAndTheRestOfTheWindowReadsAllOnes) {
  Bytes Window(0x600000);
  // Every 4 KiB page carries its own number modulo 256, so a copy displaced by one page shows.
  for (size_t I = 0; I < Window.size(); ++I) Window[I] = uint8_t(I >> 12);
  image::SpiDeviceSpec Spec;
  Spec.Size = 0x100000;
  // The descriptor takes the first 4 KiB, leaving 0x100000 - 0x1000 = 0xFF000 bytes for the end of
  // the window.
  Spec.Bios = image::biosFromWindow(Window, Spec.Size, true);
  ASSERT_EQ(Spec.Bios.size(), 0xFF000u);
  Bytes Device = image::buildSpiDevice(Spec);
  EXPECT_EQ(image::biosRegionOf(Device), (SpiRegion{0x1000, 0xFFFFF}));
  EXPECT_FALSE(image::parseSpiDescriptor(Device)->Regions[image::MeRegion]) << "no room for an ME region";
  Bytes View = image::windowViewOf(Device);
  EXPECT_TRUE(std::equal(View.end() - 0xFF000, View.end(), Window.end() - 0xFF000));
  EXPECT_TRUE(std::all_of(View.begin(), View.end() - 0xFF000, [](uint8_t B) { return B == 0xFF; }));
}

TEST(SpiDevice, WithoutDescriptorTheWholeDeviceIsTheBiosRegion) {
  image::SpiDeviceSpec Spec;
  Spec.Descriptor = false;
  Spec.Bios.assign(0x600000, 0x11);
  Bytes Device = image::buildSpiDevice(Spec);
  EXPECT_FALSE(image::parseSpiDescriptor(Device));
  EXPECT_EQ(image::biosRegionOf(Device), (SpiRegion{0, 0x7FFFFF}));
  // The image sits at the top of the device, from 0x800000 - 0x600000 = 0x200000; the byte before
  // it stays erased.
  EXPECT_EQ(Device[0x1FFFFF], 0xFF);
  EXPECT_EQ(Device[0x200000], 0x11);
  EXPECT_EQ(image::windowViewOf(Device), Spec.Bios);
}

TEST(SpiDevice, LayoutsThatDoNotFitAreRefused) {
  auto Build = [](uint32_t Size, size_t Bios, bool Descriptor, size_t Entries) {
    image::SpiDeviceSpec Spec;
    Spec.Size = Size;
    Spec.Descriptor = Descriptor;
    Spec.Bios.assign(Bios, 0xFF);
    Spec.CapabilityTable.resize(Entries);
    return image::buildSpiDevice(Spec);
  };
  EXPECT_THROW(Build(0x100000, 0x100000, true, 0), image::LayoutError) << "no room for the descriptor";
  EXPECT_NO_THROW(Build(0x100000, 0x100000, false, 0));
  EXPECT_THROW(Build(0x800000, 0x600800, true, 0), image::LayoutError) << "not in 4 KiB units";
  EXPECT_THROW(Build(0x800000, 0, true, 0), image::LayoutError);
  EXPECT_THROW(Build(0x800800, 0x1000, true, 0), image::LayoutError);
  // 32 entries of 8 bytes fill 0xF00 to 0xFFF exactly; a 33rd would end at 0x1008, beyond the 4
  // KiB descriptor.
  EXPECT_NO_THROW(Build(0x800000, 0x1000, true, 32));
  EXPECT_THROW(Build(0x800000, 0x1000, true, 33), image::LayoutError) << "the table would run past the descriptor";
  EXPECT_THROW(Build(0x800000, 0x1000, false, 1), image::LayoutError) << "no descriptor to hold the table";
}

}  // namespace
