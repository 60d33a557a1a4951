/*
 * Prepares flash images and boards for simulated boots and checks what each boot left behind.
 * BaseWindow supplies a starting image and Marks the addresses of its logo files, both built once
 * and kept in function statics for later runs. ChooseBoard turns a selector byte into a board,
 * PlaceBoard writes that choice into the configuration, and CheckedBoot boots the finished board
 * and compares flash before and after. PlaceBoard and CheckedBoot must get the same choice, since
 * each decides by its kind which flash part is in play.
 */
#include "BootFuzz.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "FuzzChecks.h"
#include "codec/Compress.h"
#include "flash/IdealFlashPart.h"
#include "image/FlashImage.h"
#include "image/RomHole.h"
#include "image/SpiDevice.h"

namespace bootfuzz {

namespace {

// A logo small enough to keep every boot quick: a 24-bit bitmap of 8 by 4 pixels.
std::vector<uint8_t> SmallBitmap() {
  // 54 header bytes and 4 rows of 24 make 150. A row of 8 pixels is already a multiple of 4 bytes,
  // so it needs no padding.
  std::vector<uint8_t> Bmp(54 + 8 * 4 * 3, 0);
  // Stores the low byte first whatever the host's byte order: 150 becomes 96 00 00 00.
  auto Put32 = [&](size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) Bmp[At + I] = static_cast<uint8_t>(V >> (8 * I));
  };
  Bmp[0] = 'B';
  Bmp[1] = 'M';
  Put32(2, static_cast<uint32_t>(Bmp.size()));
  Put32(10, 54);
  Put32(14, 40);
  Put32(18, 8);
  Put32(22, 4);
  Bmp[26] = 1;
  Bmp[28] = 24;
  // Gives neighbouring bytes different values, wrapping at 256: byte 54 is 378, stored as 122.
  for (size_t I = 54; I < Bmp.size(); ++I) Bmp[I] = static_cast<uint8_t>(I * 7);
  return Bmp;
}

// Indexed by the record state, so the order decides what a fuzz input means; moving entries
// changes what saved inputs do.
constexpr image::RecordMode RecordModes[] = {image::RecordMode::Keep, image::RecordMode::Erase,
                                             image::RecordMode::RomHole, image::RecordMode::Default};

}  // namespace

// The reference stays good for the whole run, because a map does not move its entries when others
// are added. Callers that want to alter the image work on a copy.
const std::vector<uint8_t> &BaseWindow(unsigned RecordState, bool AltSwitch) {
  static std::map<std::pair<unsigned, bool>, std::vector<uint8_t>> Built;
  // Reduced before the lookup, so states 1 and 5 share one entry.
  auto Key = std::make_pair(RecordState % 4, AltSwitch);
  auto Found = Built.find(Key);
  if (Found != Built.end()) return Found->second;
  image::DefaultImageOptions Options;
  Options.AltLogoSwitch = AltSwitch;
  std::vector<uint8_t> Window = image::buildDefaultFlashImage(Options);
  // The logo is the same for each state, so it is compressed just once.
  static const std::vector<uint8_t> Stream = codec::compress(SmallBitmap(), codec::Variant::Tiano);
  // State 0 leaves the built image as it is, with no logo packed; the other three pack it in place
  // under their record mode.
  if (Key.first != 0) image::packRomHoleLogo(Window, Stream, RecordModes[Key.first]);
  return Built.emplace(Key, std::move(Window)).first->second;
}

// Read from the plain window, state 0 without the alternative switch. That image has to contain
// all three files, as the results are used without a test.
const Landmarks &Marks() {
  static const Landmarks Found = [] {
    const std::vector<uint8_t> &Window = BaseWindow(0, false);
    Landmarks L;
    image::RomHoleView View = image::readRomHole(Window);
    L.RomHoleFile = View.RomHole->HeaderAddress;
    L.DefaultLogoFile = View.DefaultLogo->HeaderAddress;
    L.AltLogoFile = image::findMappedFile(Window, image::FlashLayout::AltLogoVolumeBase, image::guids::AltLogoFile)
                        ->HeaderAddress;
    return L;
  }();
  return Found;
}

BoardChoice ChooseBoard(uint8_t Selector) {
  // The plain window most often; SPI parts with 4 KiB and with only 64 KiB erases, a page part
  // that powers up protected, an Atmel part with per-sector protection; parallel parts of both
  // command sets with boot sectors.
  static const std::array<BoardChoice, 8> Choices = {{
      {BoardChoice::Kind::Window, ""},
      {BoardChoice::Kind::Window, ""},
      {BoardChoice::Kind::Spi, "W25Q64"},
      {BoardChoice::Kind::Spi, "M25P64"},
      {BoardChoice::Kind::Spi, "SST25VF064C"},
      {BoardChoice::Kind::Spi, "AT25DF641"},
      {BoardChoice::Kind::Parallel, "MX29LV640B"},
      {BoardChoice::Kind::Parallel, "P30-64T"},
  }};
  // Selectors 0 and 1 of each eight give the window, so 64 of the 256 byte values do and 32 go to
  // each chip.
  return Choices[Selector % Choices.size()];
}

