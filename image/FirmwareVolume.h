// Firmware volumes, FFS files and their sections, built and parsed as PI firmware lays them out in flash.
//
// The builders produce what real firmware and UEFITool accept (checksums, 8-byte file alignment, erased 0xFF
// between and after files) and, for tests, anything else: every header field can be set by hand and raw bytes can
// be put at any offset. The parsers never throw and never read outside the bytes they are given; what they find
// wrong is reported as findings next to what could still be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "image/Guid.h"

namespace image {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Thrown by the builders when asked for something that cannot be laid out (files that do not fit their volume).
struct LayoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace ffs {
inline constexpr uint32_t VolumeSignature = 0x4856465F;  // "_FVH"
// Erase polarity 1 (bit 11) and the usual read/write/lock capabilities and states.
inline constexpr uint32_t VolumeAttributes = 0x0004FEFF;
inline constexpr uint32_t AttributeErasePolarity = 0x00000800;
inline constexpr uint16_t VolumeHeaderLength = 0x48;  // fixed part 0x38 + one block-map entry + terminator
inline constexpr uint8_t VolumeRevision = 2;
inline constexpr uint32_t BlockSize = 0x1000;

// Byte offsets in the volume header.
inline constexpr size_t VolumeFileSystemOffset = 0x10;
inline constexpr size_t VolumeFvLengthOffset = 0x20;
inline constexpr size_t VolumeSignatureOffset = 0x28;
inline constexpr size_t VolumeAttributesOffset = 0x2C;
inline constexpr size_t VolumeHeaderLengthOffset = 0x30;
inline constexpr size_t VolumeChecksumOffset = 0x32;
inline constexpr size_t VolumeExtHeaderOffsetOffset = 0x34;
inline constexpr size_t VolumeRevisionOffset = 0x37;
inline constexpr size_t VolumeBlockMapOffset = 0x38;

// Byte offsets in the 24-byte file header.
inline constexpr size_t FileHeaderSize = 24;
inline constexpr size_t FileHeaderChecksumOffset = 0x10;
inline constexpr size_t FileChecksumOffset = 0x11;
inline constexpr size_t FileTypeOffset = 0x12;
inline constexpr size_t FileAttributesOffset = 0x13;
inline constexpr size_t FileSizeOffset = 0x14;
inline constexpr size_t FileStateOffset = 0x17;
inline constexpr uint32_t MaxFileSize = 0xFFFFFF;  // the 24-bit Size field
inline constexpr size_t FileAlignment = 8;

inline constexpr uint8_t FileTypeRaw = 0x01;
inline constexpr uint8_t FileTypeFreeform = 0x02;
inline constexpr uint8_t FileTypePad = 0xF0;
inline constexpr uint8_t FileAttributeLargeFile = 0x01;
inline constexpr uint8_t FileAttributeChecksum = 0x40;
inline constexpr uint8_t FileChecksumNone = 0xAA;  // file checksum byte when the data is not checksummed
// With erase polarity 1 the state bits are cleared as a file is written: 0xF8 has header construction, header
// valid and data valid set.
inline constexpr uint8_t FileStateValid = 0xF8;
inline constexpr uint8_t Erased = 0xFF;

inline constexpr size_t SectionHeaderSize = 4;
inline constexpr size_t SectionExtendedHeaderSize = 8;  // Size 0xFFFFFF, the real size in the next 4 bytes
inline constexpr size_t SectionAlignment = 4;
inline constexpr uint8_t SectionTypeRaw = 0x19;
}  // namespace ffs

// ---- Building ----

struct BlockMapEntry {
  uint32_t NumBlocks = 0;
  uint32_t Length = 0;
  friend bool operator==(const BlockMapEntry &, const BlockMapEntry &) = default;
};

// A volume header as written; defaults give a valid FFS2 volume.
struct VolumeHeader {
  Guid FileSystem = guids::Ffs2FileSystem;
  uint64_t FvLength = 0;
  uint32_t Signature = ffs::VolumeSignature;
  uint32_t Attributes = ffs::VolumeAttributes;
  uint16_t HeaderLength = ffs::VolumeHeaderLength;
  std::optional<uint16_t> Checksum;  // empty: the value that makes the 16-bit sum of the header 0
  uint16_t ExtHeaderOffset = 0;
  uint8_t Revision = ffs::VolumeRevision;
  std::vector<BlockMapEntry> BlockMap;  // empty: {FvLength / 0x1000, 0x1000} then {0, 0}
};

// A file header as written. Size and State may hold anything; empty checksums are computed (header checksum
// over the 24 bytes with State and file checksum taken as 0; file checksum 0xAA).
struct FileHeader {
  Guid Name;
  uint8_t Type = ffs::FileTypeRaw;
  uint8_t Attributes = 0;
  uint32_t Size = ffs::FileHeaderSize;  // low 24 bits are written
  uint8_t State = ffs::FileStateValid;
  std::optional<uint8_t> HeaderChecksum;
  std::optional<uint8_t> FileChecksum;
};

// A file with its data (everything after the 24-byte header; for a FREEFORM file, its encoded sections).
struct FileSpec {
  Guid Name;
  uint8_t Type = ffs::FileTypeRaw;
  Bytes Data;
  uint8_t Attributes = 0;     // the checksum attribute is governed by DataChecksum
  bool DataChecksum = false;  // attribute 0x40 and a file checksum making the 8-bit sum of the data 0
  uint8_t State = ffs::FileStateValid;
};

struct SectionSpec {
  uint8_t Type = ffs::SectionTypeRaw;
  Bytes Data;
};

// Raw bytes put at an offset after everything else is laid out: the path to any broken layout.
struct Patch {
  size_t Offset = 0;
  Bytes Data;
};

struct VolumeSpec {
  VolumeHeader Header;  // Header.FvLength is what the header says
  std::vector<FileSpec> Files;
  std::vector<Patch> Patches;
  std::optional<size_t> Size;  // bytes produced; empty: Header.FvLength
};

Bytes encodeVolumeHeader(const VolumeHeader &Header);  // the fixed part and the block map, checksummed
Bytes encodeFileHeader(const FileHeader &Header);      // 24 bytes
Bytes encodeFile(const FileSpec &File);                // header + data
Bytes encodeSection(uint8_t Type, ByteView Data);      // common header + data, the extended form above 16 MiB
Bytes encodeSections(const std::vector<SectionSpec> &Sections);  // 4-byte aligned, zero padding between

FileSpec rawFile(const Guid &Name, Bytes Data);
// A FREEFORM file holding one RAW section: what the firmware's ReadSection(EFI_SECTION_RAW) reads.
FileSpec rawSectionFile(const Guid &Name, ByteView Payload);

// Files from the header's HeaderLength on (8-byte aligned, 0xFF between files and after the last one), header
// checksum over HeaderLength bytes, then the patches. Throws LayoutError when a file does not fit.
Bytes buildVolume(const VolumeSpec &Spec);

// ---- Parsing ----

enum class Issue : uint8_t {
  // Volume
  TruncatedVolumeHeader,  // fewer bytes than the fixed header
  BadSignature,
  UnknownFileSystem,
  BadHeaderLength,  // shorter than the fixed header or beyond the volume: no files read
  BadHeaderChecksum,
  BadFvLength,          // shorter than the header: no files read
  FvLengthBeyondInput,  // the files are read up to the end of the bytes given
  BadExtHeader,         // extended header outside the volume: no files read
  NonErasedFreeSpace,   // something other than 0xFF after the last file
  // Files
  FileSizeTooSmall,  // Size below 24 (0 is the large-file form, not read): walk ends
  FileBeyondVolume,  // walk ends
  BadFileHeaderChecksum,
  BadFileChecksum,
  FileNotValid,  // State is not data-valid (or marked for update)
  // Sections
  SectionTruncated,  // fewer bytes than a section header left
  SectionSizeTooSmall,
  SectionBeyondFile,
};
std::string_view describe(Issue What);

struct Finding {
  Issue What;
  size_t Offset;  // in the volume (for sections: in the file data)
  friend bool operator==(const Finding &, const Finding &) = default;
};

enum class FileState : uint8_t {
  Erased,
  Construction,
  HeaderValid,
  DataValid,
  MarkedForUpdate,
  Deleted,
  HeaderInvalid
};
// The state a State byte stands for: the highest state bit that has left its erased value.
FileState fileState(uint8_t State, bool ErasePolarity = true);

struct ParsedFile {
  Guid Name;
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t State = 0;
  uint8_t HeaderChecksum = 0;
  uint8_t FileChecksum = 0;
  size_t Offset = 0;  // of the file header, in the volume
  uint32_t Size = 0;  // 24-bit Size, header included
  ByteView Data;      // the Size − 24 bytes after the header, inside the parsed bytes
  bool HeaderChecksumOk = false;
  bool FileChecksumOk = false;
  bool StateOk = false;  // data valid or marked for update
  bool valid() const { return HeaderChecksumOk && FileChecksumOk && StateOk; }
};

struct ParsedVolume {
  Guid FileSystem;
  uint64_t FvLength = 0;
  uint32_t Signature = 0;
  uint32_t Attributes = 0;
  uint16_t HeaderLength = 0;
  uint16_t Checksum = 0;
  uint16_t ExtHeaderOffset = 0;
  uint8_t Revision = 0;
  std::vector<BlockMapEntry> BlockMap;  // up to, not including, the {0, 0} terminator
  std::vector<ParsedFile> Files;        // every header the walk passed, valid or not, in flash order
  std::vector<Finding> Findings;
  bool ok() const { return Findings.empty(); }
  bool has(Issue What) const;
  const ParsedFile *findFile(const Guid &Name) const;  // first valid file of that name
};

// Spans in the result point into Volume, which must outlive it.
ParsedVolume parseVolume(ByteView Volume);

struct ParsedSection {
  uint8_t Type = 0;
  size_t Offset = 0;  // of the section header, in the file data
  uint32_t Size = 0;  // header included
  ByteView Data;      // after the header
};

struct SectionList {
  std::vector<ParsedSection> Sections;
  std::vector<Finding> Findings;
  bool ok() const { return Findings.empty(); }
};

// Top-level sections of a file's data; spans point into FileData.
SectionList sections(ByteView FileData);
// RAW and pad files carry no sections; every other type holds sections.
bool hasSections(uint8_t FileType);

// Offsets of the volumes in a flash image: 8-byte aligned places with the signature, a sane header and a good
// header checksum; the search resumes after each volume found.
std::vector<size_t> findVolumes(ByteView Flash);

}  // namespace image
