/*
 * Builds firmware volumes, files and sections as bytes and parses such bytes back. Building runs
 * from the inside out: sections become a file's data, encodeFile puts a header in front, and
 * buildVolume places the files in an erased image, settles the header checksum and applies patches
 * last. Parsing records problems as findings instead of throwing; it carries on after those that
 * leave the layout readable and stops at those that hide where the next item starts. Parsed files
 * and sections are views into the caller's bytes, which must outlive the results.
 */
#include "image/FirmwareVolume.h"

#include <algorithm>
#include <string>

namespace image {
namespace {

constexpr size_t FixedVolumeHeaderSize = ffs::VolumeBlockMapOffset;
constexpr size_t BlockMapEntrySize = 8;
constexpr size_t ExtHeaderSizeOffset = 16;  // after the volume name GUID
constexpr size_t ExtHeaderMinimumSize = 20;

// Works for powers of two only, since the mask clears the low bits: 25 aligned to 8 gives 32, and
// 32 stays 32.
constexpr size_t alignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

void put16(uint8_t *P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
// Bits above the 24th are dropped silently, so callers must check the size beforehand.
void put24(uint8_t *P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
  P[2] = static_cast<uint8_t>(V >> 16);
}
void put32(uint8_t *P, uint32_t V) {
  put16(P, static_cast<uint16_t>(V));
  put16(P + 2, static_cast<uint16_t>(V >> 16));
}
void put64(uint8_t *P, uint64_t V) {
  put32(P, static_cast<uint32_t>(V));
  put32(P + 4, static_cast<uint32_t>(V >> 32));
}
uint16_t get16(const uint8_t *P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
uint32_t get24(const uint8_t *P) { return P[0] | P[1] << 8 | static_cast<uint32_t>(P[2]) << 16; }
uint32_t get32(const uint8_t *P) { return get16(P) | static_cast<uint32_t>(get16(P + 2)) << 16; }
uint64_t get64(const uint8_t *P) { return get32(P) | static_cast<uint64_t>(get32(P + 4)) << 32; }

uint8_t sum8(ByteView Bytes) {
  uint8_t Sum = 0;
  for (uint8_t B : Bytes) Sum = static_cast<uint8_t>(Sum + B);  // wraps: an 8-bit checksum
  return Sum;
}

// 16-bit wrapping sum of little-endian words; an odd last byte does not take part.
uint16_t sum16(ByteView Bytes) {
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) Sum = static_cast<uint16_t>(Sum + get16(&Bytes[I]));
  return Sum;
}

// The header checksum byte that makes the 24 header bytes add up to 0 when State and the file checksum are 0.
uint8_t fileHeaderChecksum(const uint8_t *Header) {
  // Works on a copy because the caller's header must keep its real checksum and state bytes.
  uint8_t Copy[ffs::FileHeaderSize];
  std::copy(Header, Header + ffs::FileHeaderSize, Copy);
  // Leaving out the stored checksum lets the same function serve both sides: the builder stores
  // the result, and the parser compares it with the byte it found. State is left out so that it
  // can change later without a new header checksum.
  Copy[ffs::FileHeaderChecksumOffset] = 0;
  Copy[ffs::FileChecksumOffset] = 0;
  Copy[ffs::FileStateOffset] = 0;
  // The negated sum brings the total back to 0: a sum of 0x35 gives 0xCB, and 0x35 + 0xCB is
  // 0x100, which wraps to 0.
  return static_cast<uint8_t>(0 - sum8(Copy));
}

}  // namespace

// ---- Building ----

Bytes encodeVolumeHeader(const VolumeHeader &Header) {
  std::vector<BlockMapEntry> Map = Header.BlockMap;
  // An empty map is replaced by one run of equal blocks covering FvLength, followed by the
  // all-zero entry that ends the list. A map given by the caller is written as it is, so it must
  // bring its own end entry.
  if (Map.empty()) {
    Map.push_back({static_cast<uint32_t>(Header.FvLength / ffs::BlockSize), ffs::BlockSize});
    Map.push_back({0, 0});
  }
  Bytes Out(FixedVolumeHeaderSize + Map.size() * BlockMapEntrySize, 0);
  std::copy(Header.FileSystem.Bytes.begin(), Header.FileSystem.Bytes.end(), &Out[ffs::VolumeFileSystemOffset]);
  put64(&Out[ffs::VolumeFvLengthOffset], Header.FvLength);
  put32(&Out[ffs::VolumeSignatureOffset], Header.Signature);
  put32(&Out[ffs::VolumeAttributesOffset], Header.Attributes);
  // Written as given and not derived from the map, so a header may claim more or less than is
  // encoded here.
  put16(&Out[ffs::VolumeHeaderLengthOffset], Header.HeaderLength);
  put16(&Out[ffs::VolumeExtHeaderOffsetOffset], Header.ExtHeaderOffset);
  Out[ffs::VolumeRevisionOffset] = Header.Revision;
  for (size_t I = 0; I < Map.size(); ++I) {
    put32(&Out[FixedVolumeHeaderSize + I * BlockMapEntrySize], Map[I].NumBlocks);
    put32(&Out[FixedVolumeHeaderSize + I * BlockMapEntrySize + 4], Map[I].Length);
  }
  // Computed while the checksum field is still 0. The sum is limited to the bytes that exist,
  // because HeaderLength may reach past them; buildVolume repeats it over the finished image. A
  // checksum set by the caller is kept even if it does not add up.
  uint16_t Checksum = Header.Checksum
                          ? *Header.Checksum
                          : static_cast<uint16_t>(
                                0 - sum16(ByteView(Out).first(std::min<size_t>(Header.HeaderLength, Out.size()))));
  put16(&Out[ffs::VolumeChecksumOffset], Checksum);
  return Out;
}

Bytes encodeFileHeader(const FileHeader &Header) {
  Bytes Out(ffs::FileHeaderSize, 0);
  std::copy(Header.Name.Bytes.begin(), Header.Name.Bytes.end(), Out.begin());
  Out[ffs::FileTypeOffset] = Header.Type;
  Out[ffs::FileAttributesOffset] = Header.Attributes;
  put24(&Out[ffs::FileSizeOffset], Header.Size);
  Out[ffs::FileStateOffset] = Header.State;
  Out[ffs::FileChecksumOffset] = Header.FileChecksum.value_or(ffs::FileChecksumNone);
  // This has to come last, since it sums the name, type, attributes and size written above.
  Out[ffs::FileHeaderChecksumOffset] =
      Header.HeaderChecksum ? *Header.HeaderChecksum : fileHeaderChecksum(Out.data());
  return Out;
}

// The size stored in the header counts the header and the data, but not the padding that
// buildVolume leaves before the next file.
Bytes encodeFile(const FileSpec &File) {
  size_t Size = ffs::FileHeaderSize + File.Data.size();
  if (Size > ffs::MaxFileSize) throw LayoutError("file " + File.Name.Format() + " is too large for a 24-bit size");
  FileHeader Header;
  Header.Name = File.Name;
  Header.Type = File.Type;
  // The attribute bit follows DataChecksum whatever Attributes says. The parser uses that bit to
  // choose between summing the data and expecting the fixed value, so the two must agree.
  Header.Attributes = static_cast<uint8_t>(File.DataChecksum ? File.Attributes | ffs::FileAttributeChecksum
                                                             : File.Attributes & ~ffs::FileAttributeChecksum);
  Header.Size = static_cast<uint32_t>(Size);
  Header.State = File.State;
  // Covers the data alone, because the header has its own checksum.
  if (File.DataChecksum) Header.FileChecksum = static_cast<uint8_t>(0 - sum8(File.Data));
  Bytes Out = encodeFileHeader(Header);
  Out.insert(Out.end(), File.Data.begin(), File.Data.end());
  return Out;
}

Bytes encodeSection(uint8_t Type, ByteView Data) {
  Bytes Out;
  size_t Size = ffs::SectionHeaderSize + Data.size();
  // The largest 24-bit size is reserved as the mark of an extended header, so a section of exactly
  // that size already needs the long form.
  if (Size < ffs::MaxFileSize) {
    Out.resize(ffs::SectionHeaderSize);
    put24(Out.data(), static_cast<uint32_t>(Size));
  } else {
    // The size is counted again because the extended header is longer and is itself part of the
    // size.
    Size = ffs::SectionExtendedHeaderSize + Data.size();
    if (Size > UINT32_MAX) throw LayoutError("section too large");
    Out.resize(ffs::SectionExtendedHeaderSize);
    put24(Out.data(), ffs::MaxFileSize);
    put32(&Out[ffs::SectionHeaderSize], static_cast<uint32_t>(Size));
  }
  // The type byte sits right after the 24-bit size in both forms, and put24 leaves it alone.
  Out[3] = Type;
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// Padding goes in front of a section and is not counted in any section's size, so nothing follows
// the last one. Alignment is relative to the start of the file's data, the same origin that
// sections() uses.
Bytes encodeSections(const std::vector<SectionSpec> &Sections) {
  Bytes Out;
  for (const SectionSpec &Section : Sections) {
    Out.resize(alignUp(Out.size(), ffs::SectionAlignment), 0);
    Bytes Encoded = encodeSection(Section.Type, Section.Data);
    Out.insert(Out.end(), Encoded.begin(), Encoded.end());
  }
  return Out;
}

FileSpec rawFile(const Guid &Name, Bytes Data) {
  FileSpec File;
  File.Name = Name;
  File.Type = ffs::FileTypeRaw;
  File.Data = std::move(Data);
  return File;
}

// The payload is wrapped in a single raw section, so a reader reaches it through sections();
// rawFile stores its data without any section header.
FileSpec rawSectionFile(const Guid &Name, ByteView Payload) {
  FileSpec File;
  File.Name = Name;
  File.Type = ffs::FileTypeFreeform;
  File.Data = encodeSection(ffs::SectionTypeRaw, Payload);
  return File;
}

// The order matters: the files start after the header, the checksum is taken over the finished
// header, and the patches come last so that they can damage anything, checksums included.
Bytes buildVolume(const VolumeSpec &Spec) {
  // An explicit size may differ from FvLength, which gives an image shorter or longer than its
  // header claims.
  size_t Size = Spec.Size.value_or(static_cast<size_t>(Spec.Header.FvLength));
  Bytes Out(Size, ffs::Erased);
  Bytes Header = encodeVolumeHeader(Spec.Header);
  // A volume smaller than its own header receives just the part that fits.
  std::copy_n(Header.begin(), std::min(Header.size(), Size), Out.begin());

  // Files never overwrite the encoded header, even when HeaderLength says less.
  size_t Offset = std::max<size_t>(Spec.Header.HeaderLength, Header.size());
  for (const FileSpec &File : Spec.Files) {
    // Offsets are aligned from the start of the volume, and the gaps skipped here keep the erased
    // fill.
    Offset = alignUp(Offset, ffs::FileAlignment);
    Bytes Encoded = encodeFile(File);
    // Testing Offset first keeps Size - Offset from wrapping when alignment has moved past the
    // end.
    if (Offset > Size || Encoded.size() > Size - Offset) {
      throw LayoutError("file " + File.Name.Format() + " does not fit in a volume of " + std::to_string(Size) +
                        " bytes");
    }
    std::copy(Encoded.begin(), Encoded.end(), Out.begin() + static_cast<ptrdiff_t>(Offset));
    Offset += Encoded.size();
  }

  // The checksum covers the whole header length, which may reach past the encoded block map.
  if (!Spec.Header.Checksum && ffs::VolumeChecksumOffset + 2 <= std::min<size_t>(Spec.Header.HeaderLength, Size)) {
    // The field must be 0 while summing, or the value encodeVolumeHeader stored would be counted
    // in. That value stopped at the encoded block map, while this sum also takes the fill bytes up
    // to HeaderLength.
    put16(&Out[ffs::VolumeChecksumOffset], 0);
    ByteView Covered = ByteView(Out).first(std::min<size_t>(Spec.Header.HeaderLength, Size));
    put16(&Out[ffs::VolumeChecksumOffset], static_cast<uint16_t>(0 - sum16(Covered)));
  }

  for (const Patch &P : Spec.Patches) {
    // Written as a subtraction so that a huge offset or length cannot wrap and pass.
    if (P.Offset > Size || P.Data.size() > Size - P.Offset) throw LayoutError("patch outside the volume");
    std::copy(P.Data.begin(), P.Data.end(), Out.begin() + static_cast<ptrdiff_t>(P.Offset));
  }
  return Out;
}

// ---- Parsing ----

std::string_view describe(Issue What) {
  // With no default label, a compiler can warn about an enumerator that lacks a text; the return
  // after the switch answers values outside the list.
  switch (What) {
    case Issue::TruncatedVolumeHeader:
      return "volume header truncated";
    case Issue::BadSignature:
      return "no _FVH signature";
    case Issue::UnknownFileSystem:
      return "file system is not FFS2";
    case Issue::BadHeaderLength:
      return "header length outside the volume";
    case Issue::BadHeaderChecksum:
      return "volume header checksum does not add up to 0";
    case Issue::BadFvLength:
      return "FvLength shorter than the header";
    case Issue::FvLengthBeyondInput:
      return "FvLength reaches past the bytes given";
    case Issue::BadExtHeader:
      return "extended header outside the volume";
    case Issue::NonErasedFreeSpace:
      return "free space after the last file is not erased";
    case Issue::FileSizeTooSmall:
      return "file size below the 24-byte header";
    case Issue::FileBeyondVolume:
      return "file reaches past the end of the volume";
    case Issue::BadFileHeaderChecksum:
      return "file header checksum does not add up to 0";
    case Issue::BadFileChecksum:
      return "file data checksum is wrong";
    case Issue::FileNotValid:
      return "file state is not valid";
    case Issue::SectionTruncated:
      return "section header truncated";
    case Issue::SectionSizeTooSmall:
      return "section size below its header";
    case Issue::SectionBeyondFile:
      return "section reaches past the end of the file";
  }
  return "unknown issue";
}

FileState fileState(uint8_t State, bool ErasePolarity) {
  // Written state bits differ from the erased value; the most advanced one counts.
  uint8_t Set = ErasePolarity ? static_cast<uint8_t>(~State) : State;
  // Tested from the latest stage back to the earliest, as earlier bits stay set when a file moves
  // on. With erase polarity, 0xF8 inverts to 0x07 and reads as DataValid; clearing bit 0x10 later
  // gives 0xE8, which inverts to 0x17 and reads as Deleted.
  if (Set & 0x20) return FileState::HeaderInvalid;
  if (Set & 0x10) return FileState::Deleted;
  if (Set & 0x08) return FileState::MarkedForUpdate;
  if (Set & 0x04) return FileState::DataValid;
  if (Set & 0x02) return FileState::HeaderValid;
  if (Set & 0x01) return FileState::Construction;
  return FileState::Erased;
}

bool ParsedVolume::has(Issue What) const {
  return std::any_of(Findings.begin(), Findings.end(), [What](const Finding &F) { return F.What == What; });
}

// Returns the first file of that name that passes valid(), so a damaged or deleted copy ahead of a
// good one is passed over. The pointer leads into Files and lasts only as long as that vector is
// unchanged; null means no match.
const ParsedFile *ParsedVolume::findFile(const Guid &Name) const {
  for (const ParsedFile &File : Files) {
    if (File.Name == Name && File.valid()) return &File;
  }
  return nullptr;
}

ParsedVolume parseVolume(ByteView Volume) {
  ParsedVolume Result;
  // The reads below use fixed offsets within this header, so a shorter input ends the parse with
  // nothing but the finding.
  if (Volume.size() < FixedVolumeHeaderSize) {
    Result.Findings.push_back({Issue::TruncatedVolumeHeader, 0});
    return Result;
  }
  const uint8_t *Base = Volume.data();
  std::copy_n(Base + ffs::VolumeFileSystemOffset, 16, Result.FileSystem.Bytes.begin());
  Result.FvLength = get64(Base + ffs::VolumeFvLengthOffset);
  Result.Signature = get32(Base + ffs::VolumeSignatureOffset);
  Result.Attributes = get32(Base + ffs::VolumeAttributesOffset);
  Result.HeaderLength = get16(Base + ffs::VolumeHeaderLengthOffset);
  Result.Checksum = get16(Base + ffs::VolumeChecksumOffset);
  Result.ExtHeaderOffset = get16(Base + ffs::VolumeExtHeaderOffsetOffset);
  Result.Revision = Base[ffs::VolumeRevisionOffset];

  // A wrong signature, an unknown file system or an FvLength that is too long is noted without
  // stopping, so the caller still gets whatever can be read.
  if (Result.Signature != ffs::VolumeSignature)
    Result.Findings.push_back({Issue::BadSignature, ffs::VolumeSignatureOffset});
  if (Result.FileSystem != guids::Ffs2FileSystem) {
    Result.Findings.push_back({Issue::UnknownFileSystem, ffs::VolumeFileSystemOffset});
  }
  if (Result.FvLength > Volume.size())
    Result.Findings.push_back({Issue::FvLengthBeyondInput, ffs::VolumeFvLengthOffset});
  // The walk ends at the declared length or at the end of the input, whichever comes first.
  const size_t End = static_cast<size_t>(std::min<uint64_t>(Result.FvLength, Volume.size()));

  // Nothing after this can be located without a usable header length, and the checksum below reads
  // exactly that many bytes.
  if (Result.HeaderLength < FixedVolumeHeaderSize || Result.HeaderLength > Volume.size()) {
    Result.Findings.push_back({Issue::BadHeaderLength, ffs::VolumeHeaderLengthOffset});
    return Result;
  }
  for (size_t P = FixedVolumeHeaderSize; P + BlockMapEntrySize <= Result.HeaderLength; P += BlockMapEntrySize) {
    BlockMapEntry Entry{get32(Base + P), get32(Base + P + 4)};
    // The all-zero entry ends the list and is not stored, so the default map of encodeVolumeHeader
    // comes back as one entry.
    if (Entry == BlockMapEntry{}) break;
    Result.BlockMap.push_back(Entry);
  }
  // The stored checksum is part of the sum, so an intact header adds up to 0.
  if (sum16(Volume.first(Result.HeaderLength)) != 0) {
    Result.Findings.push_back({Issue::BadHeaderChecksum, ffs::VolumeChecksumOffset});
  }
  // Past this test HeaderLength is no greater than End, which the range arithmetic below relies
  // on.
  if (Result.FvLength < Result.HeaderLength) {
    Result.Findings.push_back({Issue::BadFvLength, ffs::VolumeFvLengthOffset});
    return Result;
  }

  size_t Offset = Result.HeaderLength;
  if (Result.ExtHeaderOffset != 0) {
    // The first file follows the extended header, whose own size is its fifth dword.
    size_t Ext = Result.ExtHeaderOffset;
    // The tests run from left to right: the size is read from the extended header once its minimum
    // of 20 bytes is known to lie inside the volume. The last test keeps the first file's offset
    // from passing End.
    if (Ext < Result.HeaderLength || Ext > End || End - Ext < ExtHeaderMinimumSize ||
        get32(Base + Ext + ExtHeaderSizeOffset) > End - Ext) {
      Result.Findings.push_back({Issue::BadExtHeader, ffs::VolumeExtHeaderOffsetOffset});
      return Result;
    }
    Offset = Ext + get32(Base + Ext + ExtHeaderSizeOffset);
  }

  const bool ErasePolarity = (Result.Attributes & ffs::AttributeErasePolarity) != 0;
  const uint8_t ErasedByte = ErasePolarity ? 0xFF : 0x00;
  // Each accepted file advances Offset by at least its 24-byte header, so the walk ends. Padding
  // between files is skipped by the alignment and not examined.
  for (Offset = alignUp(Offset, ffs::FileAlignment); Offset < End; Offset = alignUp(Offset, ffs::FileAlignment)) {
    ByteView Rest = Volume.subspan(Offset, End - Offset);
    bool HeaderErased =
        Rest.size() >= ffs::FileHeaderSize && std::all_of(Rest.begin(), Rest.begin() + ffs::FileHeaderSize,
                                                          [ErasedByte](uint8_t B) { return B == ErasedByte; });
    // A tail too short for a header cannot hold a file, so it is treated as free space too.
    if (Rest.size() < ffs::FileHeaderSize || HeaderErased) {
      // Free space: everything up to the end of the volume must still be erased.
      auto Dirty = std::find_if(Rest.begin(), Rest.end(), [ErasedByte](uint8_t B) { return B != ErasedByte; });
      if (Dirty != Rest.end()) {
        // Reports the first byte that is not erased, as an offset from the start of the volume.
        Result.Findings.push_back({Issue::NonErasedFreeSpace, Offset + static_cast<size_t>(Dirty - Rest.begin())});
      }
      break;
    }
    const uint8_t *Header = Rest.data();
    ParsedFile File;
    std::copy_n(Header, 16, File.Name.Bytes.begin());
    File.HeaderChecksum = Header[ffs::FileHeaderChecksumOffset];
    File.FileChecksum = Header[ffs::FileChecksumOffset];
    File.Type = Header[ffs::FileTypeOffset];
    File.Attributes = Header[ffs::FileAttributesOffset];
    File.Size = get24(Header + ffs::FileSizeOffset);
    File.State = Header[ffs::FileStateOffset];
    File.Offset = Offset;
    // The size is the only link to the next file, so a size that is too small or too large ends
    // the walk, and the file is not listed. This test also keeps the data length below from
    // wrapping.
    if (File.Size < ffs::FileHeaderSize) {
      Result.Findings.push_back({Issue::FileSizeTooSmall, Offset});
      break;
    }
    if (File.Size > Rest.size()) {
      Result.Findings.push_back({Issue::FileBeyondVolume, Offset});
      break;
    }
    File.Data = Rest.subspan(ffs::FileHeaderSize, File.Size - ffs::FileHeaderSize);
    File.HeaderChecksumOk = fileHeaderChecksum(Header) == File.HeaderChecksum;
    // With the checksum attribute, data and stored byte must add up to 0; without it the byte must
    // hold the fixed value that encodeFileHeader writes by default.
    File.FileChecksumOk = (File.Attributes & ffs::FileAttributeChecksum)
                              ? static_cast<uint8_t>(sum8(File.Data) + File.FileChecksum) == 0
                              : File.FileChecksum == ffs::FileChecksumNone;
    FileState State = fileState(File.State, ErasePolarity);
    // A file marked for update still holds complete data, so it counts as usable like one that is
    // DataValid.
    File.StateOk = State == FileState::DataValid || State == FileState::MarkedForUpdate;
    if (!File.HeaderChecksumOk) Result.Findings.push_back({Issue::BadFileHeaderChecksum, Offset});
    if (!File.FileChecksumOk) Result.Findings.push_back({Issue::BadFileChecksum, Offset});
    if (!File.StateOk) Result.Findings.push_back({Issue::FileNotValid, Offset});
    // Files with bad checksums or states are listed as well, with their flags cleared, because
    // their size still leads to the next file.
    Result.Files.push_back(File);
    Offset += File.Size;
  }
  return Result;
}

// Walks like parseVolume: sections with a sound size are collected, and the first unusable size
// ends the list with a finding. Offsets count from the start of FileData, and empty data gives an
// empty result.
SectionList sections(ByteView FileData) {
  SectionList Result;
  for (size_t Offset = 0; Offset < FileData.size(); Offset = alignUp(Offset, ffs::SectionAlignment)) {
    ByteView Rest = FileData.subspan(Offset);
    if (Rest.size() < ffs::SectionHeaderSize) {
      Result.Findings.push_back({Issue::SectionTruncated, Offset});
      break;
    }
    ParsedSection Section;
    Section.Offset = Offset;
    Section.Type = Rest[3];
    Section.Size = get24(Rest.data());
    size_t HeaderSize = ffs::SectionHeaderSize;
    // The reserved 24-bit value means that the real size is in the dword after the common header,
    // so that many more bytes must be present before it is read.
    if (Section.Size == ffs::MaxFileSize) {
      if (Rest.size() < ffs::SectionExtendedHeaderSize) {
        Result.Findings.push_back({Issue::SectionTruncated, Offset});
        break;
      }
      HeaderSize = ffs::SectionExtendedHeaderSize;
      Section.Size = get32(Rest.data() + ffs::SectionHeaderSize);
    }
    // Compared with the header form actually in use. This keeps the data length from wrapping and
    // makes sure that Offset moves forward.
    if (Section.Size < HeaderSize) {
      Result.Findings.push_back({Issue::SectionSizeTooSmall, Offset});
      break;
    }
    if (Section.Size > Rest.size()) {
      Result.Findings.push_back({Issue::SectionBeyondFile, Offset});
      break;
    }
    Section.Data = Rest.subspan(HeaderSize, Section.Size - HeaderSize);
    Result.Sections.push_back(Section);
    Offset += Section.Size;
  }
  return Result;
}

// Raw and pad files carry plain bytes that sections() would misread as headers; data of other
// types is taken to be a run of sections.
bool hasSections(uint8_t FileType) { return FileType != ffs::FileTypeRaw && FileType != ffs::FileTypePad; }

// Tries each aligned offset. The signature could turn up in ordinary data, so a hit also needs
// consistent lengths and a header that adds up to 0.
std::vector<size_t> findVolumes(ByteView Flash) {
  std::vector<size_t> Found;
  for (size_t Offset = 0; Offset + FixedVolumeHeaderSize <= Flash.size();) {
    const uint8_t *Base = Flash.data() + Offset;
    if (get32(Base + ffs::VolumeSignatureOffset) == ffs::VolumeSignature) {
      uint64_t FvLength = get64(Base + ffs::VolumeFvLengthOffset);
      uint16_t HeaderLength = get16(Base + ffs::VolumeHeaderLengthOffset);
      // The order guards the sum: HeaderLength is at most FvLength, which is at most the bytes
      // left, so the subspan stays inside Flash. FvLength is compared in 64 bits before it is
      // narrowed below.
      if (HeaderLength >= FixedVolumeHeaderSize && FvLength >= HeaderLength && FvLength <= Flash.size() - Offset &&
          sum16(Flash.subspan(Offset, HeaderLength)) == 0) {
        Found.push_back(Offset);
        // Skips the whole volume, so one nested inside it is not reported; rounding up keeps the
        // scan on its grid.
        Offset += alignUp(static_cast<size_t>(FvLength), ffs::FileAlignment);
        continue;
      }
    }
    // A rejected candidate costs a single step, because its length cannot be relied on to skip
    // further.
    Offset += ffs::FileAlignment;
  }
  return Found;
}

}  // namespace image
