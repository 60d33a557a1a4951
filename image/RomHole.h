// The ROM hole as the driver sees it in the mapped flash: RomHoleFile in the volume at RomHoleVolumeBase, its
// compressed logo, the three-byte LogoRecord at file offset 0x2010, and what the driver's logo selection will
// make of them at the next boot. Also the rule for a bitmap the platform's logo code can show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/FlashImage.h"

namespace image {

namespace romhole {
inline constexpr uint32_t RecordOffset = FlashLayout::LogoRecordOffset;  // counted from the file header
inline constexpr uint32_t RecordSize = 3;                                // DefaultLogoTag, RomHoleSum, UseDefault
// The driver's in-place write programs the record and five zero bytes after it, eight bytes in all; the first
// four reading 0xFFFFFFFF is its test for a record never written.
inline constexpr uint32_t RecordSpan = 8;
inline constexpr uint32_t SumOffset = 24;  // the sum covers the first 20 data bytes: header and stream start
inline constexpr uint32_t SumBytes = 20;
inline constexpr uint32_t BlockSize = 0x1000;  // the flash block the driver erases to rewrite a record
}  // namespace romhole

// The eight bytes at the record address: the record, then the five bytes the in-place write zeroes.
struct LogoRecordBytes {
  uint8_t Bytes[romhole::RecordSpan] = {};
  uint8_t DefaultLogoTag() const { return Bytes[0]; }
  uint8_t RomHoleSum() const { return Bytes[1]; }
  uint8_t UseDefault() const { return Bytes[2]; }
  // The driver's test for flash never written: the three record bytes and the byte after them read 0xFF.
  bool erased() const { return Bytes[0] == 0xFF && Bytes[1] == 0xFF && Bytes[2] == 0xFF && Bytes[3] == 0xFF; }
};

// What the driver reads in the ROM-hole volume. Files are found by the driver's own walk: by name only, the
// first header carrying it, whatever its state or checksums.
struct RomHoleView {
  uint32_t WindowBase = FlashLayout::WindowBase;
  std::optional<FlashFile> RomHole;
  std::optional<FlashFile> DefaultLogo;
  std::optional<uint8_t> DefaultLogoChecksum;  // header offset 0x11 of DefaultLogoFile
  std::optional<uint8_t> Sum;                  // of the 20 bytes at file offsets 24..43, when inside the image
  std::optional<LogoRecordBytes> Record;       // when the eight bytes at the record address lie in the image
  uint32_t RecordAddress = 0;
  // The data the driver hands its decoder: FileSize - 24 bytes from the data address (empty when the file is
  // shorter than its header or runs past the image).
  ByteView Data;
};

// The driver's walk over the volume at VolumeAddress: names only, next header at (P + Size + 7) & ~7 while P
// lies before the volume's last byte; a zero Size ends it. Never reads outside the image.
std::optional<FlashFile> findMappedFile(ByteView Image, uint32_t VolumeAddress, const Guid &Name,
                                        uint32_t WindowBase = FlashLayout::WindowBase);

RomHoleView readRomHole(ByteView Image, uint32_t WindowBase = FlashLayout::WindowBase);

// 8-bit wrapping sum, as the driver adds up the first data bytes.
uint8_t byteSum(ByteView Bytes);
// The record's tag for a default logo file with this file checksum byte: its bitwise complement.
constexpr uint8_t defaultLogoTag(uint8_t FileChecksum) { return static_cast<uint8_t>(~FileChecksum); }

// Bytes of compressed logo the file holds without reaching the record: the data up to file offset 0x2010, or up
// to the file's end when the file is shorter.
uint32_t logoCapacity(const FlashFile &RomHole);

// How pack treats LogoRecord.
enum class RecordMode {
  Keep,     // leave it as it is, as a logo update does: the driver notices the new logo by its sum
  Erase,    // the record and the five bytes after it read 0xFF, as flash never written
  RomHole,  // a record matching the new contents that says: show the ROM-hole logo (UseDefault 0)
  Default,  // a record matching the new contents that says: show the default logos (UseDefault 1)
};
std::optional<RecordMode> parseRecordMode(std::string_view Text);
const char *recordModeName(RecordMode Mode);

// Puts a compressed logo into the ROM-hole file in place (the file keeps its place and size): the stream, then
// 0xFF up to the record; the record as Mode says; the bytes after the record span untouched. Throws LayoutError
// with a one-line reason when there is no ROM-hole file the driver and a firmware parser agree on, the stream
// does not fit before the record, or Mode writes a record that lies outside the file.
//
// The file is always left without data checksumming (attribute 0x40 clear, checksum byte 0xAA). The record lies
// inside the file's data, which a data checksum covers whole, and the driver rewrites the record without touching
// the checksum; a checksummed ROM hole would then fail firmware's volume check after the first record write, and
// the firmware would stop reading the whole volume, DefaultLogoFile with it.
struct PackOutcome {
  bool DataChecksumDropped = false;  // the file had data checksumming, and pack turned it off
};
PackOutcome packRomHoleLogo(Bytes &Image, ByteView Compressed, RecordMode Mode,
                            uint32_t WindowBase = FlashLayout::WindowBase);

// What the driver's logo selection will do at the next boot, from the flash alone. It assumes that neither
// variable forces the default logos (BootFlow is not 2, UpdateLogoRomHoleSuccessfully is absent or 0xAA), that
// LogoHookProtocol is present and leaves the choice byte as it is.
struct BootPrediction {
  enum class Logo { Default, RomHole };
  Logo Shows = Logo::Default;
  bool RomHoleChanged = false;
  bool DefaultLogoChanged = false;
  bool RecordWritten = false;                   // WriteLogoRecord is called
  bool InPlace = false;                         // by an in-place program of the erased record, else a block rewrite
  uint8_t NewRecord[romhole::RecordSize] = {};  // tag, sum, choice the driver writes
  std::vector<std::string> Reasons;             // the decision order's steps that decided, one sentence each
};
BootPrediction predictBoot(const RomHoleView &View);

// The bitmap fields the platform's logo code reads.
struct BmpHeader {
  uint32_t FileSize = 0;    // bytes given
  uint32_t DataOffset = 0;  // bfOffBits
  uint32_t InfoSize = 0;    // biSize
  int32_t Width = 0;
  int32_t Height = 0;  // negative: top-down
  uint16_t Planes = 0;
  uint16_t BitsPerPixel = 0;
  uint32_t Compression = 0;  // 0 BI_RGB
  uint32_t ColoursUsed = 0;
};
// The header of a Windows bitmap, or empty when the bytes do not start with one ("BM" and a 40-byte or larger
// info header).
std::optional<BmpHeader> readBmpHeader(ByteView File);

// Why the platform could not show this file as a logo, or empty when it can. The rule: a Windows bitmap with
// "BM", an info header of 40 bytes or more, one plane, uncompressed BI_RGB pixels of 1, 4, 8 or 24 bits, stored
// bottom-up (positive height), width and height from 1 to 8192, palette and pixel rows inside the file.
std::optional<std::string> unshowableBmp(ByteView File);

}  // namespace image
