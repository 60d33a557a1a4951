// bootlogo: the firmware engineer's front end to the driver and its simulated board.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootlogo/Commands.h"

namespace {

const char Usage[] =
    "usage: bootlogo <command> [options]\n"
    "\n"
    "commands:\n"
    "  boot        boot the simulated board with the driver and report what it did\n"
    "  image       write the built-in default flash image\n"
    "  pack        put a logo into the ROM hole of a flash image\n"
    "  inspect     list an image's volumes and files, its ROM-hole logo and record, and what the\n"
    "              driver will show at the next boot\n"
    "  compress    compress a file in the driver's logo format\n"
    "  decompress  unpack a compressed file with the driver's own decoder\n"
    "\n"
    "Run 'bootlogo <command> --help' for a command's options.\n";

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(Usage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string Command = argv[1];
  std::vector<std::string> Args(argv + 2, argv + argc);
  if (Command == "boot") return bootlogo::BootCommand(Args);
  if (Command == "image") return bootlogo::ImageCommand(Args);
  if (Command == "pack") return bootlogo::PackCommand(Args);
  if (Command == "inspect") return bootlogo::InspectCommand(Args);
  if (Command == "compress") return bootlogo::CompressCommand(Args);
  if (Command == "decompress") return bootlogo::DecompressCommand(Args);
  std::fprintf(stderr, "bootlogo: unknown command '%s' (try --help)\n", Command.c_str());
  return 2;
}
