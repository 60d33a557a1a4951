// bootlogo image: writes the built-in default flash image.
#include <cstdio>
#include <fstream>

#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"

extern "C" const uint8_t bootlogo_default_flash_begin[];
extern "C" const uint8_t bootlogo_default_flash_end[];

namespace bootlogo {

std::vector<uint8_t> DefaultFlashImage() {
  return std::vector<uint8_t>(bootlogo_default_flash_begin, bootlogo_default_flash_end);
}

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
  if (!Out) {
    Error = "cannot write " + Path;
    return false;
  }
  return true;
}

int ImageCommand(const std::vector<std::string> &Args) {
  std::string Output;
  CommandLine Line(
      "image",
      "usage: bootlogo image -o FILE\n\nWrites the built-in default flash image (the 6 MiB flash window "
      "0xFFA00000-4 GiB)\nthat 'bootlogo boot' uses when no --image is given.\n\n"
      "options:\n  -o, --output FILE   the file to write\n  --help              this text\n\n"
      "example:\n  bootlogo image -o base.bin && bootlogo inspect base.bin\n");
  Line.value("-o,--output");
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  for (const CommandLine::Given &Option : Line.options()) Output = Option.Value;
  if (Output.empty()) {
    std::fputs("bootlogo image: -o FILE is required (try --help)\n", stderr);
    return 2;
  }
  std::string Error;
  std::vector<uint8_t> Image = DefaultFlashImage();
  if (!WriteFile(Output, Image, Error)) {
    std::fprintf(stderr, "bootlogo image: %s\n", Error.c_str());
    return 1;
  }
  std::printf("wrote %s: %zu bytes, the flash window 0xFFA00000-0xFFFFFFFF\n", Output.c_str(), Image.size());
  return 0;
}

}  // namespace bootlogo
