// The driver's host image as the fuzz targets load it, linked in place of the board's own
// loader (sim/board/DriverImage.cpp). The board's loader maps a fresh copy per boot and unmaps
// it after; the fuzzer keeps the image's coverage counters between runs and reads them after
// each one, so an image that comes and goes would leave it reading unmapped memory. This loader
// maps the image once, records every writable byte of it as the load left it, and gives every
// later boot the same fresh module globals by writing those bytes back: what a new load gives.
// The coverage counters are the one writable section left alone.
//
// It also stands between the image and the board's hardware door: every access the driver
// makes is checked against the places a driver may reach (the flash window, the SPI
// controller's registers, the top-swap register, the chipset's ports) before it goes on to the
// board. An access anywhere else ends the run at once with the access named, so the fuzzer
// keeps the input.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "board/DriverImage.h"
#include "door/SimDoorAbi.h"

namespace sim {

namespace {

struct WritableRange {
  uint8_t *Start;
  std::vector<uint8_t> AtLoad;
};

struct LoadedImage {
  void *Handle = nullptr;
  SimDoorOps *Door = nullptr;
  std::vector<WritableRange> Ranges;
};

std::map<std::string, LoadedImage> &Images() {
  static std::map<std::string, LoadedImage> Loaded;
  return Loaded;
}

// What the board wrote into the door for the boot under way; the image's own door holds the
// checking doors below, which pass every access on to this one.
SimDoorOps BoardDoor;

// The instrumented image's globals carry redzones that the address sanitizer watches; the
// restore writes them as they were, so it must not be seen as an access of its own.
__attribute__((no_sanitize("address"))) void CopyRaw(uint8_t *Destination, const uint8_t *Source, size_t Count) {
  volatile uint8_t *To = Destination;
  for (size_t Index = 0; Index < Count; ++Index) To[Index] = Source[Index];
}
__attribute__((no_sanitize("address"))) void SaveRaw(std::vector<uint8_t> &To, const uint8_t *From, size_t Count) {
  To.resize(Count);
  const volatile uint8_t *Source = From;
  for (size_t Index = 0; Index < Count; ++Index) To[Index] = Source[Index];
}

[[noreturn]] void Stray(const char *What, uint64_t Address, unsigned Width) {
  std::fprintf(stderr, "fuzz: the driver made a %s%u at 0x%llX, outside the flash window and the chipset\n", What,
               Width * 8, static_cast<unsigned long long>(Address));
  std::abort();
}

uint64_t CheckedMemRead(void *, uint64_t Address, unsigned Width) {
  if (!fuzzchecks::MemoryAllowed(Address, Width, false)) Stray("memory read", Address, Width);
  return BoardDoor.MemRead(BoardDoor.Board, Address, Width);
}
void CheckedMemWrite(void *, uint64_t Address, unsigned Width, uint64_t Value) {
  if (!fuzzchecks::MemoryAllowed(Address, Width, true)) Stray("memory write", Address, Width);
  BoardDoor.MemWrite(BoardDoor.Board, Address, Width, Value);
}
uint32_t CheckedIoRead(void *, uint16_t Port, unsigned Width) {
  if (!fuzzchecks::PortAllowed(Port, Width)) Stray("port read", Port, Width);
  return BoardDoor.IoRead(BoardDoor.Board, Port, Width);
}
void CheckedIoWrite(void *, uint16_t Port, unsigned Width, uint32_t Value) {
  if (!fuzzchecks::PortAllowed(Port, Width)) Stray("port write", Port, Width);
  BoardDoor.IoWrite(BoardDoor.Board, Port, Width, Value);
}
uint64_t PassReadMsr(void *, uint32_t Index) { return BoardDoor.ReadMsr(BoardDoor.Board, Index); }
uint64_t PassReadFlags(void *) { return BoardDoor.ReadFlags(BoardDoor.Board); }
void PassSetInterruptFlag(void *, bool Enabled) { BoardDoor.SetInterruptFlag(BoardDoor.Board, Enabled); }

const SimDoorOps CheckingDoor = {nullptr,        CheckedMemRead, CheckedMemWrite, CheckedIoRead,
                                 CheckedIoWrite, PassReadMsr,    PassReadFlags,   PassSetInterruptFlag};

// The writable sections of the image file (all but the coverage counters and what the loader
// makes read-only after relocation), as ranges of the loaded image.
bool FindWritableRanges(const std::vector<char> &File, uint8_t *LoadBase, std::vector<WritableRange> *Ranges) {
  if (File.size() < sizeof(Elf64_Ehdr)) return false;
  const auto *Header = reinterpret_cast<const Elf64_Ehdr *>(File.data());
  if (std::memcmp(Header->e_ident, ELFMAG, SELFMAG) != 0 || Header->e_ident[EI_CLASS] != ELFCLASS64) return false;
  uint64_t RelroStart = 0, RelroEnd = 0;
  for (unsigned Index = 0; Index < Header->e_phnum; ++Index) {
    const auto *Segment =
        reinterpret_cast<const Elf64_Phdr *>(File.data() + Header->e_phoff + Index * Header->e_phentsize);
    if (Segment->p_type == PT_GNU_RELRO) {
      const uint64_t Page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      RelroStart = Segment->p_vaddr & ~(Page - 1);
      RelroEnd = (Segment->p_vaddr + Segment->p_memsz) & ~(Page - 1);
    }
  }
  const auto *Sections = reinterpret_cast<const Elf64_Shdr *>(File.data() + Header->e_shoff);
  const char *Names = File.data() + Sections[Header->e_shstrndx].sh_offset;
  for (unsigned Index = 0; Index < Header->e_shnum; ++Index) {
    const Elf64_Shdr &Section = Sections[Index];
    if ((Section.sh_flags & (SHF_ALLOC | SHF_WRITE)) != (SHF_ALLOC | SHF_WRITE) || Section.sh_size == 0) continue;
    if (Section.sh_flags & SHF_TLS) continue;
    // The coverage counters belong to the fuzzer; the PC table never changes after relocation.
    const char *Name = Names + Section.sh_name;
    if (std::strcmp(Name, "__sancov_cntrs") == 0 || std::strcmp(Name, "__sancov_pcs") == 0) continue;
    uint64_t Start = Section.sh_addr, End = Section.sh_addr + Section.sh_size;
    // The loader makes the whole pages of the relocation-read-only range read-only; a section
    // may begin inside the last of them (.got.plt does).
    if (Start >= RelroStart && Start < RelroEnd) Start = RelroEnd;
    if (Start >= End) continue;
    WritableRange Range;
    Range.Start = LoadBase + Start;
    SaveRaw(Range.AtLoad, Range.Start, End - Start);
    Ranges->push_back(std::move(Range));
  }
  return true;
}

bool LoadOnce(const std::string &Path, LoadedImage *Image, std::string *Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    *Error = "cannot read driver image " + Path;
    return false;
  }
  std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  Image->Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Image->Handle == nullptr) {
    *Error = "cannot load driver image " + Path + ": " + dlerror();
    return false;
  }
  link_map *Map = nullptr;
  if (dlinfo(Image->Handle, RTLD_DI_LINKMAP, &Map) != 0 ||
      !FindWritableRanges(Bytes, reinterpret_cast<uint8_t *>(Map->l_addr), &Image->Ranges)) {
    *Error = "cannot find the writable sections of driver image " + Path;
    return false;
  }
  Image->Door = static_cast<SimDoorOps *>(dlsym(Image->Handle, SIM_DOOR_SYMBOL));
  return true;
}

}  // namespace

