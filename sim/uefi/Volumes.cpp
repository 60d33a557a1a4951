// EFI_FIRMWARE_VOLUME2_PROTOCOL, one instance per published volume, each on a handle of its
// own. Every call reads the flash as it is at that moment: the driver may rewrite flash
// during a boot, and the volume protocol sees the new contents as real firmware would.
//
// What it serves, as firmware's volume driver checks a volume:
// - A file whose 8-bit header checksum does not add up (State and the file checksum byte
//   taken as 0) is not a file: it is never found, and the walk steps over it by its Size
//   (modelling choice).
// - A file whose state says its data is valid (or marked for update) must carry a good file
//   checksum: with data checksumming on (attribute 0x40) the data and the checksum byte add up
//   to 0, without it the byte is 0xAA. One such file with a bad checksum makes the volume
//   corrupt, and then none of its files is found. Deleted and half-written files are passed
//   over without that check (modelling choice).
// - Of several valid files with the same name the first wins.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/FirmwareVolume.h"
#include "uefi/FirmwareState.h"
#include "uefi/PlatformValues.h"

namespace sim {

namespace {

constexpr uint64_t FlashWindowBase = 0xFFA00000ULL;
constexpr uint32_t VolumeSignature = 0x4856465F;  // "_FVH"
constexpr EFI_SECTION_TYPE SectionAll = 0x00;
constexpr EFI_FV_FILETYPE FileTypeAll = 0x00;

Firmware::State::Volume *VolumeOf(Firmware::State &S, const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  for (auto &V : S.volumes) {
    if (&V->protocol == This) return V.get();
  }
  return nullptr;
}

std::string VolumeText(const Firmware::State::Volume &V) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "volume 0x%08X", V.base);
  return Text;
}

// The volume at the instance's base as the flash holds it now, or nothing when no volume
// header is there. The parse reads only inside the window and, within it, only inside the
// volume's own length.
std::optional<image::ParsedVolume> ReadVolume(Firmware::State &S, const Firmware::State::Volume &V) {
  std::span<const uint8_t> Window = S.flashWindow();
  if (V.base < FlashWindowBase || V.base - FlashWindowBase >= Window.size()) {
    return std::nullopt;
  }
  image::ParsedVolume Volume = image::parseVolume(Window.subspan(static_cast<size_t>(V.base - FlashWindowBase)));
  if (Volume.Signature != VolumeSignature || Volume.has(image::Issue::TruncatedVolumeHeader)) {
    return std::nullopt;
  }
  return Volume;
}

// The files the volume serves, in flash order: none when a valid file's checksum is bad.
std::vector<const image::ParsedFile *> ValidFiles(const image::ParsedVolume &Volume) {
  std::vector<const image::ParsedFile *> Valid;
  for (const image::ParsedFile &File : Volume.Files) {
    if (!File.HeaderChecksumOk || !File.StateOk) continue;
    if (!File.FileChecksumOk) return {};  // the volume is corrupt
    Valid.push_back(&File);
  }
  return Valid;
}

// The caller's file name, read as bytes: x86 firmware takes a GUID at any address, and a
// caller's GUID may sit unaligned inside a packed table.
EFI_GUID CallerGuid(const EFI_GUID *Guid) {
  EFI_GUID Copy;
  std::memcpy(&Copy, Guid, sizeof(Copy));
  return Copy;
}

const image::ParsedFile *FindValidFile(const std::optional<image::ParsedVolume> &Volume, const EFI_GUID &Name) {
  if (!Volume) return nullptr;
  image::Guid Wanted;
  std::memcpy(Wanted.Bytes.data(), &Name, sizeof(Name));
  for (const image::ParsedFile *File : ValidFiles(*Volume)) {
    if (File->Name == Wanted) return File;
  }
  return nullptr;
}