void PlaceBoard(sim::BoardConfig &Config, const BoardChoice &Choice) {
  // Base 0 lets the variable be decimal or 0x hexadecimal.
  Config.Trace = false;  // the door checks every access; a trace of millions would only cost time
  // For a person looking at a watchdog stop: how long the boot would have run.
  if (const char *Budget = std::getenv("BOOTFUZZ_BUDGET")) Config.AccessBudget = std::strtoull(Budget, nullptr, 0);
  // A window choice sets neither part here; CheckedBoot brings its own part for that kind.
  if (Choice.Type == BoardChoice::Kind::Spi) {
    sim::SpiBoardConfig Spi;
    Spi.Chip = Choice.Chip;
    Config.Spi = Spi;
  } else if (Choice.Type == BoardChoice::Kind::Parallel) {
    sim::ParallelBoardConfig Parallel;
    Parallel.Chip = Choice.Chip;
    Config.Parallel = Parallel;
  }
}

sim::BootReport CheckedBoot(sim::Board &Board, const BoardChoice &Choice, bool Strict) {
  // These must be copies: the boot writes to the board's own flash, and a reference would compare
  // it with itself.
  const std::vector<uint8_t> WindowBefore = Board.Flash();
  // Located before the boot, so that a boot which damages the record cannot shift the blocks it is
  // allowed to change.
  fuzzchecks::RecordBlocks Blocks = fuzzchecks::FindRecordBlocks(WindowBefore);
  std::vector<uint8_t> DeviceBefore = Board.Device();
  sim::BootReport Report;
  if (Choice.Type == BoardChoice::Kind::Window) {
    // Works on the board's window directly and has to outlive the Boot call that uses its
    // installer.
    sim::IdealFlashPart Part(Board.Flash());
    Report = Board.Boot(Part.installer());
  } else {
    Report = Board.Boot();
  }
  // Printed ahead of the checks, so the report is already out if one of them stops the run. The
  // record counts as changed when its first 8 bytes differ, and is compared only if present.
  if (std::getenv("BOOTFUZZ_VERBOSE") != nullptr) {
    // What the boot did, for a person looking at one input.
    std::fprintf(stderr, "boot: %s %s, %llu accesses, %.3f ms virtual, %zu faults, record changed: %s\n",
                 Choice.Type == BoardChoice::Kind::Window ? "window" : Choice.Chip.c_str(),
                 Report.SpiPartName.c_str(), static_cast<unsigned long long>(Report.Accesses),
                 static_cast<double>(Report.DurationNs) / 1e6, Report.Faults.size(),
                 Blocks.Present && std::memcmp(WindowBefore.data() + Blocks.Record,
                                               Board.Flash().data() + Blocks.Record, 8) != 0
                     ? "yes"
                     : "no");
    for (const sim::BadgingReport &Instance : Report.Instances) {
      for (const sim::GetImageCall &Call : Instance.Calls) {
        std::fprintf(stderr, "  %s(%u) -> %s, %zu bytes\n", Instance.Name.c_str(), Call.InstanceIn,
                     sim::StatusText(Call.Status).c_str(), Call.Image.size());
      }
    }
    for (const std::string &Fault : Report.Faults) std::fprintf(stderr, "  fault: %s\n", Fault.c_str());
  }
  fuzzchecks::CleanBoot(Report);
  fuzzchecks::OnlyRecordChanged(WindowBefore, Board.Flash(), Blocks, Strict, WindowBefore.size());
  if (Choice.Type == BoardChoice::Kind::Spi) {
    // Taken from the device as it was before the boot, so a changed descriptor cannot move the
    // bounds. Limit is the last address inside the region; adding 1 in 64 bits gives its end
    // without wrapping, as 0x7FFFFF becomes 0x800000.
    image::SpiRegion Bios = image::biosRegionOf(DeviceBefore);
    fuzzchecks::OnlyRecordChanged(DeviceBefore, Board.Device(), Blocks, Strict, uint64_t{Bios.Limit} + 1);
  } else if (Choice.Type == BoardChoice::Kind::Parallel) {
    // Here the end of the device itself is the bound, as there is no region to look up.
    fuzzchecks::OnlyRecordChanged(DeviceBefore, Board.Device(), Blocks, Strict, DeviceBefore.size());
  }
  return Report;
}

}  // namespace bootfuzz
