// bootlogo decompress: unpacks a compressed buffer with the driver's own decoder.
#include <cstdio>
#include <filesystem>

#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"
#include "bootlogo/Unpack.h"

namespace bootlogo {

namespace {

const char Usage[] =
    "usage: bootlogo decompress IN OUT\n"
    "\n"
    "Unpacks IN with the driver's DecompressBuffer, as its ROM-hole loader calls it: a destination of\n"
    "the header's uncompressed size and a 13,376-byte scratch. On success OUT holds exactly the\n"
    "uncompressed bytes and the attempt that decoded them is reported (the decoder tries the 5-bit\n"
    "Tiano reading first, then the 4-bit UEFI reading). When the decoder refuses IN, nothing is written.\n"
    "\n"
    "options:\n"
    "  --help   this text\n"
    "\n"
    "example:\n"
    "  bootlogo decompress logo.cmp logo.bmp\n";

}  // namespace

int DecompressCommand(const std::vector<std::string> &Args) {
  CommandLine Line("decompress", Usage);
  Line.positionals("IN OUT");
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  const std::vector<std::string> &Paths = Line.positional();
  // Both paths are mandatory, and this check is what makes the indexing below valid. It comes
  // after parse, so a request for help is answered without any paths.
  if (Paths.size() != 2) {
    std::fputs("bootlogo decompress: wants IN and OUT (try --help)\n", stderr);
    return 2;
  }
  std::string Error;
  std::vector<uint8_t> Input;
  if (!ReadFile(Paths[0], Input, Error)) {
    std::fprintf(stderr, "bootlogo decompress: %s\n", Error.c_str());
    return 1;
  }
  // Decoding finishes in memory before OUT is touched; a refusal therefore returns 1 with the
  // decoder's reason and leaves any existing OUT file alone.
  Unpacked Result = UnpackWithDriver(Input);
  if (Result.Status != EFI_SUCCESS) {
    std::fprintf(stderr, "bootlogo decompress: %s: %s\n", Paths[0].c_str(), Result.Reason.c_str());
    return 1;
  }
  if (!WriteFile(Paths[1], Result.Data, Error)) {
    std::error_code Ignored;
    // WriteFile may already have created or truncated OUT, so the path is removed whatever it held
    // before. The error_code overload reports a failed removal through Ignored instead of
    // throwing, and the message below still gives the write error.
    std::filesystem::remove(Paths[1], Ignored);  // no partial output
    std::fprintf(stderr, "bootlogo decompress: %s\n", Error.c_str());
    return 1;
  }
  // The temporary string behind c_str() lives until the end of the full printf expression, so the
  // pointer stays valid for the call. An empty result names no variant.
  std::printf("wrote %s: %zu bytes unpacked from %zu, %s\n", Paths[1].c_str(), Result.Data.size(), Input.size(),
              Result.Data.empty() ? "empty (the header's uncompressed size is 0)"
                                  : ("variant " + AttemptName(Result.PositionCountWidth)).c_str());
  return 0;
}

}  // namespace bootlogo
