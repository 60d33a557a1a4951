// The memory-mapped flash window just below 4 GiB and the volumes the driver reads in it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/FirmwareVolume.h"
#include "image/Guid.h"

namespace image {

struct FlashLayout {
  // The window runs from WindowBase to 4 GiB; a flash address maps to window offset address − WindowBase.
  static constexpr uint32_t WindowBase = 0xFFA00000;
  static constexpr uint32_t WindowSize = 0x600000;
  // Holds RomHoleFile and DefaultLogoFile.
  static constexpr uint32_t RomHoleVolumeBase = 0xFFA50000;
  static constexpr uint32_t RomHoleVolumeLength = 0x40000;
  // Holds the switch file AltLogoFile and the BMP logos of the other table rows.
  static constexpr uint32_t AltLogoVolumeBase = 0xFFE60000;
  static constexpr uint32_t AltLogoVolumeLength = 0x80000;
  // RomHoleFile: size with its header, and where the bookkeeping record lies counted from the header.
  static constexpr uint32_t RomHoleFileSize = 0x10000;
  static constexpr uint32_t LogoRecordOffset = 0x2010;
  // AltLogoFile: data size, and the byte (counted from the header) whose bit 0 switches the alternate logos on.
  static constexpr uint32_t AltLogoFileDataSize = 0x100;
  static constexpr uint32_t AltLogoSwitchOffset = 0xFB;
};

struct PlacedVolume {
  std::string Name;  // for messages
  uint32_t Address = 0;
  VolumeSpec Volume;
};

struct FlashImageSpec {
  uint32_t WindowBase = FlashLayout::WindowBase;
  uint32_t WindowSize = FlashLayout::WindowSize;
  std::vector<PlacedVolume> Volumes;
  std::vector<Patch> Patches;  // window offsets, applied after the volumes
};

// Erased 0xFF everywhere but the volumes. Throws LayoutError for a volume outside the window, volumes that
// overlap, or a volume whose files do not fit.
Bytes buildFlashImage(const FlashImageSpec &Spec);

struct DefaultImageOptions {
  bool AltLogoSwitch = false;  // sets bit 0 of the switch byte of AltLogoFile
};

// RomHoleVolume: RomHoleFile (RAW, erased data: no logo packed yet), then DefaultLogoFile (FREEFORM, one RAW
// section holding defaultLogoGif()). AltLogoVolume: AltLogoFile (RAW, 0x100 zero bytes, the switch bit as asked),
// then FREEFORM files for table rows 0, 2, 3, 4 and 5, each with one RAW section holding rowLogoBmp(row).
FlashImageSpec defaultFlashImageSpec(const DefaultImageOptions &Options = {});
Bytes buildDefaultFlashImage(const DefaultImageOptions &Options = {});

// The default logos, as the default image carries them: the mark as a 200x100 GIF, and a 24-bit BMP per row
// (rows 0, 2, 3, 4 and 5; any other row throws std::out_of_range).
Bytes defaultLogoGif();
Bytes rowLogoBmp(int Row);

// Window offset of a flash address; throws std::out_of_range for an address below the window.
size_t windowOffset(uint32_t Address, uint32_t WindowBase = FlashLayout::WindowBase);
// Values at flash addresses, little-endian; throw std::out_of_range outside the image.
uint8_t readFlash8(ByteView Image, uint32_t Address, uint32_t WindowBase = FlashLayout::WindowBase);
uint32_t readFlash32(ByteView Image, uint32_t Address, uint32_t WindowBase = FlashLayout::WindowBase);

struct FlashFile {
  uint32_t HeaderAddress = 0;
  uint32_t Size = 0;  // header included
  uint32_t DataAddress = 0;
};

// The first valid file of that name in the volume at VolumeAddress.
std::optional<FlashFile> findFlashFile(ByteView Image, uint32_t VolumeAddress, const Guid &Name,
                                       uint32_t WindowBase = FlashLayout::WindowBase);

// Puts Data into the file's data at DataOffset, within the file's present size; a data-checksummed file gets its
// checksum refreshed. Throws LayoutError when the file is missing or the data does not fit.
void writeFileData(Bytes &Image, uint32_t VolumeAddress, const Guid &Name, ByteView Data, size_t DataOffset = 0,
                   uint32_t WindowBase = FlashLayout::WindowBase);

// Turns data checksumming off for the file: attribute 0x40 cleared, file checksum byte 0xAA, header checksum
// made good again; the data and the file's place stay. True when it was on. Throws LayoutError when the file is
// missing.
bool dropDataChecksum(Bytes &Image, uint32_t VolumeAddress, const Guid &Name,
                      uint32_t WindowBase = FlashLayout::WindowBase);

// Gives the file new data of any size and lays the volume's files out again (the files after it move). Throws
// LayoutError when the file is missing, the volume is damaged, or the files no longer fit.
void replaceFileData(Bytes &Image, uint32_t VolumeAddress, const Guid &Name, Bytes Data,
                     uint32_t WindowBase = FlashLayout::WindowBase);

}  // namespace image