std::unique_ptr<DriverImage> DriverImage::Load(const std::string &Path, std::string *Error) {
  auto Found = Images().find(Path);
  if (Found == Images().end()) {
    LoadedImage Image;
    if (!LoadOnce(Path, &Image, Error)) return nullptr;
    Found = Images().emplace(Path, std::move(Image)).first;
  } else {
    for (const WritableRange &Range : Found->second.Ranges) {
      CopyRaw(Range.Start, Range.AtLoad.data(), Range.AtLoad.size());
    }
  }
  if (Found->second.Door != nullptr) *Found->second.Door = CheckingDoor;
  BoardDoor = SimDoorOps{};
  return std::unique_ptr<DriverImage>(new DriverImage(Found->second.Handle));
}

// The image stays mapped for the next boot.
DriverImage::~DriverImage() = default;

void *DriverImage::Symbol(const char *Name) const {
  // The board fills in the door it finds here; the image keeps the checking one.
  if (std::strcmp(Name, SIM_DOOR_SYMBOL) == 0) return &BoardDoor;
  return dlsym(Handle_, Name);
}

std::string DefaultDriverPath() {
  if (const char *Path = std::getenv("BOOTLOGO_DRIVER")) return Path;
  return BOOTLOGO_DRIVER_PATH;
}

}  // namespace sim
