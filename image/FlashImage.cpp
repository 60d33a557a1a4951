/*
 * Lays firmware volumes into one erased flash window, then reads and edits the resulting image by
 * flash address. Building turns a list of placed volumes into a single byte vector, and a default
 * spec supplies two volumes with generated logos. Reads and edits go through windowOffset, which
 * turns an address into an index into that vector. Each edit parses the volume afresh and looks
 * the file up by GUID, so nothing is cached between calls. Edits overwrite bytes where the file
 * lies, except replaceFileData, which lays the whole volume out again.
 */
#include "image/FlashImage.h"

#include <algorithm>
#include <stdexcept>

#include "image/Bmp.h"
#include "image/Gif.h"
#include "image/Picture.h"

namespace image {
namespace {

// The longest result is 18 characters, "0x" and 16 digits, so it fits Text with its terminator.
std::string hex(uint64_t V) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(V));
  return Text;
}

// The block map, checksum and Spec.Size stay empty, so buildVolume derives them from FvLength.
VolumeSpec volume(uint32_t Length, std::vector<FileSpec> Files) {
  VolumeSpec Spec;
  Spec.Header.FvLength = Length;
  Spec.Files = std::move(Files);
  return Spec;
}

// The volume at VolumeAddress, parsed in place; throws LayoutError when there is none.
ParsedVolume parseAt(ByteView Image, uint32_t VolumeAddress, uint32_t WindowBase) {
  // An address below WindowBase leaves here as std::out_of_range, not LayoutError. Bytes that hold
  // no proper volume do not throw; they come back as findings.
  size_t Offset = windowOffset(VolumeAddress, WindowBase);
  if (Offset >= Image.size()) throw LayoutError("volume " + hex(VolumeAddress) + " lies outside the image");
  return parseVolume(Image.subspan(Offset));
}

// The reference points into Volume.Files, so Volume must outlive it. findFile skips files that are
// not valid, so a damaged or deleted file counts as missing here.
const ParsedFile &fileIn(const ParsedVolume &Volume, uint32_t VolumeAddress, const Guid &Name) {
  const ParsedFile *File = Volume.findFile(Name);
  if (!File) throw LayoutError("no file " + Name.Format() + " in the volume at " + hex(VolumeAddress));
  return *File;
}

}  // namespace

Bytes buildFlashImage(const FlashImageSpec &Spec) {
  Bytes Image(Spec.WindowSize, ffs::Erased);
  std::vector<std::pair<size_t, size_t>> Taken;  // window ranges of the volumes placed so far
  for (const PlacedVolume &Placed : Spec.Volumes) {
    Bytes V = buildVolume(Placed.Volume);
    // The order matters: each test keeps the unsigned subtraction in the next from wrapping. In a
    // 0x10000-byte window, a 0x4000-byte volume fits at offset 0xC000 at the latest.
    if (Placed.Address < Spec.WindowBase || Placed.Address - Spec.WindowBase > Spec.WindowSize ||
        V.size() > Spec.WindowSize - (Placed.Address - Spec.WindowBase)) {
      throw LayoutError("volume " + Placed.Name + " at " + hex(Placed.Address) + " does not fit in the window");
    }
    size_t Begin = Placed.Address - Spec.WindowBase, End = Begin + V.size();
    for (auto [OtherBegin, OtherEnd] : Taken) {
      // Ranges are half-open, so neighbours may touch: 0x0–0x1000 and 0x1000–0x2000 do not
      // overlap.
      if (Begin < OtherEnd && OtherBegin < End) throw LayoutError("volume " + Placed.Name + " overlaps another");
    }
    Taken.emplace_back(Begin, End);
    std::copy(V.begin(), V.end(), Image.begin() + static_cast<ptrdiff_t>(Begin));
  }
  // Patches go in last and in list order, so they overwrite volume bytes and a later patch wins.
  // No checksum is recomputed for them.
  for (const Patch &P : Spec.Patches) {
    if (P.Offset > Image.size() || P.Data.size() > Image.size() - P.Offset) {
      throw LayoutError("patch at " + hex(P.Offset) + " outside the window");
    }
    std::copy(P.Data.begin(), P.Data.end(), Image.begin() + static_cast<ptrdiff_t>(P.Offset));
  }
  return Image;
}

Bytes defaultLogoGif() { return encodeGif(makeMark(200, 100, "BOOT", {0x1E, 0x88, 0xE5})); }

// Row 1 has no BMP and ends in the exception, as does any row above 5. The row table in
// defaultFlashImageSpec must list just the rows handled here.
Bytes rowLogoBmp(int Row) {
  switch (Row) {
    case 0:
      return encodeBmp(makeMark(200, 100, "LOGO0", {0x8E, 0x24, 0xAA}));
    case 2:
      return encodeBmp(makeMark(200, 100, "LOGO2", {0xE5, 0x39, 0x35}));
    case 3:
      return encodeBmp(makeMark(200, 100, "LOGO3", {0x43, 0xA0, 0x47}));
    case 4:
      return encodeBmp(makeMark(120, 60, "LOGO4", {0xFB, 0x8C, 0x00}));  // a corner badge
    case 5:
      return encodeBmp(makeMark(64, 32, "5", {0x00, 0x89, 0x7B}));
    default:
      throw std::out_of_range("no BMP logo for table row " + std::to_string(Row));
  }
}

