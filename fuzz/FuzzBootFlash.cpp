// A whole boot (entry point, then the platform's logo code calling GetImage on both badging
// instances until each fails) on a flash window the input steers. The input is a board
// selector, a base image selector and a list of byte patches over the places the driver and
// the firmware read: both volume headers, the ROM-hole file's header, its compressed data and
// its record, the default logo file, the switch file, anywhere in either volume, or the top
// 64 KiB of the window. Starting
// from the default image with a packed logo keeps most inputs on the deep paths (a volume, the
// file, a record to check or rewrite, a stream to unpack).
//
// Fails on a driver access outside the flash window and the chipset, the watchdog stopping a
// boot, a pool leak or a foreign free, any fault the board reports, and any flash byte that
// changed other than the record's eight.
//
// Input: byte 0 the board (BootFuzz.cpp), byte 1 bits 0-1 the record's state, bit 2 the
// switch bit, bit 3 a consumer that passes its own 64 KiB buffer; then patches, each
// [region] [offset low] [offset high] [length − 1 in bits 0-5] and that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BootFuzz.h"
#include "image/FlashImage.h"

namespace {

struct Region {
  uint32_t Address;
  uint32_t Length;
  uint32_t Step;  // offset units, so that a 16-bit offset spans a whole volume
};

std::vector<Region> Regions() {
  const bootfuzz::Landmarks &M = bootfuzz::Marks();
  constexpr uint32_t RomHoleVolume = image::FlashLayout::RomHoleVolumeBase;
  constexpr uint32_t AltVolume = image::FlashLayout::AltLogoVolumeBase;
  return {
      {RomHoleVolume, 0x48, 1},           // the ROM-hole volume's header
      {M.RomHoleFile, 0x40, 1},           // RomHoleFile's header and the head of its data
      {M.RomHoleFile + 0x2000, 0x20, 1},  // around the record at 0x2010
      {M.RomHoleFile + 0x18, 0x1FF8, 1},  // the compressed logo
      {M.DefaultLogoFile, 0x40, 1},       // DefaultLogoFile's header and its section
      {AltVolume, 0x48, 1},               // the alternate volume's header
      {M.AltLogoFile, 0x118, 1},          // the switch file, switch byte at 0xFB
      {RomHoleVolume, image::FlashLayout::RomHoleVolumeLength, 8},
      {AltVolume, image::FlashLayout::AltLogoVolumeLength, 8},
      // The window's top, where a walk carried by a corrupt size may find a header whose record
      // would lie past 4 GiB.
      {0xFFFF0000U, 0x10000, 1},
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  static const std::vector<Region> Places = Regions();
  bootfuzz::BoardChoice Choice = bootfuzz::ChooseBoard(Data[0]);
  sim::BoardConfig Config;
  Config.Flash = bootfuzz::BaseWindow(Data[1] & 3, (Data[1] & 4) != 0);
  if (Data[1] & 8) Config.ConsumerBuffer = 0x10000;
  size_t At = 2;
  while (At + 4 <= Size) {
    const Region &R = Places[Data[At] % Places.size()];
    uint32_t Offset = ((Data[At + 1] | Data[At + 2] << 8) * R.Step) % R.Length;
    size_t Length = (Data[At + 3] & 0x3F) + 1;
    At += 4;
    for (size_t I = 0; I < Length && At < Size; ++I, ++At) {
      uint64_t Address = uint64_t{R.Address} + (Offset + I) % R.Length;
      Config.Flash[Address - image::FlashLayout::WindowBase] = Data[At];
    }
  }
  bootfuzz::PlaceBoard(Config, Choice);
  sim::Board Board(std::move(Config));
  bootfuzz::CheckedBoot(Board, Choice, true);
  return 0;
}
