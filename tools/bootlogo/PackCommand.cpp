// bootlogo pack: puts a logo into the ROM hole of a flash image.
#include <cstdio>

#include "bootlogo/Commands.h"
#include "bootlogo/FlashInput.h"
#include "codec/Compress.h"
#include "image/RomHole.h"

namespace bootlogo {

namespace {

const char Usage[] =
    "usage: bootlogo pack LOGO.bmp [--image BASE] [--variant tiano|uefi] [--record MODE] -o OUT\n"
    "\n"
    "Compresses LOGO.bmp into RomHoleFile (volume 0xFFA50000) of a flash image and writes the image to\n"
    "OUT. The file keeps its header, size and place; its data becomes the compressed stream, then 0xFF\n"
    "up to LogoRecord at file offset 0x2010. The stream must end before the record (8184 bytes in a\n"
    "ROM hole laid out as the default image's). The file is written without data checksumming: the\n"
    "driver rewrites the record inside its data, which a checksum would cover.\n"
    "\n"
    "The logo must be one the platform can show: a Windows bitmap, uncompressed BI_RGB, 1, 4, 8 or 24\n"
    "bits per pixel, bottom-up, width and height 1 to 8192, palette and rows inside the file.\n"
    "\n"
    "options:\n"
    "  --image BASE           flash image to start from (default: the built-in image)\n"
    "  --variant tiano|uefi   compression variant (default tiano)\n"
    "  --record MODE          what happens to LogoRecord (DefaultLogoTag, RomHoleSum, UseDefault):\n"
    "      keep     leave it as it is, as a logo update does (default); the driver notices the new\n"
    "               logo by the sum of its first 20 data bytes\n"
    "      erase    0xFF, as flash never written (with the five bytes after it)\n"
    "      romhole  a record matching the new contents that says: show the ROM-hole logo\n"
    "      default  a record matching the new contents that says: show the default logos\n"
    "               (romhole and default put five zero bytes after the record, as the driver's own\n"
    "               first write does)\n"
    "  -o, --output OUT       the image to write\n"
    "  --help                 this text\n";

}  // namespace

int PackCommand(const std::vector<std::string> &Args) {
  std::string LogoPath, ImagePath, Output;
  codec::Variant Variant = codec::Variant::Tiano;
  image::RecordMode Mode = image::RecordMode::Keep;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string &Arg = Args[I];
    if (Arg == "--help" || Arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    const bool Valued =
        Arg == "--image" || Arg == "--variant" || Arg == "--record" || Arg == "-o" || Arg == "--output";
    if (Valued && I + 1 >= Args.size()) {
      std::fprintf(stderr, "bootlogo pack: %s needs a value (try --help)\n", Arg.c_str());
      return 2;
    }
    if (Arg == "--image") {
      ImagePath = Args[++I];
    } else if (Arg == "--variant") {
      if (!ParseVariant(Args[++I], Variant)) {
        std::fputs("bootlogo pack: --variant wants tiano or uefi\n", stderr);
        return 2;
      }
    } else if (Arg == "--record") {
      std::optional<image::RecordMode> Parsed = image::parseRecordMode(Args[++I]);
      if (!Parsed) {
        std::fputs("bootlogo pack: --record wants keep, erase, romhole or default\n", stderr);
        return 2;
      }
      Mode = *Parsed;
    } else if (Arg == "-o" || Arg == "--output") {
      Output = Args[++I];
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      std::fprintf(stderr, "bootlogo pack: unknown option '%s' (try --help)\n", Arg.c_str());
      return 2;
    } else if (LogoPath.empty()) {
      LogoPath = Arg;
    } else {
      std::fprintf(stderr, "bootlogo pack: one logo only, got '%s' as well (try --help)\n", Arg.c_str());
      return 2;
    }
  }
  if (LogoPath.empty() || Output.empty()) {
    std::fputs("bootlogo pack: wants LOGO.bmp and -o OUT (try --help)\n", stderr);
    return 2;
  }

  std::string Error;
  std::vector<uint8_t> Logo;
  if (!ReadFile(LogoPath, Logo, Error)) {
    std::fprintf(stderr, "bootlogo pack: %s\n", Error.c_str());
    return 1;
  }
  if (std::optional<std::string> Why = image::unshowableBmp(Logo)) {
    std::fprintf(stderr, "bootlogo pack: %s is %s\n", LogoPath.c_str(), Why->c_str());
    return 1;
  }
  FlashInput Flash;
  if (!LoadFlashInput(ImagePath, Flash, Error)) {
    std::fprintf(stderr, "bootlogo pack: %s\n", Error.c_str());
    return 1;
  }
  std::vector<uint8_t> Compressed;
  try {
    Compressed = codec::compress(Logo, Variant);
  } catch (const codec::CodecError &E) {
    std::fprintf(stderr, "bootlogo pack: %s: %s\n", LogoPath.c_str(), E.what());
    return 1;
  }
  image::PackOutcome Packed;
  try {
    Packed = image::packRomHoleLogo(Flash.Bytes, Compressed, Mode, Flash.WindowBase);
  } catch (const image::LayoutError &E) {
    std::fprintf(stderr, "bootlogo pack: %s: %s\n", LogoPath.c_str(), E.what());
    return 1;
  }
  if (!WriteFile(Output, Flash.Bytes, Error)) {
    std::fprintf(stderr, "bootlogo pack: %s\n", Error.c_str());
    return 1;
  }

  const image::RomHoleView View = image::readRomHole(Flash.Bytes, Flash.WindowBase);
  const std::optional<image::BmpHeader> Bmp = image::readBmpHeader(Logo);
  std::printf(
      "packed %s (%dx%d, %u bits per pixel, %zu bytes) as %zu bytes, %s variant, into RomHoleFile at %s "
      "(%u bytes of room before the record)\n",
      LogoPath.c_str(), Bmp->Width, Bmp->Height, Bmp->BitsPerPixel, Logo.size(), Compressed.size(),
      VariantName(Variant), Hex(View.RomHole->HeaderAddress).c_str(), image::logoCapacity(*View.RomHole));
  if (Packed.DataChecksumDropped) {
    std::printf(
        "note: RomHoleFile had data checksumming; it is written without, since the driver rewrites the record "
        "inside its data and a stale checksum would make firmware stop reading the volume\n");
  }
  if (View.Record) {
    std::string RecordText;
    for (unsigned I = 0; I < image::romhole::RecordSpan; ++I) {
      char Byte[4];
      std::snprintf(Byte, sizeof Byte, I == 0 ? "%02X" : " %02X", View.Record->Bytes[I]);
      RecordText += Byte;
    }
    std::printf("record at %s (--record %s): %s\n", Hex(View.RecordAddress).c_str(), image::recordModeName(Mode),
                RecordText.c_str());
  }
  const image::BootPrediction Next = image::predictBoot(View);
  std::printf(
      "next boot: %s, unless a variable forces the default logos or the platform's hook changes the "
      "choice\n",
      Next.Shows == image::BootPrediction::Logo::RomHole ? "the ROM-hole logo" : "the default logos");
  for (const std::string &Reason : Next.Reasons) std::printf("  - %s\n", Reason.c_str());
  if (Mode == image::RecordMode::Keep && View.RomHole && !Next.RomHoleChanged) {
    // The driver's only sign of a new ROM-hole logo is an 8-bit sum; one new logo in 256 shares the old sum.
    std::printf(
        "note: the new logo's first 20 data bytes add up to the RomHoleSum already recorded, so the "
        "driver cannot tell the logo changed; --record romhole or default says what to show\n");
  }
  std::printf("wrote %s: %zu bytes\n", Output.c_str(), Flash.Bytes.size());
  return 0;
}

}  // namespace bootlogo
