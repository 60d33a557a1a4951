/*
 * Turns raw flash bytes into a list of files, and a file's bytes into a list of sections, without
 * copying the contents. WalkVolume checks the volume header, then steps from file header to file
 * header by their sizes, recording dead files as well as valid ones. FindValidFile searches that
 * result, and SectionsOf splits the data of one file in the same stepping way. The spans handed
 * out point into the caller's window, so they last only as long as its memory.
 */
#include "uefi/VolumeWalk.h"

#include <algorithm>
#include <cstring>

#include "uefi/HandleDatabase.h"

namespace sim {

namespace {

constexpr size_t VolumeHeaderMinimum = 0x38;  // through Revision; the block map follows
constexpr uint32_t ErasePolarity = 0x00000800;
constexpr size_t FileHeaderSize = 24;
constexpr size_t LargeFileHeaderSize = 32;
constexpr uint32_t LargeSectionMarker = 0xFFFFFF;

uint16_t Read16(const uint8_t *P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
uint32_t Read24(const uint8_t *P) { return P[0] | P[1] << 8 | static_cast<uint32_t>(P[2]) << 16; }
// The top byte is widened before the shift, since as a promoted int a value of 0x80 or more would
// run into the sign bit.
uint32_t Read32(const uint8_t *P) { return Read24(P) | static_cast<uint32_t>(P[3]) << 24; }
uint64_t Read64(const uint8_t *P) { return Read32(P) | static_cast<uint64_t>(Read32(P + 4)) << 32; }

// Alignment must be a power of two for the mask to work: 0x5C aligned to 8 gives 0x60.
size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// The file state is the highest state bit set, with the bits inverted under erase polarity 1.
enum class FileState { Free, UnderConstruction, Valid, Gone };
// The tests run from the latest state to the earliest because earlier bits stay set. Under
// polarity 1 a stored 0xF8 inverts to 0x07, which includes the data-valid bit, so the file is
// Valid.
FileState StateOf(uint8_t Stored, bool PolarityOne) {
  uint8_t State = PolarityOne ? static_cast<uint8_t>(~Stored) : Stored;
  if (State & (EFI_FILE_HEADER_INVALID | EFI_FILE_DELETED)) return FileState::Gone;
  if (State & (EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DATA_VALID)) return FileState::Valid;
  if (State & EFI_FILE_HEADER_VALID) return FileState::Gone;  // header written, data never completed
  if (State & EFI_FILE_HEADER_CONSTRUCTION) return FileState::UnderConstruction;
  return FileState::Free;
}

}  // namespace

std::optional<VolumeView> WalkVolume(std::span<const uint8_t> Window, uint64_t WindowBase, uint32_t Base) {
  // The first test must come first: the subtraction is unsigned and would wrap for a Base below
  // the window.
  if (Base < WindowBase || Base - WindowBase >= Window.size()) {
    return std::nullopt;
  }
  std::span<const uint8_t> Rest = Window.subspan(static_cast<size_t>(Base - WindowBase));
  if (Rest.size() < VolumeHeaderMinimum) {
    return std::nullopt;
  }
  const uint8_t *H = Rest.data();
  if (Read32(H + 0x28) != EFI_FVH_SIGNATURE) {
    return std::nullopt;
  }
  // A volume that claims more than the window holds is cut to what is there.
  uint64_t Length = std::min<uint64_t>(Read64(H + 0x20), Rest.size());
  size_t HeaderLength = Read16(H + 0x30);
  if (HeaderLength < VolumeHeaderMinimum || HeaderLength > Length) {
    return std::nullopt;
  }
  std::span<const uint8_t> Volume = Rest.first(static_cast<size_t>(Length));
  VolumeView View;
  View.attributes = Read32(H + 0x2C);
  bool PolarityOne = (View.attributes & ErasePolarity) != 0;
  uint8_t Erased = PolarityOne ? 0xFF : 0x00;

  // Files begin after the header, or after the extension header when there is one.
  size_t Offset = HeaderLength;
  size_t ExtOffset = Read16(H + 0x34);
  if (ExtOffset != 0) {
    // The extension header's size field is its bytes 16 to 19, hence 20; if they don't fit, the
    // view keeps its attributes but has no files.
    if (ExtOffset + 20 > Volume.size()) return View;
    Offset = std::max(Offset, ExtOffset + Read32(Volume.data() + ExtOffset + 16));
  }
  Offset = AlignUp(Offset, 8);

  while (Offset < Volume.size() && Volume.size() - Offset >= FileHeaderSize) {
    const uint8_t *F = Volume.data() + Offset;
    if (std::all_of(F, F + FileHeaderSize, [&](uint8_t B) { return B == Erased; })) {
      break;  // free space up to the end of the volume
    }
    FileState State = StateOf(F[0x17], PolarityOne);
    if (State == FileState::Free || State == FileState::UnderConstruction) {
      break;  // the size of such a header cannot be trusted
    }
    uint8_t Attributes = F[0x13];
    size_t HeaderSize = FileHeaderSize;
    uint64_t Size = Read24(F + 0x14);
    if (Attributes & FFS_ATTRIB_LARGE_FILE) {
      if (Volume.size() - Offset < LargeFileHeaderSize) break;
      HeaderSize = LargeFileHeaderSize;
      Size = Read64(F + FileHeaderSize);
    }
    // The lower bound also guarantees progress, as a size of 0 would loop forever.
    if (Size < HeaderSize || Size > Volume.size() - Offset) {
      break;  // a corrupt size: nothing after it can be located
    }
    FfsFile File;
    std::memcpy(&File.name, F, sizeof(EFI_GUID));
    File.type = F[0x12];
    File.attributes = Attributes;
    // Gone files are listed too, with valid false, because their size still leads to the next
    // header.
    File.valid = State == FileState::Valid;
    File.offset = Offset;
    File.data = Volume.subspan(Offset + HeaderSize, static_cast<size_t>(Size) - HeaderSize);
    View.files.push_back(File);
    // Rounding up can pass the volume's end, so the loop compares Offset with the size before
    // subtracting.
    Offset = AlignUp(Offset + static_cast<size_t>(Size), 8);
  }
  return View;
}

// The pointer refers into Volume.files and dangles once that vector changes or goes away.
const FfsFile *FindValidFile(const VolumeView &Volume, const EFI_GUID &Name) {
  for (const FfsFile &File : Volume.files) {
    if (File.valid && SameGuid(File.name, Name)) {
      return &File;
    }
  }
  return nullptr;
}

bool HoldsSections(uint8_t FileType) {
  return FileType != EFI_FV_FILETYPE_RAW && FileType != EFI_FV_FILETYPE_FFS_PAD;
}

// File type is not checked here, so callers should ask HoldsSections first. A bad size ends the
// walk but keeps the sections already found.
std::vector<FfsSection> SectionsOf(std::span<const uint8_t> Data) {
  std::vector<FfsSection> Sections;
  size_t Offset = 0;
  while (Offset < Data.size() && Data.size() - Offset >= sizeof(EFI_COMMON_SECTION_HEADER)) {
    const uint8_t *S = Data.data() + Offset;
    size_t HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    uint64_t Size = Read24(S);
    if (Size == LargeSectionMarker) {
      if (Data.size() - Offset < 8) break;
      HeaderSize = 8;
      Size = Read32(S + 4);
    }
    if (Size < HeaderSize || Size > Data.size() - Offset) {
      break;
    }
    Sections.push_back(FfsSection{S[3], Data.subspan(Offset + HeaderSize, static_cast<size_t>(Size) - HeaderSize)});
    // Sections are aligned to 4 from the start of Data: one of 0x15 bytes at 0 puts the next at
    // 0x18.
    Offset = AlignUp(Offset + static_cast<size_t>(Size), 4);
  }
  return Sections;
}

}  // namespace sim
