// bootlogo reliability: power cuts at the hardware accesses of a record rewrite, on every part the
// board can carry, and a table of what the driver made of them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/PowerCutRun.h"
#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"
#include "bootlogo/Progress.h"
#include "codec/Compress.h"
#include "flash/ParallelCatalogue.h"
#include "flash/SpiCatalogue.h"
#include "image/Bmp.h"
#include "image/Picture.h"
#include "image/RomHole.h"

namespace bootlogo {

namespace {

// The defaults named here (1000 cuts, 3 boots) and the column list repeat what ReliabilityCommand
// sets and prints, so a change there needs one here too.
const char ReliabilityUsage[] =
    "usage: bootlogo reliability [--chip NAME|all] [--protected-update] [--cuts N] [--boots N] [--jobs N]\n"
    "\n"
    "Cuts the power at hardware accesses of a record rewrite and boots again on what the flash then\n"
    "holds, on every SPI and parallel part of the board's catalogues (or one). The board: the built-in\n"
    "flash image with its record written for one logo, then a second logo packed that fills the ROM\n"
    "hole up to the record, so the first boot rewrites the record's 4 KiB block (and, on a part whose\n"
    "erase unit is larger, saves and puts back the rest of the unit). Every access of the rewrite is\n"
    "cut when it has at most --cuts; else --cuts of them, evenly spread. After each cut the board boots\n"
    "--boots times more. Prints one row per part as a Markdown table; with all, each SPI part once more\n"
    "on the capable platform, its rewrite carried out by the SMM flash service ('NAME via SMM service'),\n"
    "where the cuts also fall on the SMM flash code's own accesses.\n"
    "\n"
    "columns:\n"
    "  unit       the part's erase unit that holds the record\n"
    "  cycles     hardware accesses of the rewrite (write window open to closed; the SMM flash\n"
    "             code's included)\n"
    "  cuts       cuts tried\n"
    "  crashes    cuts after which the board's process died\n"
    "  hangs      cuts after which a boot was stopped by the watchdog\n"
    "  faults     cuts after which a boot reported a bus, pool or firmware fault\n"
    "  served     cuts after which the next boot handed the consumer a logo\n"
    "  outside    cuts that changed bytes outside the block being rewritten (bytes, most in one cut)\n"
    "  rewritten  cuts after which a later boot left a record that matches the flash (and the last boot\n"
    "             wrote nothing); 'intended': with the bytes the uncut rewrite wrote\n"
    "  logo hit   cuts that left the ROM-hole logo's own bytes inside the block changed (of N bytes)\n"
    "\n"
    "options:\n"
    "  --chip NAME|all   one part by catalogue name, or all of them (default)\n"
    "  --protected-update  only the rows through the SMM flash service (SPI parts)\n"
    "  --cuts N          most cuts a part (default 1000)\n"
    "  --boots N         boots after each cut (default 3)\n"
    "  --jobs N          processes at once (default: the processors online)\n"
    "  --list            after each row, one line for every cut that broke what must hold (no logo\n"
    "                    at the next boot, a crash, a hang, a fault, no record rewritten, bytes\n"
    "                    changed outside the block); on a row through the SMM service first how\n"
    "                    many of the rewrite's accesses and of the cuts were the SMM flash code's\n"
    "  --at N            replay one cut (with --chip NAME): what each boot after it did\n"
    "  --help            this text\n"
    "\n"
    "example:\n"
    "  bootlogo reliability --chip M25P64 --cuts 200\n"
    "  bootlogo reliability --chip W25Q64 --protected-update --at 3000\n";

// A noise picture compresses to about its own size: the tallest one whose stream fits the ROM
// hole before the record, so the logo's last bytes share the record's block.
std::vector<uint8_t> LongLogo(uint32_t Capacity) {
  // Builds the compressed logo for one height. The generator starts from the same seed on each
  // call, so a height gives the same picture each time and the search below can compare sizes and
  // rebuild its result.
  auto Stream = [](uint32_t Height) {
    image::Picture P(64, Height);
    uint32_t X = 0x12345678;
    for (uint8_t &B : P.Pixels) {
      X = X * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator repeat after short periods,
      // which the compressor could exploit.
      B = static_cast<uint8_t>(X >> 24);
    }
    return codec::compress(image::encodeBmp(P), codec::Variant::Tiano);
  };
  // Binary search for the greatest height whose stream fits, relying on the stream growing with
  // the height. Height 1 is taken to fit without being tried.
  uint32_t Low = 1, High = 256;
  while (Low < High) {
    // Rounds up so that the range shrinks on each pass: with Low 1 and High 2 it tries 2, whereas
    // rounding down would try 1 and Low = Mid would loop forever.
    uint32_t Mid = (Low + High + 1) / 2;
    if (Stream(Mid).size() <= Capacity) {
      Low = Mid;
    } else {
      High = Mid - 1;
    }
  }
  return Stream(Low);
}

// Builds the flash contents each row starts from. The order matters: the first pack writes the
// record for the small logo, and the second changes the logo under RecordMode::Keep, so that
// record no longer describes what the ROM hole holds and the first boot has a rewrite to do.
std::vector<uint8_t> RewriteWindow() {
  std::vector<uint8_t> Window = DefaultFlashImage();
  image::Bytes First = codec::compress(image::encodeBmp(image::makeMark(64, 32, "ONE")), codec::Variant::Tiano);
  image::packRomHoleLogo(Window, First, image::RecordMode::RomHole);
  // The capacity is read from the image after the first pack, since LongLogo has to fit the space
  // as it is with the record in place.
  image::RomHoleView View = image::readRomHole(Window);
  image::packRomHoleLogo(Window, LongLogo(image::logoCapacity(*View.RomHole)), image::RecordMode::Keep);
  return Window;
}

// Names the erase unit for the table. For an SPI part it is the smallest erase size of at least
// 4096 bytes, so sizes of 256, 4096 and 65536 give "4 KiB"; for a parallel part, whose sectors can
// differ, it is the sector at BlockOffset.
std::string Unit(const std::string &Chip, uint32_t BlockOffset) {
  uint32_t Size = 0;
  if (const sim::SpiPartRow *Row = sim::findSpiPart(Chip)) {
    for (uint8_t I = 0; I < Row->EraseCount; ++I) {
      if (Row->Erases[I].Size >= 4096 && (Size == 0 || Row->Erases[I].Size < Size)) Size = Row->Erases[I].Size;
    }
  } else if (const sim::ParallelPartRow *Row = sim::findParallelPart(Chip)) {
    Size = Row->sectorAt(BlockOffset).Size;
  }
  return Size % 1024 == 0 ? std::to_string(Size / 1024) + " KiB" : std::to_string(Size) + " B";
}

// Why a part's boot wrote nothing: the ROM hole lies below a small part, or the driver knows no
// such part.
std::string WhyNoRewrite(const std::string &Chip, const std::string &Error) {
  // Matches the exact wording of the error from sim::runPowerCuts. Another error goes into the
  // table as it is, and so would this one if its wording changed there.
  if (Error != "the boot without a cut wrote nothing") return Error;
  // 0x5B0000 bytes, a little under 5.7 MiB. A part is taken to end at the top of the 4 GiB address
  // space, so a 4 MiB part (0x400000) does not reach down to the ROM hole and an 8 MiB part does.
  constexpr uint32_t RomHoleBelowTop = 0x100000000ULL - 0xFFA50000ULL;
  uint32_t Size = 0;
  if (const sim::SpiPartRow *Row = sim::findSpiPart(Chip)) Size = Row->Size;
  if (const sim::ParallelPartRow *Row = sim::findParallelPart(Chip)) Size = Row->Size;
  if (Size < RomHoleBelowTop) {
    return "no rewrite: the ROM hole lies below this " + std::to_string(Size >> 20) + " MiB part";
  }
  return "no rewrite: the driver identifies no part and writes nothing";
}

std::string StatusName(EFI_STATUS Status) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Status));
  // Both branches are character pointers; the std::string return value copies the text before the
  // local buffer goes away.
  return Status == EFI_SUCCESS ? "success" : Text;
}

