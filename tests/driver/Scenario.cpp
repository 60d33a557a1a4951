/*
 * Builds the flash contents a driver test boots from and reads the outcome back out of the boot
 * report. Flash::Default gives two editable volume specs, Flash::Build lays them into an erased
 * window and Config wraps that window as a board configuration. After the boot, Instance picks one
 * report and Served recovers the tags that Payload planted in the images. A spec must be edited
 * before Build, since the window it returns no longer follows the specs.
 */
#include "Scenario.h"

#include <algorithm>

namespace scenario {

image::Bytes Payload(const std::string &Tag, size_t Size) {
  // The zero fill ends the tag for Served; a tag of Size bytes or more is cut and has no
  // terminator.
  image::Bytes Bytes(Size, 0);
  std::memcpy(Bytes.data(), Tag.data(), std::min(Tag.size(), Size));
  return Bytes;
}

image::Bytes RefusedPayload(const std::string &Tag) {
  image::Bytes Bytes = Payload(Tag);
  const uint32_t Signature = 0x5A4B5104;
  // Bytes 28 to 31 fit in the default 64, and a tag shorter than 28 bytes survives.
  std::memcpy(Bytes.data() + 28, &Signature, sizeof(Signature));
  return Bytes;
}

Flash Flash::Default() {
  Flash F;
  F.RomHole.Header.FvLength = 0x40000;
  // With its 24-byte header the file takes 0x10000 bytes. SelectionTest removes these two files by
  // position, so their order matters.
  F.RomHole.Files.push_back(image::rawFile(image::guids::RomHoleFile, image::Bytes(0x10000 - 24, 0xFF)));
  F.RomHole.Files.push_back(image::rawSectionFile(image::guids::DefaultLogoFile, Payload("row1")));

  F.Alt.Header.FvLength = 0x80000;
  F.Alt.Files.push_back(image::rawFile(image::guids::AltLogoFile, image::Bytes(0x100, 0)));
  F.Alt.Files.push_back(image::rawSectionFile(image::guids::LogoRow0File, Payload("row0")));
  F.Alt.Files.push_back(image::rawSectionFile(image::guids::LogoRow2File, Payload("row2")));
  F.Alt.Files.push_back(image::rawSectionFile(image::guids::LogoRow3File, Payload("row3")));
  F.Alt.Files.push_back(image::rawSectionFile(image::guids::LogoRow4File, Payload("row4")));
  F.Alt.Files.push_back(image::rawSectionFile(image::guids::LogoRow5File, Payload("row5")));
  return F;
}

// Data starts after the 24-byte header: 0xFB - 24 is index 0xE3 of the 0x100 bytes.
void Flash::SetSwitch(bool On) { File(Alt, image::guids::AltLogoFile).Data[SwitchOffset - 24] = On ? 0x01 : 0x00; }

image::FileSpec &Flash::File(image::VolumeSpec &Volume, const image::Guid &Name) {
  for (image::FileSpec &F : Volume.Files) {
    if (F.Name == Name) return F;
  }
  ADD_FAILURE() << "no file " << Name.Format() << " in the volume spec";
  // ADD_FAILURE does not stop the test, so a reference that outlives the call is still needed.
  static image::FileSpec None;
  return None;
}

std::vector<uint8_t> Flash::Build() const {
  std::vector<uint8_t> Window(WindowSize, 0xFF);
  Put(Window, RomHoleVolume, image::buildVolume(RomHole));
  // Without the second volume its range stays 0xFF, like erased flash.
  if (PlaceAlt) Put(Window, AltLogoVolume, image::buildVolume(Alt));
  return Window;
}

void Put(std::vector<uint8_t> &Window, uint64_t Address, const image::Bytes &Bytes) {
  // Address must lie within the window: 0xFFA50000 gives offset 0x50000. Bytes past the top are
  // dropped.
  size_t Offset = static_cast<size_t>(Address - WindowBase);
  size_t Count = std::min(Bytes.size(), Window.size() - Offset);
  std::copy_n(Bytes.begin(), Count, Window.begin() + static_cast<std::ptrdiff_t>(Offset));
}

sim::BoardConfig Config(std::vector<uint8_t> Window) {
  sim::BoardConfig C;
  C.Flash = std::move(Window);
  return C;
}

const sim::BadgingReport &Instance(const sim::BootReport &Report, const std::string &Name) {
  for (const sim::BadgingReport &I : Report.Instances) {
    if (I.Name == Name) return I;
  }
  ADD_FAILURE() << Name << " was not installed";
  static sim::BadgingReport None;
  return None;
}

std::vector<std::string> Served(const sim::BadgingReport &Instance) {
  std::vector<std::string> Tags;
  for (const sim::GetImageCall &Call : Instance.Calls) {
    if (EFI_ERROR(Call.Status)) continue;
    // The length is bounded by the image size because an image need not contain a zero byte.
    Tags.emplace_back(reinterpret_cast<const char *>(Call.Image.data()),
                      strnlen(reinterpret_cast<const char *>(Call.Image.data()), Call.Image.size()));
  }
  return Tags;
}

bool SameName(const EFI_GUID &A, const image::Guid &B) { return std::memcmp(&A, B.Bytes.data(), 16) == 0; }

}  // namespace scenario
