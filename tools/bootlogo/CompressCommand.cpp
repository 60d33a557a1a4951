// bootlogo compress: packs a file in the driver's logo compression format.
#include <cstdio>

#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"
#include "bootlogo/Progress.h"
#include "codec/Compress.h"

namespace bootlogo {

namespace {

const char Usage[] =
    "usage: bootlogo compress [--variant tiano|uefi] [--best] IN OUT\n"
    "\n"
    "Compresses IN into OUT in the format the driver's DecompressBuffer unpacks: the 8-byte header\n"
    "(compressed size, uncompressed size) and the bit stream. Every stream is checked by unpacking it\n"
    "with the driver's own decoder before it is written.\n"
    "\n"
    "options:\n"
    "  --variant tiano|uefi   position-set count of 5 bits (Tiano, the default) or 4 bits (UEFI)\n"
    "  --best                 a few percent smaller on most logos, at several times the time\n"
    "  --help                 this text\n"
    "\n"
    "example:\n"
    "  bootlogo compress logo.bmp logo.cmp     # then: bootlogo decompress logo.cmp back.bmp\n";

}  // namespace

// Matches exact lower-case text and leaves Variant untouched on false, so a caller's default
// survives a rejected name.
bool ParseVariant(const std::string &Text, codec::Variant &Variant) {
  if (Text == "tiano")
    Variant = codec::Variant::Tiano;
  else if (Text == "uefi")
    Variant = codec::Variant::Uefi;
  else
    return false;
  return true;
}

// A two-way choice: a value other than Tiano prints as UEFI, so a further variant would need its
// own case here.
const char *VariantName(codec::Variant Variant) { return Variant == codec::Variant::Tiano ? "Tiano" : "UEFI"; }

int CompressCommand(const std::vector<std::string> &Args) {
  codec::Variant Variant = codec::Variant::Tiano;
  bool Best = false;
  CommandLine Line("compress", Usage);
  Line.value("--variant");
  Line.flag("--best");
  Line.positionals("IN OUT");
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  // Options are applied in the order given, so the last valid --variant wins. Each occurrence is
  // still checked, and a bad earlier one ends the command even if a good one follows.
  for (const CommandLine::Given &Option : Line.options()) {
    if (Option.Name == "--variant" && !ParseVariant(Option.Value, Variant)) {
      UsageError("compress", "--variant wants tiano or uefi (try --help)");
      return 2;
    }
    if (Option.Name == "--best") Best = true;
  }
  const std::vector<std::string> &Paths = Line.positional();
  // The positionals share one vector of whatever length was typed, so the count has to be checked
  // here before Paths[0] and Paths[1] are used. Usage mistakes exit with 2, failures while
  // reading, compressing or writing with 1.
  if (Paths.size() != 2) {
    std::fputs("bootlogo compress: wants IN and OUT (try --help)\n", stderr);
    return 2;
  }
  std::string Error;
  std::vector<uint8_t> Input;
  if (!ReadFile(Paths[0], Input, Error)) {
    std::fprintf(stderr, "bootlogo compress: %s\n", Error.c_str());
    return 1;
  }
  std::vector<uint8_t> Output;
  try {
    // A 1920x1080 logo takes a few seconds.
    Progress Bar("bootlogo compress: " + Paths[0], 0);
    codec::Options Opts;
    Opts.Best = Best;
    // The callback holds Bar by reference. That works because compress is called inside the same
    // block, while Bar is still alive; Opts must not outlive it.
    Opts.Progress = [&Bar](uint64_t Done, uint64_t Total) { Bar.show(Percent(Done, Total)); };
    // The whole result is built in memory before OUT is opened, so a CodecError leaves an existing
    // OUT file as it was. Leaving the block also destroys Bar before the final messages are
    // printed.
    Output = codec::compress(Input, Variant, Opts);
  } catch (const codec::CodecError &E) {
    std::fprintf(stderr, "bootlogo compress: %s: %s\n", Paths[0].c_str(), E.what());
    return 1;
  }
  if (!WriteFile(Paths[1], Output, Error)) {
    std::fprintf(stderr, "bootlogo compress: %s\n", Error.c_str());
    return 1;
  }
  std::printf("wrote %s: %zu bytes (%s variant) from %zu bytes of %s\n", Paths[1].c_str(), Output.size(),
              VariantName(Variant), Input.size(), Paths[0].c_str());
  return 0;
}

}  // namespace bootlogo