// One cut and the boots after it, told boot by boot.
int Replay(sim::BoardConfig Config, uint64_t At, unsigned Boots) {
  Config.Trace = false;
  Config.PowerCutAt = At;
  // The seed follows from the access number, so repeating the same --at repeats the same cut.
  Config.PowerCutSeed = At;
  sim::Board Board(std::move(Config));
  // The boot with the cut comes on top of Boots: the default of 3 prints boot 1, which is cut, and
  // boots 2 to 4. One Board serves them all, so each boot starts from the flash the one before it
  // left.
  for (unsigned N = 0; N <= Boots; ++N) {
    sim::BootReport R = Board.Boot();
    std::printf("boot %u: %llu accesses%s%s\n", N + 1, static_cast<unsigned long long>(R.boardAccesses()),
                R.PowerCut ? ", power cut" : "", R.PowerCutInSmm ? " in the SMM flash code" : "");
    for (const sim::BadgingReport &I : R.Instances) {
      for (const sim::GetImageCall &C : I.Calls) {
        std::printf("  %s GetImage instance %u: %s, %zu bytes\n", I.Name.c_str(), C.InstanceIn,
                    StatusName(C.Status).c_str(), C.Image.size());
      }
    }
    for (const std::string &F : R.Faults) std::printf("  fault: %s\n", F.c_str());
    // The flash is read again after each boot, which shows at which boot the record changed.
    image::RomHoleView View = image::readRomHole(Board.Flash());
    if (View.Record) {
      std::printf("  record %02X %02X %02X, ROM-hole sum %s\n", View.Record->Bytes[0], View.Record->Bytes[1],
                  View.Record->Bytes[2], View.Sum ? std::to_string(*View.Sum).c_str() : "none");
    } else {
      std::printf("  no ROM-hole file\n");
    }
    // The cut belongs to the first boot only; it is taken out here so that the following boots run
    // without one.
    Board.Config().PowerCutAt.reset();
  }
  // A replay reports and does not judge, so it succeeds whatever the boots did.
  return 0;
}

}  // namespace

