// bootlogo boot: a simulated boot of the driver, by default on the built-in flash image.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "board/Board.h"
#include "board/Report.h"
#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"
#include "bootlogo/Progress.h"
#include "flash/IdealFlashPart.h"
#include "flash/ParallelCatalogue.h"
#include "flash/SpiCatalogue.h"
#include "image/Guid.h"
#include "image/Png.h"
#include "image/Screen.h"
#include "image/SpiDevice.h"

namespace bootlogo {

namespace {

// Runs one or more simulated boots of the driver on a board described by command-line options,
// then reports each boot and optionally saves its images, trace, screen preview and final flash
// contents. BootCommand parses the options into a board configuration and then checks the
// combinations that depend on more than one option. It next loads the flash image, builds a single
// board and boots it in a loop. The helpers before it parse option values, recognise whole-device
// images and render the preview. Flash contents carry over between boots because every pass uses
// the same board object, so saving comes after the loop.
const char Usage[] =
    "usage: bootlogo boot [options]\n"
    "\n"
    "Boots the simulated board: loads the driver, runs its entry point, plays the platform's\n"
    "logo code (GetImage on every badging instance until it fails) and reports what happened.\n"
    "\n"
    "options:\n"
    "  --image FILE             a flash window image (6 MiB, 0xFFA00000-4 GiB; a larger file\n"
    "                           gives its top 6 MiB), placed as the BIOS region of the SPI\n"
    "                           device, or a whole SPI device image (flash descriptor signature\n"
    "                           0x0FF0A55A at offset 0x10, the part's size); default: the\n"
    "                           built-in window image; on the parallel board a file of the\n"
    "                           part's size is its whole array, a larger one a window image\n"
    "  --chip NAME|list         the part on the board (default the SPI W25Q64); a parallel NOR\n"
    "                           row (S29GL256P, P30-128T, ...) puts it in the flash window in\n"
    "                           place of the SPI part; list: both catalogues\n"
    "  --save FILE              after the boots, write the whole SPI device or the parallel\n"
    "                           part's array (the 6 MiB window on the plain window) to FILE\n"
    "  --cmos N                 CMOS byte 0x54, which the driver reads through index 0xD4\n"
    "                           (3 selects logo row 2 over row 3)\n"
    "  --var NAME=VALUE         BootFlow (a u32) or UpdateLogoRomHoleSuccessfully (a byte):\n"
    "                           a number, or hex:BYTES for exact contents of any size\n"
    "  --var NAME:GUID=HEX      any other UEFI variable (boot-service and runtime access)\n"
    "  --hook none|other|record|set=N\n"
    "                           the platform's logo hook: absent, present with another value\n"
    "                           at offset 0, present and recording (default), or setting the\n"
    "                           choice byte to N\n"
    "  --boots N                boot the same board N times; the flash persists\n"
    "  --watchdog N             hardware accesses allowed in one boot before the board stops the\n"
    "                           driver (default 32000000: a 256 KiB sector rewritten on each\n"
    "                           call of a boot fits)\n"
    "  --flash spi|none|ideal   the flash: spi (default) the SPI board, the part behind the\n"
    "                           PCH SPI controller; none the plain read-only window, flash on\n"
    "                           another bus and no part on the SPI controller; ideal the plain\n"
    "                           window with an ideal part installed as the selected part, as a\n"
    "                           debugger would, that erases and programs the window's array and\n"
    "                           reports each operation (test equipment)\n"
    "SPI board settings (with --flash spi):\n"
    "  --no-descriptor          build the device without a flash descriptor (the whole part is\n"
    "                           the BIOS region; window images only)\n"
    "  --capability ID=VALUE    an entry of the descriptor's component-capability table: JEDEC\n"
    "                           id (manufacturer in bits 0-7) and its capability dword; repeat\n"
    "                           for more (window images only)\n"
    "  --status N               the part's nonvolatile status bits at power-up\n"
    "  --sfdp-late              the part delivers SFDP data one byte late\n"
    "  --sfdp-table ADDR        where the part keeps its basic SFDP parameter table (default 0x30)\n"
    "  --wp                     WP# asserted and the part locked (status-register protect and\n"
    "                           every block-protect bit set)\n"
    "  --controller-never-done  the controller starts cycles and never finishes one\n"
    "  --part-stays-busy        the part never ends an erase, program or status write\n"
    "  --top-swap N             the top-swap register at reset (bit 0: swapped)\n"
    "  --spi-cycles             list every SPI cycle in the report\n"
    "parallel board settings (with a parallel --chip):\n"
    "  --byte-mode              BYTE# strapped for bytes (S29GL): it answers only byte cycles\n"
    "  --locked                 every block locked at power-up (P30)\n"
    "  --part-stays-busy        the part never ends an erase or program\n"
    "  --part-fails             erase and program never take (AMD: DQ5 after the time limit;\n"
    "                           Intel: the operation's error bit)\n"
    "  --ready-bits N           status bits 0-2 a P30 shows besides bit 7 when ready\n"
    "  --smm none|outside|inside  EFI_SMM_BASE2_PROTOCOL absent, outside SMM, inside SMM\n"
    "  --protected-update off|service|no-service|fail=N|fail=always|ended\n"
    "                           anything but off makes the platform capable of protected flash\n"
    "                           updates (MSR 0xCE bit 35, MSR 0x110 bit 1) with its SMM system\n"
    "                           table: service the SMM flash service present; no-service absent;\n"
    "                           fail=N its Execute failing the first N times (or always); ended\n"
    "                           boot services ended when the driver looks the service up\n"
    "  --msr INDEX=VALUE        an MSR value (0xCE and 0x110 are the ones the driver reads)\n"
    "  --bios-control N         BIOS control register (PCI 0:31.5 0xDC) at reset: bit 0 write\n"
    "                           enable, bit 1 lock (default 0); flash writes land only while\n"
    "                           bit 0 is set\n"
    "  --smm-bios-write allow|refuse  under the lock, whether the SMM handler lets the write\n"
    "                           enable be set (default allow)\n"
    "  --out DIR                save received images in DIR (default: bootlogo-out)\n"
    "  --no-save                do not save the received images\n"
    "  --png FILE               draw what the platform's logo code would show on the screen and\n"
    "                           save it as PNG (FILE-N.png for boot N with --boots)\n"
    "  --screen WxH             the screen's graphics mode for --png (default 1024x768)\n"
    "  --trace FILE             write every hardware access of the driver, one line each\n"
    "  --json                   print the report as one JSON document (docs/boot-report.md)\n"
    "  --help                   this text\n"
    "\n"
    "examples:\n"
    "  bootlogo boot --png screen.png                  # the default board; the boot screen as PNG\n"
    "  bootlogo boot --image packed.bin --boots 2      # a packed image, booted twice, flash kept\n"
    "  bootlogo boot --chip M25P64 --save device.bin   # another SPI part; the device after the boot\n";

// Base 0 lets stoull pick the radix from the prefix, so 0x10 is 16, 010 is 8 and 10 is ten. Empty,
// non-numeric or overflowing text makes it throw, which becomes false here. Value may already have
// been overwritten when false comes back, so callers must not use it then.
bool ParseNumber(const std::string &Text, uint64_t &Value) {
  try {
    size_t Used = 0;
    Value = std::stoull(Text, &Used, 0);
    // stoull stops quietly at the first character it cannot use. For "12k" Used is 2 while the
    // size is 3, so the text is refused instead of being read as 12.
    return Used == Text.size();
  } catch (...) {
    return false;
  }
}

// Appends to Bytes without clearing it, so the caller passes an empty vector, and a failure midway
// leaves the bytes converted so far. A leading 0x is optional: "0x0A1B" and "0A1B" both give 0x0A,
// 0x1B. Empty text succeeds with no bytes, which lets a variable be created with empty contents.
bool ParseHexBytes(const std::string &Text, std::vector<uint8_t> &Bytes) {
  std::string Digits = Text.rfind("0x", 0) == 0 ? Text.substr(2) : Text;
  if (Digits.size() % 2 != 0) return false;
  for (size_t I = 0; I < Digits.size(); I += 2) {
    uint64_t Byte = 0;
    // Each pair gets its own 0x so that ParseNumber reads it as hex. Its whole-text check then
    // refuses a pair with one bad digit: "1G" becomes "0x1G", where just three of the four
    // characters are used.
    if (!ParseNumber("0x" + Digits.substr(I, 2), Byte)) return false;
    Bytes.push_back(static_cast<uint8_t>(Byte));
  }
  return true;
}

// The two variables the driver reads, by name: their vendor GUIDs and natural sizes.
struct KnownVariable {
  const char *Name;
  const char *Guid;
  // In bytes. It bounds a value given as a number and sets how many bytes that number fills;
  // contents given as hex:BYTES ignore it.
  size_t Size;
};
const KnownVariable KnownVariables[] = {
    {"BootFlow", "EF152FB4-7B2F-427D-BDB4-7E0A05826E64", 4},
    {"UpdateLogoRomHoleSuccessfully", "E102C8AA-0F10-4A0E-90A7-A6F816089BB7", 1},
};

// Accepts two forms: a known name with a number or hex:BYTES, and NAME:GUID=HEX for everything
// else. Known names are tried first. On false, Error holds the message for the user and Variable
// may be partly filled, so the caller drops it.
bool ParseVariable(const std::string &Text, sim::VariableSpec &Variable, std::string &Error) {
  size_t Colon = Text.find(':');
  size_t Equals = Text.find('=');
  for (const KnownVariable &Known : KnownVariables) {
    // The whole text before the first '=' must equal the known name. "BootFlow:GUID=HEX" therefore
    // does not match here and goes on to the general form below, where its own GUID counts.
    if (Equals == std::string::npos || Text.substr(0, Equals) != Known.Name) continue;
    std::string Value = Text.substr(Equals + 1);
    if (Value.rfind("hex:", 0) == 0) {
      if (!ParseHexBytes(Value.substr(4), Variable.data)) {
        Error = "--var: '" + Value + "' is not hex bytes";
        return false;
      }
    } else {
      uint64_t Number = 0;
      // Shifting out the variable's own bits leaves the excess: for the one-byte variable 256 >> 8
      // is 1, so 256 is refused and 255 passes. The test for a size below 8 comes first because
      // shifting a 64-bit value by 64 is undefined.
      if (!ParseNumber(Value, Number) || (Known.Size < 8 && Number >> (8 * Known.Size) != 0)) {
        Error = "--var: " + std::string(Known.Name) + " takes a " + std::to_string(Known.Size * 8) +
                "-bit number or hex:BYTES, got '" + Value + "'";
        return false;
      }
      // Stores the number little-endian, lowest byte first, at the variable's full size:
      // BootFlow=0x12345678 becomes 78 56 34 12, and BootFlow=3 becomes 03 00 00 00.
      for (size_t I = 0; I < Known.Size; ++I) Variable.data.push_back(static_cast<uint8_t>(Number >> (8 * I)));
    }
    std::string Name = Known.Name;
    // Assigning from a character range converts each char to the element type of the variable's
    // name, which a plain string assignment could not do.
    Variable.name.assign(Name.begin(), Name.end());
    // Dereferenced below without a check because the text comes from the constant table above. A
    // new table row must therefore hold a GUID that Parse accepts.
    std::optional<image::Guid> Guid = image::Guid::Parse(Known.Guid);
    std::memcpy(&Variable.guid, Guid->Bytes.data(), sizeof(EFI_GUID));
    Variable.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    return true;
  }
  // Searches again from the colon, since the first '=' may belong to the name: in "A=B:GUID=00"
  // the separator wanted is the second one. Without a colon the search starts at 0, and the next
  // test refuses the text anyway.
  Equals = Text.find('=', Colon == std::string::npos ? 0 : Colon);
  if (Colon == std::string::npos || Equals == std::string::npos) {
    Error = "--var wants NAME:GUID=HEX, got '" + Text + "'";
    return false;
  }
  std::string Name = Text.substr(0, Colon);
  std::optional<image::Guid> Guid = image::Guid::Parse(Text.substr(Colon + 1, Equals - Colon - 1));
  if (!Guid) {
    Error = "--var: '" + Text.substr(Colon + 1, Equals - Colon - 1) + "' is not a GUID";
    return false;
  }
  if (!ParseHexBytes(Text.substr(Equals + 1), Variable.data)) {
    Error = "--var: '" + Text.substr(Equals + 1) + "' is not hex bytes";
    return false;
  }
  Variable.name.assign(Name.begin(), Name.end());
  // Guards the raw copy into the firmware's GUID type. Being a compile-time check, it covers the
  // same copy in the known-variable branch too.
  static_assert(sizeof(image::Guid) == sizeof(EFI_GUID));
  std::memcpy(&Variable.guid, Guid->Bytes.data(), sizeof(EFI_GUID));
  // Unlike the known variables above, these are not marked nonvolatile.
  Variable.attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  return true;
}

// A whole SPI device image: the flash descriptor's signature where the PCH looks for it. A
// window image starts with a firmware volume, whose bytes 0x10-0x1F are its file-system GUID.
bool IsDeviceImage(const std::vector<uint8_t> &Bytes) {
  // Keeps the four byte reads below inside the file. A file too short to hold the signature counts
  // as no device image, and the caller then treats it as a window image and checks its size.
  if (Bytes.size() < image::spi::SignatureOffset + 4) return false;
  uint32_t Word = 0;
  // Builds the dword from little-endian bytes. Widening to uint32_t before the shift matters for
  // the fourth byte, where shifting a promoted int by 24 could reach its sign bit.
  for (unsigned I = 0; I < 4; ++I) Word |= uint32_t{Bytes[image::spi::SignatureOffset + I]} << (8 * I);
  return Word == image::spi::DescriptorSignature;
}

// The catalogue parts of that size, for a message.
std::string PartsOfSize(size_t Size) {
  std::string Names;
  for (const sim::SpiPartRow &Row : sim::spiCatalogue()) {
    if (Row.Size == Size && !Row.Absent) Names += (Names.empty() ? "" : ", ") + std::string(Row.Name);
  }
  return Names;
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 6291456 gives "6
// MiB", 196608 gives "192 KiB" and 1000 gives "1000 bytes".
std::string SizeText(size_t Bytes) {
  if (Bytes % (1024 * 1024) == 0) return std::to_string(Bytes / (1024 * 1024)) + " MiB";
  if (Bytes % 1024 == 0) return std::to_string(Bytes / 1024) + " KiB";
  return std::to_string(Bytes) + " bytes";
}

// "1024x768": both from 1 to 8192, an 8K screen and more.
bool ParseScreen(const std::string &Text, uint32_t &Width, uint32_t &Height) {
  // The first 'x' splits the text, so the width cannot be written in hex: "0x400x768" splits after
  // the 0 and is refused. The height can, as in "1024x0x300".
  size_t X = Text.find('x');
  uint64_t W = 0, H = 0;
  if (X == std::string::npos || !ParseNumber(Text.substr(0, X), W) || !ParseNumber(Text.substr(X + 1), H)) {
    return false;
  }
  if (W == 0 || H == 0 || W > 8192 || H > 8192) return false;
  // The outputs are written after every check has passed, so a refused text leaves the caller's
  // defaults as they were. The upper limit above makes the narrowing lossless.
  Width = static_cast<uint32_t>(W);
  Height = static_cast<uint32_t>(H);
  return true;
}

// The preview of boot N of Boots: FILE itself for one boot, else FILE with -N before its extension.
std::string PreviewPath(const std::string &Path, unsigned Boot, unsigned Boots) {
  if (Boots == 1) return Path;
  std::filesystem::path P(Path);
  std::string Name = P.stem().string() + "-" + std::to_string(Boot) + P.extension().string();
  return (P.parent_path() / Name).string();
}

// Pairs one returned image with what became of it on the screen. Item holds the drawing result,
// including the reason when nothing was drawn. The text and the JSON preview are both made from
// these records, so the two agree.
struct PreviewItem {
  std::string Instance;
  size_t Call = 0;
  uint32_t Format = 0, Attribute = 0;
  image::ScreenItem Item;
};

// Every image a call handed over, in the order the platform's logo code received them, drawn on one screen.
std::vector<PreviewItem> DrawBoot(const sim::BootReport &Report, image::Screen &Screen) {
  std::vector<PreviewItem> Items;
  for (const sim::BadgingReport &Instance : Report.Instances) {
    for (size_t Call = 0; Call < Instance.Calls.size(); ++Call) {
      const sim::GetImageCall &C = Instance.Calls[Call];
      // Failed calls are skipped but still counted, so Call stays the index within the instance's
      // own call list and matches the number used for the saved image files.
      if (EFI_ERROR(C.Status)) continue;
      Items.push_back({Instance.Name, Call, C.Format, C.Attribute,
                       Screen.draw(C.Format, C.Attribute, C.CoordinateX, C.CoordinateY, C.Image)});
    }
  }
  return Items;
}

// Renders the items as indented lines under one heading. Parts with nothing to say are left out:
// the size when the width is 0, and the attribute when it has no name.
std::string PreviewText(const std::string &Path, const image::Screen &Screen,
                        const std::vector<PreviewItem> &Items) {
  std::string Text = "preview: " + Path + ", " + std::to_string(Screen.picture().Width) + "x" +
                     std::to_string(Screen.picture().Height) + " screen\n";
  if (Items.empty()) Text += "  nothing drawn: no call returned an image\n";
  for (const PreviewItem &P : Items) {
    const std::string Attribute = image::badgingAttributeName(P.Attribute);
    Text += "  " + P.Instance + " call " + std::to_string(P.Call) + ": " + image::badgingFormatName(P.Format);
    if (P.Item.Width != 0) Text += " " + std::to_string(P.Item.Width) + "x" + std::to_string(P.Item.Height);
    if (!Attribute.empty()) Text += ", " + Attribute;
    if (P.Item.Drawn) {
      Text += ", drawn at (" + std::to_string(P.Item.At.Left) + ", " + std::to_string(P.Item.At.Top) + ")\n";
    } else {
      Text += ", not drawn: " + P.Item.Why + "\n";
    }
  }
  return Text;
}

// Carries the same facts as the text preview, but keeps every key in every entry: a value that
// does not apply is null instead of missing. An image that was not drawn has null left and top and
// a reason in why; a drawn one has a null why.
nlohmann::json PreviewJson(const std::string &Path, const image::Screen &Screen,
                           const std::vector<PreviewItem> &Items) {
  nlohmann::json Preview;
  Preview["file"] = Path;
  Preview["screen"] = {{"width", Screen.picture().Width}, {"height", Screen.picture().Height}};
  // Set to an array up front so that a boot without images gives [] and not null.
  Preview["images"] = nlohmann::json::array();
  for (const PreviewItem &P : Items) {
    nlohmann::json J;
    J["instance"] = P.Instance;
    J["call"] = P.Call;
    J["format_name"] = image::badgingFormatName(P.Format);
    J["attribute"] = P.Attribute;
    const std::string Attribute = image::badgingAttributeName(P.Attribute);
    J["attribute_name"] = Attribute.empty() ? nlohmann::json() : nlohmann::json(Attribute);
    J["width"] = P.Item.Width;
    J["height"] = P.Item.Height;
    J["drawn"] = P.Item.Drawn;
    J["left"] = P.Item.Drawn ? nlohmann::json(P.Item.At.Left) : nlohmann::json();
    J["top"] = P.Item.Drawn ? nlohmann::json(P.Item.At.Top) : nlohmann::json();
    J["why"] = P.Item.Drawn ? nlohmann::json() : nlohmann::json(P.Item.Why);
    Preview["images"].push_back(J);
  }
  return Preview;
}

}  // namespace

// Returns 2 for a wrong option or combination. It returns 1 when a file cannot be read or written,
// the image does not suit the part, the board cannot be built or some boot's report is not clean.
// Otherwise it returns 0. Most option errors come before any file is read.
int BootCommand(const std::vector<std::string> &Args) {
  sim::BoardConfig Config;
  // A record rewrite on a part with 256 KiB sectors takes some 5.5 million accesses, and a board
  // whose rewrite does not take repeats it on every call: far more than the board's default
  // watchdog, which a stopped erase would turn into a lost sector.
  Config.AccessBudget = 32000000;
  std::string ImagePath, TracePath, OutDir = "bootlogo-out";
  bool Json = false, Save = true;
  unsigned Boots = 1;
  std::string FlashMode = "spi", SavePath;
  sim::SpiBoardConfig Spi;
  bool SpiCycleList = false;
  std::vector<std::string> SpiOptions;               // SPI board settings given, for the plain-window check
  std::optional<sim::ParallelBoardConfig> Parallel;  // a parallel --chip
  std::vector<std::string> ParallelOptions;          // parallel board settings given
  // Kept apart from both boards' option lists because the switch exists on each. Which board it
  // belongs to is settled after the loop, once the part is known.
  bool StaysBusy = false;
  std::optional<uint8_t> ReadyBits;
  std::string PngPath;
  uint32_t ScreenWidth = 1024, ScreenHeight = 768;
  bool ScreenGiven = false;

  CommandLine Line("boot", Usage);
  for (const char *Name : {"--image",
                           "--cmos",
                           "--var",
                           "--smm",
                           "--protected-update",
                           "--msr",
                           "--bios-control",
                           "--smm-bios-write",
                           "--hook",
                           "--watchdog",
                           "--boots",
                           "--flash",
                           "--chip",
                           "--save",
                           "--capability",
                           "--status",
                           "--sfdp-table",
                           "--ready-bits",
                           "--top-swap",
                           "--out",
                           "--trace",
                           "--png",
                           "--screen"}) {
    // Registers a name that takes a value; the loop below registers those that take none. A name
    // added to either list also needs a branch in the option loop, whose chain has no final else:
    // an unhandled name would be accepted and have no effect.
    Line.value(Name);
  }
  for (const char *Name : {"--no-descriptor", "--sfdp-late", "--wp", "--controller-never-done", "--part-stays-busy",
                           "--byte-mode", "--locked", "--part-fails", "--spi-cycles", "--no-save", "--json"}) {
    Line.flag(Name);
  }
  // A value here ends the command at once with that exit code, before an option is applied.
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  // Each option is checked on its own here; rules that involve two options wait until after the
  // loop, so the order on the command line does not matter to them. Repeating a single-valued
  // option keeps the last value, while --var and --capability add up.
  for (const CommandLine::Given &Option : Line.options()) {
    const std::string &Arg = Option.Name;
    const std::string &V = Option.Value;
    if (Arg == "--image") {
      ImagePath = V;
    } else if (Arg == "--cmos") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N > 0xFF) {
        std::fprintf(stderr, "bootlogo boot: --cmos wants a byte value, got '%s'\n", V.c_str());
        return 2;
      }
      Config.Cmos[0x54] = static_cast<uint8_t>(N);
    } else if (Arg == "--var") {
      sim::VariableSpec Variable;
      std::string Error;
      if (!ParseVariable(V, Variable, Error)) {
        std::fprintf(stderr, "bootlogo boot: %s\n", Error.c_str());
        return 2;
      }
      Config.Firmware.variables.push_back(Variable);
    } else if (Arg == "--smm") {
      if (V == "none")
        Config.Firmware.smm = sim::SmmMode::None;
      else if (V == "outside")
        Config.Firmware.smm = sim::SmmMode::Outside;
      else if (V == "inside")
        Config.Firmware.smm = sim::SmmMode::Inside;
      else {
        std::fprintf(stderr, "bootlogo boot: --smm wants none, outside or inside, got '%s'\n", V.c_str());
        return 2;
      }
    } else if (Arg == "--protected-update") {
      // The service choice changes nothing in this default Route, which is why its branch is
      // empty. The other choices each alter one setting.
      sim::ProtectedUpdateConfig Route;
      uint64_t Failures = 0;
      if (V == "off") {
        // Drops a route set by an earlier --protected-update. The continue is needed because the
        // assignment after the chain would otherwise install the default route.
        Config.ProtectedUpdate.reset();
        continue;
      } else if (V == "service") {
      } else if (V == "no-service") {
        Route.Service = false;
      } else if (V == "ended") {
        Route.BootServicesEnded = true;
      } else if (V == "fail=always") {
        Route.Execute.AlwaysFails = true;
      } else if (V.rfind("fail=", 0) == 0 && ParseNumber(V.substr(5), Failures) && Failures <= 1000) {
        // One error entry per failing call: fail=3 gives a list of three EFI_DEVICE_ERROR values.
        // The limit of 1000 in the condition bounds this allocation.
        Route.Execute.FailingExecutes.assign(Failures, EFI_DEVICE_ERROR);
      } else {
        std::fprintf(stderr,
                     "bootlogo boot: --protected-update wants off, service, no-service, fail=N, fail=always or "
                     "ended, got '%s'\n",
                     V.c_str());
        return 2;
      }
      Config.ProtectedUpdate = Route;
    } else if (Arg == "--msr") {
      size_t Equals = V.find('=');
      uint64_t Index = 0, Msr = 0;
      if (Equals == std::string::npos || !ParseNumber(V.substr(0, Equals), Index) ||
          !ParseNumber(V.substr(Equals + 1), Msr) || Index > 0xFFFFFFFF) {
        std::fprintf(stderr, "bootlogo boot: --msr wants INDEX=VALUE, got '%s'\n", V.c_str());
        return 2;
      }
      // Stored by index, so repeating an index replaces its value while different indexes add up.
      // The check above refuses an index over 32 bits, so the cast cannot turn it into another
      // register's number.
      Config.Msrs[static_cast<uint32_t>(Index)] = Msr;
    } else if (Arg == "--bios-control") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N > 0xFF) {
        std::fprintf(stderr, "bootlogo boot: --bios-control wants a byte value, got '%s'\n", V.c_str());
        return 2;
      }
      Config.BiosControl = static_cast<uint8_t>(N);
    } else if (Arg == "--smm-bios-write") {
      if (V != "allow" && V != "refuse") {
        std::fprintf(stderr, "bootlogo boot: --smm-bios-write wants allow or refuse, got '%s'\n", V.c_str());
        return 2;
      }
      Config.SmmAllowsBiosWrite = V == "allow";
    } else if (Arg == "--hook") {
      uint64_t N = 0;
      if (V == "none")
        Config.Hook.Mode = sim::HookMode::Absent;
      else if (V == "other")
        Config.Hook.Mode = sim::HookMode::OtherValue;
      else if (V == "record")
        Config.Hook.Mode = sim::HookMode::Record;
      else if (V.rfind("set=", 0) == 0 && ParseNumber(V.substr(4), N) && N <= 0xFF) {
        Config.Hook.Mode = sim::HookMode::Set;
        Config.Hook.SetTo = static_cast<uint8_t>(N);
      } else {
        std::fprintf(stderr, "bootlogo boot: --hook wants none, other, record or set=N, got '%s'\n", V.c_str());
        return 2;
      }
    } else if (Arg == "--watchdog") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N == 0) {
        std::fprintf(stderr, "bootlogo boot: --watchdog wants a count of hardware accesses, got '%s'\n", V.c_str());
        return 2;
      }
      Config.AccessBudget = N;
    } else if (Arg == "--boots") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N == 0 || N > 1000) {
        std::fprintf(stderr, "bootlogo boot: --boots wants a count from 1 to 1000, got '%s'\n", V.c_str());
        return 2;
      }
      Boots = static_cast<unsigned>(N);
    } else if (Arg == "--flash") {
      if (V != "spi" && V != "none" && V != "ideal") {
        std::fprintf(stderr, "bootlogo boot: --flash wants spi, none or ideal, got '%s'\n", V.c_str());
        return 2;
      }
      FlashMode = V;
    } else if (Arg == "--chip") {
      // Prints both catalogues and leaves before any board is built. Options that come earlier on
      // the command line have been checked by then; later ones have not had their values looked
      // at.
      if (V == "list") {
        for (const sim::SpiPartRow &Row : sim::spiCatalogue())
          std::printf("%s\n", sim::describeSpiPart(Row).c_str());
        for (const sim::ParallelPartRow &Row : sim::parallelCatalogue())
          std::printf("%s\n", sim::describeParallelPart(Row).c_str());
        return 0;
      }
      // The SPI catalogue is searched first and the parallel one after it, so a name found in both
      // would select the SPI part.
      const sim::SpiPartRow *Row = sim::findSpiPart(V);
      if (Row == nullptr) {
        if (const sim::ParallelPartRow *P = sim::findParallelPart(V)) {
          if (!Parallel) Parallel.emplace();
          Parallel->Chip = P->Name;
          // Skips the SPI lines below. Naming an SPI part and a parallel part in one command, in
          // either order, leaves both Parallel and an entry in SpiOptions, which the checks after
          // the loop refuse.
          continue;
        }
        std::fprintf(stderr, "bootlogo boot: --chip: no part '%s' in the catalogue (try --chip list)\n", V.c_str());
        return 2;
      }
      Spi.Chip = Row->Name;
      // Recording the option's name lets the later checks refuse SPI settings on another kind of
      // board and quote the offending option. Each branch that changes Spi does this.
      SpiOptions.push_back(Arg);
    } else if (Arg == "--save") {
      SavePath = V;
    } else if (Arg == "--no-descriptor") {
      Spi.Descriptor = false;
      SpiOptions.push_back(Arg);
    } else if (Arg == "--capability") {
      size_t Equals = V.find('=');
      uint64_t Id = 0, Capability = 0;
      if (Equals == std::string::npos || !ParseNumber(V.substr(0, Equals), Id) ||
          !ParseNumber(V.substr(Equals + 1), Capability) || Id > 0xFFFFFF || Capability > 0xFFFFFFFF) {
        std::fprintf(stderr, "bootlogo boot: --capability wants ID=VALUE (a 24-bit JEDEC id, a dword), got '%s'\n",
                     V.c_str());
        return 2;
      }
      // Entries accumulate in the order given. The range checks above make both casts lossless: 24
      // bits for the id, 32 for the capability.
      Spi.CapabilityTable.emplace_back(static_cast<uint32_t>(Id), static_cast<uint32_t>(Capability));
      SpiOptions.push_back(Arg);
    } else if (Arg == "--status") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N > 0xFF) {
        std::fprintf(stderr, "bootlogo boot: --status wants a byte value, got '%s'\n", V.c_str());
        return 2;
      }
      Spi.Status = static_cast<uint8_t>(N);
      SpiOptions.push_back(Arg);
    } else if (Arg == "--sfdp-late") {
      Spi.SfdpLate = true;
      SpiOptions.push_back(Arg);
    } else if (Arg == "--sfdp-table") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N < 16 || N > 0xFFFF) {
        std::fprintf(stderr, "bootlogo boot: --sfdp-table wants an address from 16 to 0xFFFF, got '%s'\n",
                     V.c_str());
        return 2;
      }
      Spi.SfdpTableAddress = static_cast<uint32_t>(N);
      SpiOptions.push_back(Arg);
    } else if (Arg == "--wp") {
      Spi.HardwareWriteProtect = true;
      SpiOptions.push_back(Arg);
    } else if (Arg == "--controller-never-done") {
      Spi.ControllerNeverDone = true;
      SpiOptions.push_back(Arg);
    } else if (Arg == "--part-stays-busy") {
      StaysBusy = true;
    } else if (Arg == "--byte-mode" || Arg == "--locked" || Arg == "--part-fails") {
      // Only the name is noted, because whether the setting is possible depends on the part, and
      // --chip may come later on the command line.
      ParallelOptions.push_back(Arg);
    } else if (Arg == "--ready-bits") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N > 7) {
        std::fprintf(stderr, "bootlogo boot: --ready-bits wants bits 0-2, a value from 0 to 7, got '%s'\n",
                     V.c_str());
        return 2;
      }
      ReadyBits = static_cast<uint8_t>(N);
      ParallelOptions.push_back(Arg);
    } else if (Arg == "--top-swap") {
      uint64_t N = 0;
      if (!ParseNumber(V, N) || N > 0xFFFFFFFF) {
        std::fprintf(stderr, "bootlogo boot: --top-swap wants a 32-bit value, got '%s'\n", V.c_str());
        return 2;
      }
      Spi.TopSwap = static_cast<uint32_t>(N);
      SpiOptions.push_back(Arg);
    } else if (Arg == "--spi-cycles") {
      // Not recorded in SpiOptions: it changes the report and not the board, so it is accepted
      // with every kind of flash.
      SpiCycleList = true;
    } else if (Arg == "--out") {
      OutDir = V;
    } else if (Arg == "--no-save") {
      Save = false;
    } else if (Arg == "--trace") {
      TracePath = V;
    } else if (Arg == "--json") {
      Json = true;
    } else if (Arg == "--png") {
      PngPath = V;
    } else if (Arg == "--screen") {
      if (!ParseScreen(V, ScreenWidth, ScreenHeight)) {
        std::fprintf(stderr, "bootlogo boot: --screen wants WIDTHxHEIGHT, each 1 to 8192, got '%s'\n", V.c_str());
        return 2;
      }
      ScreenGiven = true;
    }
  }

  if (Parallel) {
    // "spi" is also the default, so an explicit --flash spi cannot be told from none given and
    // passes. Both turn into "parallel" below.
    if (FlashMode != "spi") {
      std::fprintf(stderr, "bootlogo boot: --chip %s is a parallel part; --flash %s is the plain window\n",
                   Parallel->Chip.c_str(), FlashMode.c_str());
      return 2;
    }
    if (!SpiOptions.empty()) {
      std::fprintf(stderr, "bootlogo boot: %s sets up the SPI board; --chip %s is a parallel part\n",
                   SpiOptions.front().c_str(), Parallel->Chip.c_str());
      return 2;
    }
    // An internal mode that --flash itself does not accept. From here on the board kind is read
    // from this string.
    FlashMode = "parallel";
    // The lookup cannot fail, since Chip was copied from a catalogue row when --chip was parsed.
    const sim::ParallelPartRow &Row = *sim::findParallelPart(Parallel->Chip);
    for (const std::string &Option : ParallelOptions) {
      if (Option == "--byte-mode") {
        if (!Row.ByteStrap) {
          std::fprintf(stderr, "bootlogo boot: --byte-mode: a %s has no byte strap\n", Row.Name);
          return 2;
        }
        Parallel->ByteMode = true;
      } else if (Option == "--locked") {
        if (Row.CommandSet != sim::ParallelCommandSet::Intel) {
          std::fprintf(stderr, "bootlogo boot: --locked: a %s has no power-up lock\n", Row.Name);
          return 2;
        }
        Parallel->PowerUpLocked = true;
      } else if (Option == "--part-fails") {
        Parallel->Fault = sim::ParallelFault::Fails;
      } else if (Option == "--ready-bits") {
        if (Row.CommandSet != sim::ParallelCommandSet::Intel) {
          std::fprintf(stderr, "bootlogo boot: --ready-bits: a %s has no status register\n", Row.Name);
          return 2;
        }
        // ReadyBits has a value whenever this name is in the list, because the option loop sets
        // both together.
        Parallel->ReadyLowBits = *ReadyBits;
      }
    }
    if (StaysBusy) {
      // Fault holds a single value, so the second switch would silently replace the first. The
      // loop above must run before this test, as it is what sets Fails.
      if (Parallel->Fault == sim::ParallelFault::Fails) {
        std::fprintf(stderr, "bootlogo boot: --part-stays-busy and --part-fails exclude each other\n");
        return 2;
      }
      Parallel->Fault = sim::ParallelFault::StaysBusy;
    }
  } else {
    if (!ParallelOptions.empty()) {
      std::fprintf(stderr, "bootlogo boot: %s sets up the parallel board; choose a parallel part with --chip\n",
                   ParallelOptions.front().c_str());
      return 2;
    }
    if (StaysBusy) {
      Spi.PartStaysBusy = true;
      // Added late so that the plain-window check below also catches it: --flash none
      // --part-stays-busy is refused like any other SPI setting.
      SpiOptions.push_back("--part-stays-busy");
    }
  }

  if (ScreenGiven && PngPath.empty()) {
    std::fputs("bootlogo boot: --screen sets the screen of the --png preview; give --png FILE\n", stderr);
    return 2;
  }

  const bool SpiBoard = FlashMode == "spi";
  const bool ParallelBoard = FlashMode == "parallel";
  const bool IdealFlash = FlashMode == "ideal";
  // Reached with SPI settings when --flash is none or ideal; a parallel board with such settings
  // was already refused above. For example, --flash none --wp ends here and names --wp.
  if (!SpiBoard && !ParallelBoard && !SpiOptions.empty()) {
    std::fprintf(stderr, "bootlogo boot: %s sets up the SPI board; --flash %s is the plain window\n",
                 SpiOptions.front().c_str(), FlashMode.c_str());
    return 2;
  }

  sim::ReportOptions Options;
  Options.SpiCycleList = SpiCycleList;
  // 6 MiB, which is the distance from 0xFFA00000 up to 4 GiB.
  constexpr size_t Window = 0x600000;
  if (ImagePath.empty()) {
    Config.Flash = DefaultFlashImage();
    Options.ImageLabel = "built-in default flash image";
  } else {
    std::string Error;
    std::vector<uint8_t> Bytes;
    if (!ReadFile(ImagePath, Bytes, Error)) {
      std::fprintf(stderr, "bootlogo boot: %s\n", Error.c_str());
      return 1;
    }
    // On the parallel board the size alone decides, and this test comes first: a file of exactly
    // the part's size is its whole array, even when it is also large enough to be a window image.
    if (ParallelBoard && Bytes.size() == sim::findParallelPart(Parallel->Chip)->Size) {
      Parallel->Array = std::move(Bytes);
      // On the SPI board the signature decides and not the size, so a device image of the wrong
      // size is reported as such instead of being cut down to a window.
      Options.ImageLabel = ImagePath + " (whole " + Parallel->Chip + " array)";
    } else if (SpiBoard && IsDeviceImage(Bytes)) {
      const sim::SpiPartRow &Row = *sim::findSpiPart(Spi.Chip);
      if (Bytes.size() != Row.Size) {
        std::string Fits = PartsOfSize(Bytes.size());
        std::fprintf(stderr, "bootlogo boot: %s is a whole-device image of %s, the %s holds %s%s\n",
                     ImagePath.c_str(), SizeText(Bytes.size()).c_str(), Row.Name, SizeText(Row.Size).c_str(),
                     Fits.empty() ? " (no catalogue part has that size)"
                                  : (" (that size: " + Fits + "; choose one with --chip)").c_str());
        return 1;
      }
      // These two settings shape a descriptor that would be built around a window image. A
      // whole-device image brings its own, so accepting them would leave them without effect.
      if (!Spi.Descriptor || !Spi.CapabilityTable.empty()) {
        std::fprintf(stderr,
                     "bootlogo boot: %s is a whole-device image with its own descriptor; "
                     "--no-descriptor and --capability apply to a window image\n",
                     ImagePath.c_str());
        return 2;
      }
      Spi.Device = std::move(Bytes);
      Options.ImageLabel = ImagePath + " (whole " + Row.Name + " device)";
    } else {
      // A larger file passes and gives its last 6 MiB: from an 8 MiB file the bytes from offset
      // 0x200000 on are used, and the first 2 MiB are dropped.
      if (Bytes.size() < Window) {
        std::string Array = ParallelBoard ? ", a " + Parallel->Chip + " array " +
                                                SizeText(sim::findParallelPart(Parallel->Chip)->Size)
                                          : "";
        std::fprintf(stderr, "bootlogo boot: %s is %zu bytes; the flash window needs 6 MiB (6291456 bytes)%s\n",
                     ImagePath.c_str(), Bytes.size(), Array.c_str());
        return 1;
      }
      // The flash is mapped so that its last byte sits just below 4 GiB.
      Config.Flash.assign(Bytes.end() - Window, Bytes.end());
      Options.ImageLabel = ImagePath;
    }
  }
  // The settings move into Config, so the locals Spi and Parallel must not be read after these two
  // lines. Later code takes the chip's name from Config.
  if (SpiBoard) Config.Spi = std::move(Spi);
  if (ParallelBoard) Config.Parallel = std::move(Parallel);

  // An optional lets the board be built inside the try block and still live for the rest of the
  // function. Setup errors thrown by its constructor become a message and exit code 1.
  std::optional<sim::Board> Made;
  try {
    Made.emplace(Config);
  } catch (const std::exception &Error) {
    // A window image that does not fit the chosen part as its BIOS region, a table with no
    // descriptor to hold it.
    std::fprintf(stderr, "bootlogo boot: %s\n", Error.what());
    return 1;
  }
  sim::Board &Board = *Made;
  bool AllClean = true;
  std::string JsonBoots;
  // Many boots, some with record rewrites of millions of accesses each, take seconds.
  Progress Bar("bootlogo boot: boot", Boots);
  // Captured by reference in the callback below, so progress reported from inside a boot carries
  // the current boot's number. Like Bar, it has to outlive every call to Boot.
  unsigned Booting = 0;
  // A single boot that runs its flash waits out, or a large watchdog, takes seconds too.
  Board.Config().AccessProgress = [&](uint64_t Accesses, uint64_t) {
    Bar.step(Booting, std::to_string(Accesses) + " hardware accesses");
  };
  for (unsigned BootNumber = 1; BootNumber <= Boots; ++BootNumber) {
    Booting = BootNumber;
    Bar.step(BootNumber);
    // Created anew for each boot, together with its count of reported operations. Only the ideal
    // mode fills it; in the other modes Install stays empty and Boot gets no hook.
    std::unique_ptr<sim::IdealFlashPart> Part;
    size_t Reported = 0;
    sim::Board::AfterEntryFn Install;
    if (IdealFlash) {
      Part = std::make_unique<sim::IdealFlashPart>(Board.Flash());
      Install = [&](sim::DriverImage &Image, sim::Firmware &) { Part->install(Image); };
      // Replaced on each pass because the closure refers to this pass's Part and Reported. Left
      // over from an earlier boot, it would refer to objects that no longer exist.
      Board.Config().FlashActivity = [&] {
        std::vector<std::string> Lines;
        // Continues where the previous call stopped, so each operation is reported once: after
        // five operations, the next call starts at index 5. Reads advance the count too but
        // produce no line.
        for (; Reported < Part->operations().size(); ++Reported) {
          const sim::IdealFlashPart::Operation &Op = Part->operations()[Reported];
          if (Op.kind != sim::IdealFlashPart::Kind::ReadBytes) Lines.push_back(sim::IdealFlashPart::describe(Op));
        }
        return Lines;
      };
    }
    sim::BootReport Report = Board.Boot(Install);
    // Once one boot is not clean this stays false, so a later clean boot cannot hide it from the
    // exit code.
    AllClean = AllClean && Report.Clean();
    // With several boots each gets its own folder and trace file.
    std::string Suffix = Boots > 1 ? "/boot-" + std::to_string(BootNumber) : "";
    sim::ReportOptions Shown = Options;
    if (Save && Report.LoadError.empty()) {
      std::string Dir = OutDir + Suffix;
      std::error_code Ec;
      // The overload with an error code does not throw. Ec is not consulted; the write below has
      // its own error check, which ends the command.
      std::filesystem::create_directories(Dir, Ec);
      for (const sim::BadgingReport &Instance : Report.Instances) {
        for (size_t Call = 0; Call < Instance.Calls.size(); ++Call) {
          // A failed call has no image to save. Call still counts it, so file names keep the
          // call's real index.
          if (EFI_ERROR(Instance.Calls[Call].Status)) continue;
          std::string Error;
          if (!WriteFile(Dir + "/" + sim::ImageFileName(Instance, Call), Instance.Calls[Call].Image, Error)) {
            std::fprintf(stderr, "bootlogo boot: %s\n", Error.c_str());
            return 1;
          }
        }
      }
      // Set on this boot's copy of the options, so the report names the folder of its own boot and
      // stays without one when nothing was saved.
      Shown.SavedImagesDir = Dir;
    }
    // With several boots the number is appended to the full name: trace.txt becomes trace.txt.2
    // for boot 2. This differs from the preview, where it goes before the extension.
    std::string TraceFile =
        TracePath.empty() || Boots == 1 ? TracePath : TracePath + "." + std::to_string(BootNumber);
    if (!TraceFile.empty()) {
      std::ofstream Trace(TraceFile);
      for (const sim::TraceEntry &Entry : Report.Trace) Trace << sim::formatTraceEntry(Entry) << "\n";
      // One test after the loop is enough to notice a file that did not open: the stream's error
      // state persists, and writes to a failed stream do nothing.
      if (!Trace) {
        std::fprintf(stderr, "bootlogo boot: cannot write %s\n", TraceFile.c_str());
        return 1;
      }
    }
    std::string Preview;
    // Stays null unless a preview is drawn, which is how the JSON branch below tells whether there
    // is one to add.
    nlohmann::json PreviewDocument;
    if (!PngPath.empty() && Report.LoadError.empty()) {
      const std::string Path = PreviewPath(PngPath, BootNumber, Boots);
      // A new screen for every boot, so one boot's picture does not show through in the next
      // preview.
      image::Screen Screen(ScreenWidth, ScreenHeight);
      const std::vector<PreviewItem> Items = DrawBoot(Report, Screen);
      std::string Error;
      if (!WriteFile(Path, image::encodePng(Screen.picture()), Error)) {
        std::fprintf(stderr, "bootlogo boot: %s\n", Error.c_str());
        return 1;
      }
      Preview = PreviewText(Path, Screen, Items);
      PreviewDocument = PreviewJson(Path, Screen, Items);
    }
    if (Json) {
      std::string Document = sim::FormatJson(Board.Config(), Report, Shown);
      if (!PreviewDocument.is_null()) {
        // The ordered type keeps the report's keys in the order they were written; plain json
        // would sort them by name. The preview is then added as the last key.
        nlohmann::ordered_json Parsed = nlohmann::ordered_json::parse(Document);
        Parsed["preview"] = PreviewDocument;
        Document = Parsed.dump(2) + "\n";
      }
      // Cuts the final character, which has to be the newline that ends Document; the branch above
      // appends one again for this reason. The documents are joined with commas and held until all
      // boots are done, so an early return prints no partial JSON.
      JsonBoots += (JsonBoots.empty() ? "" : ",\n") + Document.substr(0, Document.size() - 1);
    } else {
      if (Boots > 1) std::printf("%s== boot %u of %u ==\n", BootNumber > 1 ? "\n" : "", BootNumber, Boots);
      Bar.clear();  // the report's lines start where the progress line stood
      std::fputs(sim::FormatText(Board.Config(), Report, Shown).c_str(), stdout);
      std::fputs(Preview.c_str(), stdout);
      if (!TraceFile.empty()) std::printf("trace: %zu lines in %s\n", Report.Trace.size(), TraceFile.c_str());
    }
  }
  // Several boots are wrapped in an array, while a single one is printed as a bare object, so the
  // top-level type depends on --boots.
  if (Json) std::printf(Boots > 1 ? "[\n%s\n]\n" : "%s\n", JsonBoots.c_str());
  if (!SavePath.empty()) {
    std::string Error;
    // Reads the state after the last boot. With a part on the board this is its entire contents,
    // which may be larger than the window; on the plain window it is the window's own array.
    const std::vector<uint8_t> &Saved = SpiBoard || ParallelBoard ? Board.Device() : Board.Flash();
    if (!WriteFile(SavePath, Saved, Error)) {
      std::fprintf(stderr, "bootlogo boot: %s\n", Error.c_str());
      return 1;
    }
    // Left out with --json so that standard output remains one parsable document.
    if (!Json) {
      // The strings built inside this call live until the call has finished, so their c_str()
      // pointers stay valid while printf uses them.
      std::printf("saved: %s, %s (%s)\n", SavePath.c_str(),
                  SpiBoard        ? ("the whole " + Config.Spi->Chip + " device").c_str()
                  : ParallelBoard ? ("the whole " + Config.Parallel->Chip + " array").c_str()
                                  : "the 6 MiB window",
                  SizeText(Saved.size()).c_str());
    }
  }
  return AllClean ? 0 : 1;
}

}  // namespace bootlogo