FlashImageSpec defaultFlashImageSpec(const DefaultImageOptions &Options) {
  FlashImageSpec Spec;
  // The ROM hole stays erased until a logo is packed into it, the bookkeeping record included.
  std::vector<FileSpec> RomHoleFiles = {
      rawFile(guids::RomHoleFile, Bytes(FlashLayout::RomHoleFileSize - ffs::FileHeaderSize, ffs::Erased)),
      rawSectionFile(guids::DefaultLogoFile, defaultLogoGif())};
  Spec.Volumes.push_back({"RomHoleVolume", FlashLayout::RomHoleVolumeBase,
                          volume(FlashLayout::RomHoleVolumeLength, std::move(RomHoleFiles))});

  Bytes Switch(FlashLayout::AltLogoFileDataSize, 0);
  // The switch offset counts from the file header, while Switch holds only what follows it. An
  // offset of 24 would therefore be Switch[0].
  Switch[FlashLayout::AltLogoSwitchOffset - ffs::FileHeaderSize] = Options.AltLogoSwitch ? 0x01 : 0x00;
  // The switch file stays first: files are laid out in list order, so putting a logo before it
  // would move the switch to another address.
  std::vector<FileSpec> AltFiles = {rawFile(guids::AltLogoFile, std::move(Switch))};
  const std::pair<int, Guid> Rows[] = {{0, guids::LogoRow0File},
                                       {2, guids::LogoRow2File},
                                       {3, guids::LogoRow3File},
                                       {4, guids::LogoRow4File},
                                       {5, guids::LogoRow5File}};
  for (const auto &[Row, Name] : Rows) AltFiles.push_back(rawSectionFile(Name, rowLogoBmp(Row)));
  Spec.Volumes.push_back({"AltLogoVolume", FlashLayout::AltLogoVolumeBase,
                          volume(FlashLayout::AltLogoVolumeLength, std::move(AltFiles))});
  return Spec;
}

Bytes buildDefaultFlashImage(const DefaultImageOptions &Options) {
  return buildFlashImage(defaultFlashImageSpec(Options));
}

// Checks the lower bound only; callers compare the result with the image size themselves. With
// base 0xFF000000, address 0xFF000048 gives 0x48.
size_t windowOffset(uint32_t Address, uint32_t WindowBase) {
  if (Address < WindowBase) throw std::out_of_range("address " + hex(Address) + " below the flash window");
  return Address - WindowBase;
}

uint8_t readFlash8(ByteView Image, uint32_t Address, uint32_t WindowBase) {
  size_t Offset = windowOffset(Address, WindowBase);
  if (Offset >= Image.size()) throw std::out_of_range("address " + hex(Address) + " beyond the image");
  return Image[Offset];
}

uint32_t readFlash32(ByteView Image, uint32_t Address, uint32_t WindowBase) {
  size_t Offset = windowOffset(Address, WindowBase);
  if (Offset >= Image.size() || Image.size() - Offset < 4) {
    throw std::out_of_range("address " + hex(Address) + " beyond the image");
  }
  // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first,
  // since as an int it could be shifted into the sign bit.
  return Image[Offset] | Image[Offset + 1] << 8 | Image[Offset + 2] << 16 |
         static_cast<uint32_t>(Image[Offset + 3]) << 24;
}

// Returns addresses and a size, not spans, so the result does not depend on the lifetime of Image.
// A file at volume offset 0x48 has its header at VolumeAddress + 0x48 and its data at
// VolumeAddress + 0x60.
std::optional<FlashFile> findFlashFile(ByteView Image, uint32_t VolumeAddress, const Guid &Name,
                                       uint32_t WindowBase) {
  size_t Offset = windowOffset(VolumeAddress, WindowBase);
  if (Offset >= Image.size()) return std::nullopt;
  ParsedVolume Volume = parseVolume(Image.subspan(Offset));
  const ParsedFile *File = Volume.findFile(Name);
  if (!File) return std::nullopt;
  uint32_t Header = VolumeAddress + static_cast<uint32_t>(File->Offset);
  return FlashFile{Header, File->Size, Header + static_cast<uint32_t>(ffs::FileHeaderSize)};
}