// Checks the options, lists the rows, then either replays one cut or runs and prints each row in
// turn. Returns 2 for a bad option value or combination found here, 1 when a row broke one of the
// conditions gathered in Bad, else 0.
int ReliabilityCommand(const std::vector<std::string> &Args) {
  CommandLine Line("reliability", ReliabilityUsage);
  // The options have to be declared before parse() sees the arguments; those named here take a
  // value, the flags below do not.
  for (const char *Name : {"--chip", "--cuts", "--boots", "--jobs", "--at"}) Line.value(Name);
  Line.flag("--list");
  Line.flag("--protected-update");
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  std::string Chip = "all";
  size_t Cuts = 1000;
  unsigned Boots = 3;
  long Online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell the count; one job is used then.
  unsigned Jobs = Online > 0 ? static_cast<unsigned>(Online) : 1;
  // Parses a whole number from 1 to Most. On failure it prints the usage error itself, so the
  // callers only return 2, and Out may already have been overwritten.
  auto Number = [](const std::string &Option, const std::string &Text, unsigned long Most, unsigned long &Out) {
    try {
      size_t Used = 0;
      Out = std::stoul(Text, &Used);
      // stoul stops at the first character that is no digit, so "12x" is caught by Used being 2
      // and not 3. It also accepts "-5" and wraps it to a huge value, which the upper limit turns
      // away.
      if (Used == Text.size() && Out >= 1 && Out <= Most) return true;
    } catch (const std::exception &) {
    }
    UsageError("reliability",
               Option + ": wants a number from 1 to " + std::to_string(Most) + ", not '" + Text + "'");
    return false;
  };
  bool List = false, ProtectedOnly = false;
  std::optional<uint64_t> At;
  // When an option is given more than once, a later value replaces the earlier one.
  for (const CommandLine::Given &G : Line.options()) {
    unsigned long V = 0;
    if (G.Name == "--list") {
      List = true;
    } else if (G.Name == "--protected-update") {
      ProtectedOnly = true;
    } else if (G.Name == "--at") {
      if (!Number(G.Name, G.Value, 4000000000UL, V)) return 2;
      At = V;
    } else if (G.Name == "--chip") {
      // Only stored here; the name is looked up after the loop, when --protected-update is known
      // wherever it stood among the arguments.
      Chip = G.Value;
    } else if (G.Name == "--cuts") {
      if (!Number(G.Name, G.Value, 10000000, V)) return 2;
      Cuts = V;
    } else if (G.Name == "--boots") {
      if (!Number(G.Name, G.Value, 100, V)) return 2;
      Boots = static_cast<unsigned>(V);
    } else if (G.Name == "--jobs") {
      if (!Number(G.Name, G.Value, 1024, V)) return 2;
      Jobs = static_cast<unsigned>(V);
    }
  }
  // The rows: a part, and whether the SMM flash service carries out its rewrite.
  struct Row {
    std::string Chip;
    bool ViaSmm;
    std::string name() const { return ViaSmm ? Chip + " via SMM service" : Chip; }
  };
  std::vector<Row> Chips;
  if (Chip == "all") {
    // "all" lists the SPI parts twice, first directly and then through the SMM service, with the
    // parallel parts between. --protected-update leaves only the last group.
    if (!ProtectedOnly) {
      for (const sim::SpiPartRow &R : sim::spiCatalogue()) Chips.push_back({R.Name, false});
      for (const sim::ParallelPartRow &R : sim::parallelCatalogue()) Chips.push_back({R.Name, false});
    }
    for (const sim::SpiPartRow &R : sim::spiCatalogue()) Chips.push_back({R.Name, true});
  } else if (const sim::SpiPartRow *R = sim::findSpiPart(Chip)) {
    // A single SPI part gives one row, direct or through the service, never both as "all" does.
    Chips.push_back({R->Name, ProtectedOnly});
  } else if (const sim::ParallelPartRow *P = sim::findParallelPart(Chip)) {
    if (ProtectedOnly) {
      UsageError("reliability", "--protected-update: the SMM flash service drives SPI parts, not the parallel '" +
                                    std::string(P->Name) + "'");
      return 2;
    }
    Chips.push_back({P->Name, false});
  } else {
    UsageError("reliability", "--chip: no part '" + Chip + "' in the SPI or parallel catalogue");
    return 2;
  }

  // Built after the options are checked, since the search in LongLogo compresses many pictures.
  // All rows start from this same image.
  const std::vector<uint8_t> Window = RewriteWindow();
  if (At) {
    if (Chips.size() != 1) {
      UsageError("reliability", "--at wants one part: --chip NAME");
      return 2;
    }
    // The same board setup as a table row uses, including the way through the SMM service, so a
    // cut number from --list can be replayed here.
    return Replay(sim::recordRewriteBoard(Chips.front().Chip, Window, Chips.front().ViaSmm), *At, Boots);
  }
  std::printf(
      "| chip | unit | cycles | cuts | crashes | hangs | faults | served | outside | rewritten | intended | "
      "logo hit |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---|\n");
  // stdout is fully buffered when it goes to a file or pipe; flushing here and after each row lets
  // the table be followed while a long run goes on.
  std::fflush(stdout);
  bool Bad = false, Footnote = false;
  for (const Row &Part : Chips) {
    const std::string Name = Part.name();
    sim::PowerCutSettings S;
    S.Board = sim::recordRewriteBoard(Part.Chip, Window, Part.ViaSmm);
    S.MostCuts = Cuts;
    S.BootsAfter = Boots;
    S.Workers = Jobs;
    Progress Shown("bootlogo reliability: " + Name, Cuts);
    // Holds Shown by reference, so it may be called only during this pass of the loop.
    S.Progress = [&](size_t Done, size_t Planned) {
      (void)Planned;
      Shown.step(Done);
    };
    sim::PowerCutReport R = sim::runPowerCuts(S);
    // The progress line may stand on the same terminal as the table, so it has to go before the
    // row is printed.
    Shown.clear();
    if (!R.Error.empty()) {
      // The reason stands in the "outside" column with the other cells empty, which keeps the row
      // at twelve columns. Such a row does not touch Bad, so a part without a rewrite does not
      // fail the run.
      std::printf("| %s | | | | | | | | %s | | | |\n", Name.c_str(), WhyNoRewrite(Part.Chip, R.Error).c_str());
      std::fflush(stdout);
      continue;
    }
    size_t Crashes = 0, Hangs = 0, Faults = 0, Served = 0, Outside = 0, Rewritten = 0, Intended = 0, Logo = 0;
    uint64_t MostOutside = 0, OutsideBytes = 0;
    for (const sim::PowerCutOutcome &O : R.Cuts) {
      Crashes += O.Crash;
      Hangs += O.Hang;
      Faults += O.Faults;
      Served += O.Served;
      // O.Outside is a number of bytes, counted here once per cut and summed apart. Three cuts
      // with 0, 16 and 4096 bytes print as "2 (4112 B, most 4096)".
      Outside += O.Outside != 0;
      OutsideBytes += O.Outside;
      MostOutside = std::max(MostOutside, O.Outside);
      Rewritten += O.Recovered;
      Intended += O.AsIntended;
      Logo += O.LogoDamaged;
    }
    const size_t N = R.Cuts.size();
    Footnote = Footnote || !R.ReferenceRewritten;
    // Bytes changed outside the block, a record other than the intended one and a damaged logo are
    // shown but do not count as failure. Served and Rewritten must reach every cut: 999 served of
    // 1000 makes the command return 1.
    Bad = Bad || Crashes != 0 || Hangs != 0 || Faults != 0 || Served != N || Rewritten != N;
    std::string OutsideText = Outside == 0 ? "0"
                                           : std::to_string(Outside) + " (" + std::to_string(OutsideBytes) +
                                                 " B, most " + std::to_string(MostOutside) + ")";
    std::printf("| %s%s | %s | %llu | %zu | %zu | %zu | %zu | %zu | %s | %zu | %zu | %zu (of %u B) |\n",
                Name.c_str(), R.ReferenceRewritten ? "" : " (a)", Unit(Part.Chip, R.BlockOffset).c_str(),
                static_cast<unsigned long long>(R.rewriteAccesses()), N, Crashes, Hangs, Faults, Served,
                OutsideText.c_str(), Rewritten, Intended, Logo, R.LogoBytesInBlock);
    if (List) {
      if (Part.ViaSmm) {
        size_t InSmm = 0;
        for (const sim::PowerCutOutcome &O : R.Cuts) InSmm += O.InSmm;
        std::printf("    SMM flash code: %llu of the rewrite's accesses, %zu of the cuts\n",
                    static_cast<unsigned long long>(R.SmmAccesses), InSmm);
      }
      for (const sim::PowerCutOutcome &O : R.Cuts) {
        std::string Why;
        if (O.Crash) Why += " crash";
        if (O.Hang) Why += " hang";
        if (O.Faults) Why += " fault";
        // After a crash no logo or rewritten record can be expected, so only the crash is named
        // and not its consequences.
        if (!O.Crash && !O.Served) Why += " no-logo";
        if (!O.Crash && !O.Recovered) Why += " not-rewritten";
        if (O.Outside != 0) Why += " outside=" + std::to_string(O.Outside);
        // A cut that broke nothing gets no line, so an empty list under a row means that none of
        // these conditions was met.
        if (!Why.empty()) {
          std::printf("    cut at %llu%s:%s\n", static_cast<unsigned long long>(O.At), O.InSmm ? " (SMM)" : "",
                      Why.c_str());
        }
      }
    }
    std::fflush(stdout);
  }
  // Printed once below the table, however many rows carry the (a) mark.
  if (Footnote) std::printf("\n(a) the rewrite without a cut leaves no record that matches the flash either\n");
  return Bad ? 1 : 0;
}

}  // namespace bootlogo