// Hands out data the way the volume protocol does: a pool buffer of the firmware's when the
// caller passes none (the caller owns it), otherwise as much as the caller's buffer holds.
EFI_STATUS Deliver(Firmware::State &S, std::span<const uint8_t> Data, PoolOwner Owner, VOID **Buffer,
                   UINTN *BufferSize, std::string &Detail) {
  if (*Buffer == nullptr) {
    void *Memory = S.pool.allocate(Data.size(), Owner);
    if (Memory == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Memory, Data.data(), Data.size());
    *Buffer = Memory;
    *BufferSize = Data.size();
    Detail += " -> " + std::to_string(Data.size()) + " bytes in a new pool buffer " + PointerText(Memory);
    return EFI_SUCCESS;
  }
  size_t Copied = std::min<size_t>(*BufferSize, Data.size());
  std::memcpy(*Buffer, Data.data(), Copied);
  *BufferSize = Data.size();
  Detail +=
      " -> " + std::to_string(Copied) + " of " + std::to_string(Data.size()) + " bytes into the caller's buffer";
  return Copied < Data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes) {
  return Serve("Fv.GetVolumeAttributes", [&](Firmware::State &S, std::string &Detail) {
    Firmware::State::Volume *V = VolumeOf(S, This);
    if (V == nullptr || FvAttributes == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Detail = VolumeText(*V);
    std::optional<image::ParsedVolume> View = ReadVolume(S, *V);
    *FvAttributes = View ? View->Attributes : 0;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                           UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                           UINT32 *AuthenticationStatus) {
  return Serve("Fv.ReadFile", [&](Firmware::State &S, std::string &Detail) {
    Firmware::State::Volume *V = VolumeOf(S, This);
    if (V == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
        FileAttributes == nullptr || AuthenticationStatus == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const EFI_GUID Name = CallerGuid(NameGuid);
    Detail = VolumeText(*V) + ", file " + GuidText(Name);
    // The parsed volume outlives every use of the file found in it.
    std::optional<image::ParsedVolume> View = ReadVolume(S, *V);
    const image::ParsedFile *File = FindValidFile(View, Name);
    if (File == nullptr) {
      return EFI_NOT_FOUND;
    }
    *FoundType = File->Type;
    *FileAttributes = 0;
    *AuthenticationStatus = 0;
    // Without a buffer pointer the caller asks for the file's type and size only.
    if (Buffer == nullptr) {
      *BufferSize = File->Data.size();
      return EFI_SUCCESS;
    }
    return Deliver(S, File->Data, PoolOwner::ReadFile, Buffer, BufferSize, Detail);
  });
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  return Serve("Fv.ReadSection", [&](Firmware::State &S, std::string &Detail) {
    Firmware::State::Volume *V = VolumeOf(S, This);
    if (V == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
        AuthenticationStatus == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    char Text[64];
    std::snprintf(Text, sizeof(Text), ", section type 0x%02X instance %llu", SectionType,
                  static_cast<unsigned long long>(SectionInstance));
    const EFI_GUID Name = CallerGuid(NameGuid);
    Detail = VolumeText(*V) + ", file " + GuidText(Name) + Text;
    std::optional<image::ParsedVolume> View = ReadVolume(S, *V);
    const image::ParsedFile *File = FindValidFile(View, Name);
    // A RAW file is plain data: it has no sections to find.
    if (File == nullptr || !image::hasSections(File->Type)) {
      return EFI_NOT_FOUND;
    }
    UINTN Seen = 0;
    for (const image::ParsedSection &Section : image::sections(File->Data).Sections) {
      if (SectionType != SectionAll && Section.Type != SectionType) {
        continue;
      }
      if (Seen++ == SectionInstance) {
        *AuthenticationStatus = 0;
        return Deliver(S, Section.Data, PoolOwner::ReadSection, Buffer, BufferSize, Detail);
      }
    }
    return EFI_NOT_FOUND;
  });
}

// The key is the index, among the volume's valid files, of the next file to look at.
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                              EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  return Serve("Fv.GetNextFile", [&](Firmware::State &S, std::string &Detail) {
    Firmware::State::Volume *V = VolumeOf(S, This);
    if (V == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
        Size == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    uint64_t Next = 0;
    std::memcpy(&Next, Key, sizeof(Next));
    Detail = VolumeText(*V) + ", key " + std::to_string(Next);
    std::optional<image::ParsedVolume> View = ReadVolume(S, *V);
    if (!View) {
      return EFI_NOT_FOUND;
    }
    std::vector<const image::ParsedFile *> Valid = ValidFiles(*View);
    for (uint64_t Index = Next; Index < Valid.size(); ++Index) {
      const image::ParsedFile &File = *Valid[Index];
      if (*FileType != FileTypeAll && File.Type != *FileType) {
        continue;
      }
      *FileType = File.Type;
      std::memcpy(NameGuid, File.Name.Bytes.data(), sizeof(EFI_GUID));
      *Attributes = 0;
      *Size = File.Data.size();
      uint64_t NewKey = Index + 1;
      std::memcpy(Key, &NewKey, sizeof(NewKey));
      Detail += " -> " + File.Name.Format();
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  });
}

}  // namespace

#define SIM_UNIMPLEMENTED_FV(Member) SIM_UNIMPLEMENTED("firmware volume service", "Fv.", Volume.protocol, Member)

void Firmware::State::setUpVolumes() {
  static constexpr EFI_GUID VolumeGuid = platform::FirmwareVolume2Protocol;
  for (uint32_t Base : config.publishedVolumes) {
    auto Owned = std::make_unique<Volume>();
    Volume &Volume = *Owned;
    Volume.base = Base;
    Volume.protocol.GetVolumeAttributes = GetVolumeAttributes;
    SIM_UNIMPLEMENTED_FV(SetVolumeAttributes);
    Volume.protocol.ReadFile = ReadFile;
    Volume.protocol.ReadSection = ReadSection;
    SIM_UNIMPLEMENTED_FV(WriteFile);
    Volume.protocol.GetNextFile = GetNextFile;
    Volume.protocol.KeySize = sizeof(uint64_t);
    Volume.protocol.ParentHandle = nullptr;
    SIM_UNIMPLEMENTED_FV(GetInfo);
    SIM_UNIMPLEMENTED_FV(SetInfo);
    Volume.handle = handles.newHandle();
    handles.add(Volume.handle, VolumeGuid, &Volume.protocol);
    volumes.push_back(std::move(Owned));
  }
}

}  // namespace sim
