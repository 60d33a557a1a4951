// bootlogo: the firmware engineer's front end to the driver and its simulated board.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"

namespace {

const char Usage[] =
    "usage: bootlogo <command> [options]\n"
    "       bootlogo --version\n"
    "\n"
    "commands:\n"
    "  boot        boot the simulated board with the driver and report what it did\n"
    "  image       write the built-in default flash image\n"
    "  pack        put a logo into the ROM hole of a flash image\n"
    "  inspect     list an image's volumes and files, its ROM-hole logo and record, and what the\n"
    "              driver will show at the next boot\n"
    "  compress    compress a file in the driver's logo format\n"
    "  decompress  unpack a compressed file with the driver's own decoder\n"
    "  reliability power cuts at every access of a record rewrite, on every flash part\n"
    "\n"
    "Run 'bootlogo <command> --help' for a command's options.\n"
    "\n"
    "example:\n"
    "  bootlogo pack logo.bmp --record romhole -o packed.bin && bootlogo boot --image packed.bin --png "
    "screen.png\n";

// Pairs the word typed on the command line with the function that runs it. The function gets only
// the arguments after that word, and its return value becomes the exit code of the process.
struct Command {
  const char *Name;
  int (*Run)(const std::vector<std::string> &);
};
// Searched from the top by exact, case-sensitive match. Usage and the message for a missing
// command list the same names as separate text, so a command added here has to be added there too.
const Command Commands[] = {
    {"boot", bootlogo::BootCommand},
    {"image", bootlogo::ImageCommand},
    {"pack", bootlogo::PackCommand},
    {"inspect", bootlogo::InspectCommand},
    {"compress", bootlogo::CompressCommand},
    {"decompress", bootlogo::DecompressCommand},
    {"reliability", bootlogo::ReliabilityCommand},
};

}  // namespace

int main(int argc, char **argv) {
  CLI::App App("bootlogo");
  // With no name given this removes CLI11's built-in help flag, which would print the library's
  // own text. It has to come before -h,--help is added below, because CLI11 refuses a second
  // option of the same name.
  App.set_help_flag();
  bool Help = false, Version = false;
  App.add_flag("-h,--help", Help);
  App.add_flag("--version", Version);
  // Everything from the command name on belongs to the command, which parses it itself.
  App.prefix_command();
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError &E) {
    std::string Text = E.what();
    // An exception text can run over several lines and only the first is shown. Without a newline
    // find returns npos, and substr then takes the whole text.
    std::fprintf(stderr, "bootlogo: %s (try --help)\n", Text.substr(0, Text.find('\n')).c_str());
    return 2;
  }
  if (Version) {
    std::printf("bootlogo %s\n", BOOTLOGO_VERSION);
    return 0;
  }
  // Holds the command name and all that follows it. A --help after the name therefore stays in
  // here for the command, while one before the name sets Help and prints the general usage.
  std::vector<std::string> Rest = App.remaining();
  if (Help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (Rest.empty()) {
    std::fputs(
        "bootlogo: wants a command: boot, image, pack, inspect, compress, decompress or reliability (try --help)\n",
        stderr);
    return 2;
  }
  // A copy, not a reference: the erase that follows removes the element it was read from.
  const std::string Name = Rest.front();
  Rest.erase(Rest.begin());
  for (const Command &C : Commands) {
    if (Name == C.Name) return C.Run(Rest);
  }
  std::fprintf(stderr, "bootlogo: unknown command '%s' (try --help)\n", Name.c_str());
  return 2;
}
