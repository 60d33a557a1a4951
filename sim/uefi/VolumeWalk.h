// Reading firmware volumes out of the flash window the way the firmware's volume driver
// does: the volume header, the valid files in order, the sections of a file. Every read is
// bounded by the volume (and the window); corrupt contents end the walk, never the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

struct FfsFile {
  EFI_GUID name;
  uint8_t type;
  uint8_t attributes;
  bool valid;                     // data valid (or marked for update), neither deleted nor invalid
  size_t offset;                  // of the header, from the volume base
  std::span<const uint8_t> data;  // everything after the header
};

struct VolumeView {
  uint32_t attributes = 0;
  std::vector<FfsFile> files;  // in flash order, up to free space or the first corrupt header
};

// The volume at physical address Base, or nothing when no volume header is there.
std::optional<VolumeView> WalkVolume(std::span<const uint8_t> Window, uint64_t WindowBase, uint32_t Base);

// The first valid file with the name, or null.
const FfsFile *FindValidFile(const VolumeView &Volume, const EFI_GUID &Name);

// Files of these types hold sections; RAW and pad files are plain data.
bool HoldsSections(uint8_t FileType);

struct FfsSection {
  uint8_t type;
  std::span<const uint8_t> data;  // after the section header
};
std::vector<FfsSection> SectionsOf(std::span<const uint8_t> FileData);

}  // namespace sim
