// Writes the seed corpora of the whole-boot and chip-model targets (not a fuzzer itself):
// MakeBootSeeds KIND FOLDER, KIND one of boot_flash, boot_platform, spi_models.
//
// boot_flash seeds name each board and each record state, then the damage that leads to the
// paths worth reaching: a new logo (a rewrite), the switch bit, a volume without its
// signature, a file of size 0, a volume longer than the window, the refused image signature,
// a consumer with its own buffer. The other targets read their inputs as a stream of choices;
// their seeds are fixed pseudo-random bytes of a spread of lengths.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Write(const std::string &Folder, const std::string &Name, const Bytes &Input) {
  std::ofstream File(Folder + "/" + Name, std::ios::binary);
  File.write(reinterpret_cast<const char *>(Input.data()), static_cast<std::streamsize>(Input.size()));
}

// Region numbers of FuzzBootFlash.cpp.
enum Region : uint8_t {
  RomHoleVolumeHeader,
  RomHoleFileHead,
  AroundRecord,
  CompressedLogo,
  DefaultLogoHead,
  AltVolumeHeader,
  SwitchFile,
  RomHoleVolume,
  AltVolume
};

Bytes Patch(Region Where, uint16_t Offset, const Bytes &Values) {
  Bytes P = {Where, static_cast<uint8_t>(Offset), static_cast<uint8_t>(Offset >> 8),
             static_cast<uint8_t>(Values.size() - 1)};
  P.insert(P.end(), Values.begin(), Values.end());
  return P;
}

void BootFlashSeeds(const std::string &Folder) {
  const char *Boards[] = {"window",      "window-2",  "w25q64",     "m25p64",
                          "sst25vf064c", "at25df641", "mx29lv640b", "p30-64t"};
  const char *Records[] = {"no-logo", "erased-record", "rom-hole-record", "default-record"};
  for (uint8_t Board = 0; Board < 8; ++Board) {
    std::string B = Boards[Board];
    auto With = [&](const std::string &Name, uint8_t Flags, const Bytes &Patches) {
      Bytes Input = {Board, Flags};
      Input.insert(Input.end(), Patches.begin(), Patches.end());
      Write(Folder, B + "-" + Name, Input);
    };
    With("new-logo", 2, Patch(CompressedLogo, 0x10, {0x55}));
    With(Records[1], 1, {});
    // A block rewrite on the parts with 64 and 128 KiB sectors takes a second or more under the
    // sanitizers: the short run keeps to these two.
    if (B == "m25p64" || B == "p30-64t") continue;
    for (uint8_t Record : {0, 2, 3}) With(Records[Record], Record, {});
    With("switch-on", 2 | 4, {});
    With("own-buffer", 1 | 8, {});
    With("alt-without-signature", 6, Patch(AltVolumeHeader, 0x28, {'X', 'F', 'V', 'H'}));
    With("rom-hole-size-zero", 2, Patch(RomHoleFileHead, 0x14, {0, 0, 0}));
    With("rom-hole-size-small", 3, Patch(RomHoleFileHead, 0x14, {0x20, 0, 0}));
    With("volume-past-the-window", 2, Patch(RomHoleVolumeHeader, 0x20, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
    With("header-length-large", 2, Patch(RomHoleVolumeHeader, 0x30, {0xF0, 0xFF}));
    With("refused-default-image", 3, Patch(DefaultLogoHead, 0x38, {0x04, 0x51, 0x4B, 0x5A}));
    With("unpacked-size-large", 2, Patch(CompressedLogo, 4, {0x00, 0x00, 0x00, 0x10}));
    With("record-stale", 2, Patch(AroundRecord, 0x10, {0x12, 0x34, 0x00, 0x00}));
  }
}

void RandomSeeds(const std::string &Folder, uint32_t Seed) {
  std::mt19937 Random(Seed);
  for (int Index = 0; Index < 24; ++Index) {
    size_t Length = 16 + Random() % 300;
    Bytes Input(Length);
    for (uint8_t &Byte : Input) Byte = static_cast<uint8_t>(Random());
    Write(Folder, "random-" + std::to_string(Index), Input);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_boot_seeds boot_flash|boot_platform|spi_models FOLDER\n");
    return 1;
  }
  std::string Kind = argv[1];
  if (Kind == "boot_flash") {
    BootFlashSeeds(argv[2]);
  } else if (Kind == "boot_platform") {
    RandomSeeds(argv[2], 20261224);
  } else if (Kind == "spi_models") {
    RandomSeeds(argv[2], 25);
  } else {
    std::fprintf(stderr, "make_boot_seeds: no seeds for '%s'\n", argv[1]);
    return 1;
  }
  return 0;
}
