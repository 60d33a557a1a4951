// Small boards for the driver's scenarios: a flash window with the two volumes the driver
// reads, built in code, and helpers to look at what a boot did.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BoardChecks.h"
#include "board/Board.h"
#include "image/FirmwareVolume.h"
#include "image/Guid.h"

namespace scenario {

constexpr uint32_t WindowBase = 0xFFA00000;
constexpr size_t WindowSize = 0x600000;
constexpr uint32_t RomHoleVolume = 0xFFA50000;
constexpr uint32_t AltLogoVolume = 0xFFE60000;
constexpr size_t SwitchOffset = 0xFB;  // from the switch file's header

// A recognisable image payload for a logo row: Tag, padded to Size bytes.
image::Bytes Payload(const std::string &Tag, size_t Size = 64);

// A payload that the driver refuses: the dword at byte 28 is 0x5A4B5104.
image::Bytes RefusedPayload(const std::string &Tag);

// The two volumes of the board's flash, as specs a test may change before building.
struct Flash {
  image::VolumeSpec RomHole;  // RomHoleFile (erased data), DefaultLogoFile (row 1)
  image::VolumeSpec Alt;      // AltLogoFile (switch clear), rows 0, 2, 3, 4, 5
  bool PlaceAlt = true;

  static Flash Default();
  void SetSwitch(bool On);
  // The file of the given name in a volume spec (it must be there).
  static image::FileSpec &File(image::VolumeSpec &Volume, const image::Guid &Name);
  std::vector<uint8_t> Build() const;
};

// Puts bytes at a flash address of a 6 MiB window image.
void Put(std::vector<uint8_t> &Window, uint64_t Address, const image::Bytes &Bytes);

sim::BoardConfig Config(std::vector<uint8_t> Window);

// The instance's report by name; fails the test when the driver did not install it.
const sim::BadgingReport &Instance(const sim::BootReport &Report, const std::string &Name);

// Image payload tags, in call order, of the successful calls of one instance.
std::vector<std::string> Served(const sim::BadgingReport &Instance);

bool SameName(const EFI_GUID &A, const image::Guid &B);

using checks::Accesses;
using checks::Clean;
using checks::OnlyFlashWindowReads;

}  // namespace scenario
