// bootlogo image: writes the built-in default flash image.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"
#include "image/Bmp.h"
#include "image/Picture.h"
#include "image/Png.h"

// These two symbols bracket the embedded image. The end symbol marks one past the last byte, so
// only its address is used, never its contents.
extern "C" const uint8_t bootlogo_default_flash_begin[];
extern "C" const uint8_t bootlogo_default_flash_end[];

namespace bootlogo {

// Returns a fresh copy on each call, so callers can modify their image without affecting the
// embedded bytes.
std::vector<uint8_t> DefaultFlashImage() {
  return std::vector<uint8_t>(bootlogo_default_flash_begin, bootlogo_default_flash_end);
}

// Replaces whatever Bytes held. An empty file counts as success and gives an empty vector, so
// callers that need a minimum size must check it themselves. Bytes is untouched when the file
// cannot be opened.
bool ReadFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Error = "cannot read " + Path;
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string &Error) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // A failed open already leaves the stream in a failed state and makes write do nothing, so this
  // one test covers both an open failure and a write error seen so far. Opening truncates an
  // existing file.
  if (!Out) {
    Error = "cannot write " + Path;
    return false;
  }
  return true;
}

namespace {

const char ImageUsage[] =
    "usage: bootlogo image -o FILE\n"
    "       bootlogo image --logo mark|photo [--size WxH] -o LOGO.png|LOGO.bmp\n"
    "\n"
    "Writes the built-in default flash image (the 6 MiB flash window 0xFFA00000-4 GiB) that\n"
    "'bootlogo boot' uses when no --image is given. With --logo it writes a sample logo instead, as a\n"
    "PNG or a 24-bit BMP by the file's extension: mark, the project's mark (a few flat colours, which\n"
    "packs small), or photo, a landscape of many colours (which does not fit the ROM hole as it is).\n"
    "\n"
    "options:\n"
    "  -o, --output FILE    the file to write\n"
    "  --logo mark|photo    a sample logo instead of the flash image\n"
    "  --size WxH           the logo's size (default 320x200; 1 to 8192 each)\n"
    "  --help               this text\n"
    "\n"
    "examples:\n"
    "  bootlogo image -o base.bin && bootlogo inspect base.bin\n"
    "  bootlogo image --logo photo --size 1920x1080 -o photo.png\n";

bool ParseSize(const std::string &Text, uint32_t &Width, uint32_t &Height) {
  unsigned W = 0, H = 0;
  char Tail = 0;
  // The trailing %c detects leftover text: "320x200" converts two items and passes, "320x200a"
  // converts three and "320" only one, so both are refused. The outputs are assigned only after
  // all checks pass.
  if (std::sscanf(Text.c_str(), "%ux%u%c", &W, &H, &Tail) != 2 || W == 0 || H == 0 || W > 8192 || H > 8192)
    return false;
  Width = W;
  Height = H;
  return true;
}

}  // namespace

int ImageCommand(const std::vector<std::string> &Args) {
  std::string Output, Logo;
  uint32_t Width = 320, Height = 200;
  bool SizeGiven = false;
  CommandLine Line("image", ImageUsage);
  Line.value("-o,--output");
  Line.value("--logo");
  Line.value("--size");
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  for (const CommandLine::Given &Option : Line.options()) {
    // Options come back under their first registered name, so --output also arrives here as "-o".
    if (Option.Name == "-o") {
      Output = Option.Value;
    } else if (Option.Name == "--logo") {
      if (Option.Value != "mark" && Option.Value != "photo") {
        UsageError("image", "--logo wants mark or photo, got '" + Option.Value + "'");
        return 2;
      }
      Logo = Option.Value;
    } else if (Option.Name == "--size") {
      if (!ParseSize(Option.Value, Width, Height)) {
        UsageError("image", "--size wants WIDTHxHEIGHT, each 1 to 8192, got '" + Option.Value + "'");
        return 2;
      }
      SizeGiven = true;
    }
  }
  // Also catches an -o given an empty value, since Output starts out empty.
  if (Output.empty()) {
    std::fputs("bootlogo image: -o FILE is required (try --help)\n", stderr);
    return 2;
  }
  // Checked after the loop so that --size and --logo may come in either order. The flag is needed
  // because Width and Height hold defaults and cannot show whether a size was typed.
  if (SizeGiven && Logo.empty()) {
    UsageError("image", "--size is the size of a --logo");
    return 2;
  }
  std::string Error;
  if (!Logo.empty()) {
    // The extension keeps its dot and is compared case-sensitively, so "logo.png" is accepted and
    // "logo.PNG" is refused. The check comes before drawing, so a bad name costs no work and
    // creates no file.
    const std::string Extension = std::filesystem::path(Output).extension().string();
    if (Extension != ".png" && Extension != ".bmp") {
      UsageError("image", "--logo writes a .png or a .bmp file, got '" + Output + "'");
      return 2;
    }
    // Logo can only be "mark" or "photo" here, because the option loop rejected other values; the
    // else branch therefore means photo.
    const image::Picture Picture =
        Logo == "mark" ? image::makeMark(Width, Height) : image::makePhoto(Width, Height);
    const std::vector<uint8_t> Bytes = Extension == ".png" ? image::encodePng(Picture) : image::encodeBmp(Picture);
    if (!WriteFile(Output, Bytes, Error)) {
      std::fprintf(stderr, "bootlogo image: %s\n", Error.c_str());
      return 1;
    }
    std::printf("wrote %s: the %s logo, %ux%u, %zu bytes\n", Output.c_str(), Logo.c_str(), Width, Height,
                Bytes.size());
    return 0;
  }
  std::vector<uint8_t> Image = DefaultFlashImage();
  if (!WriteFile(Output, Image, Error)) {
    std::fprintf(stderr, "bootlogo image: %s\n", Error.c_str());
    return 1;
  }
  std::printf("wrote %s: %zu bytes, the flash window 0xFFA00000-0xFFFFFFFF\n", Output.c_str(), Image.size());
  return 0;
}

}  // namespace bootlogo