// Overwrites part of the data; the file keeps its size and the bytes outside the written range.
void writeFileData(Bytes &Image, uint32_t VolumeAddress, const Guid &Name, ByteView Data, size_t DataOffset,
                   uint32_t WindowBase) {
  ParsedVolume Volume = parseAt(Image, VolumeAddress, WindowBase);
  const ParsedFile &File = fileIn(Volume, VolumeAddress, Name);
  if (DataOffset > File.Data.size() || Data.size() > File.Data.size() - DataOffset) {
    throw LayoutError(std::to_string(Data.size()) + " bytes at data offset " + std::to_string(DataOffset) +
                      " do not fit in the " + std::to_string(File.Data.size()) + " data bytes of " + Name.Format());
  }
  const size_t Header = windowOffset(VolumeAddress, WindowBase) + File.Offset;
  std::copy(Data.begin(), Data.end(),
            Image.begin() + static_cast<ptrdiff_t>(Header + ffs::FileHeaderSize + DataOffset));
  if (File.Attributes & ffs::FileAttributeChecksum) {
    // The sum covers the whole data, not just the written part, and is taken after the copy. Data
    // 0x80 0x90 sums to 0x110, kept as 0x10, so 0xF0 is stored. The header checksum stays good
    // because it counts the file checksum byte as 0.
    uint8_t Sum = 0;
    for (size_t I = 0; I < File.Data.size(); ++I)
      Sum = static_cast<uint8_t>(Sum + Image[Header + ffs::FileHeaderSize + I]);
    Image[Header + ffs::FileChecksumOffset] = static_cast<uint8_t>(0 - Sum);  // the data and this byte add up to 0
  }
}

// Rewrites only the 24 header bytes. Afterwards the data can change without making the file
// invalid. Returns false, with Image untouched, when the file carries no data checksum.
bool dropDataChecksum(Bytes &Image, uint32_t VolumeAddress, const Guid &Name, uint32_t WindowBase) {
  ParsedVolume Volume = parseAt(Image, VolumeAddress, WindowBase);
  const ParsedFile &File = fileIn(Volume, VolumeAddress, Name);
  if ((File.Attributes & ffs::FileAttributeChecksum) == 0) return false;
  FileHeader Header;
  Header.Name = File.Name;
  Header.Type = File.Type;
  Header.Attributes = static_cast<uint8_t>(File.Attributes & ~ffs::FileAttributeChecksum);
  Header.Size = File.Size;
  Header.State = File.State;
  Header.FileChecksum = ffs::FileChecksumNone;
  Bytes Encoded = encodeFileHeader(Header);  // the header checksum over the new attributes
  std::copy(Encoded.begin(), Encoded.end(),
            Image.begin() + static_cast<ptrdiff_t>(windowOffset(VolumeAddress, WindowBase) + File.Offset));
  return true;
}

// The new data may differ in length, in which case later files can move within the volume. Image
// is written in the last step only, so any exception leaves it as it was.
void replaceFileData(Bytes &Image, uint32_t VolumeAddress, const Guid &Name, Bytes Data, uint32_t WindowBase) {
  ParsedVolume Volume = parseAt(Image, VolumeAddress, WindowBase);
  // Laying the files out again would silently repair or drop whatever is damaged; only a sound volume is
  // rewritten. Files that are not valid (an old deleted copy) are carried over as they are.
  for (const Finding &F : Volume.Findings) {
    if (F.What != Issue::FileNotValid) {
      throw LayoutError("volume at " + hex(VolumeAddress) + " is damaged: " + std::string(describe(F.What)));
    }
  }
  // The rebuild carries over header fields, block map and files, but not the bytes of an extended
  // header, which would be lost.
  if (Volume.ExtHeaderOffset != 0) {
    throw LayoutError("volume at " + hex(VolumeAddress) +
                      " has an extended header; its files are not laid out again");
  }
  const ParsedFile &Target = fileIn(Volume, VolumeAddress, Name);

  VolumeSpec Spec;
  Spec.Header.FileSystem = Volume.FileSystem;
  Spec.Header.FvLength = Volume.FvLength;
  Spec.Header.Signature = Volume.Signature;
  Spec.Header.Attributes = Volume.Attributes;
  Spec.Header.HeaderLength = Volume.HeaderLength;
  Spec.Header.ExtHeaderOffset = Volume.ExtHeaderOffset;
  Spec.Header.Revision = Volume.Revision;
  Spec.Header.BlockMap = Volume.BlockMap;
  // The parser leaves the terminator out, yet HeaderLength counts it: 0x38 + 8 for one entry + 8
  // for the terminator = 0x48.
  Spec.Header.BlockMap.push_back({0, 0});
  for (const ParsedFile &File : Volume.Files) {
    FileSpec Copy;
    Copy.Name = File.Name;
    Copy.Type = File.Type;
    Copy.Attributes = static_cast<uint8_t>(File.Attributes & ~ffs::FileAttributeChecksum);
    // The flag makes the builder compute a fresh checksum, which the replaced data needs.
    Copy.DataChecksum = (File.Attributes & ffs::FileAttributeChecksum) != 0;
    Copy.State = File.State;
    // Compares by address, not by GUID, since a deleted copy may bear the same name and must keep
    // its old data.
    Copy.Data = &File == &Target ? Data : Bytes(File.Data.begin(), File.Data.end());
    Spec.Files.push_back(std::move(Copy));
  }
  Bytes Rebuilt = buildVolume(Spec);  // throws LayoutError when the files no longer fit
  // Rebuilt is FvLength bytes long. That stays inside Image, because a volume reaching past the
  // end was refused above as a finding.
  std::copy(Rebuilt.begin(), Rebuilt.end(),
            Image.begin() + static_cast<ptrdiff_t>(windowOffset(VolumeAddress, WindowBase)));
}

}  // namespace image
