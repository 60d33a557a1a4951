// bootlogo pack: puts a logo into the ROM hole of a flash image.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"
#include "bootlogo/FlashInput.h"
#include "bootlogo/Progress.h"
#include "codec/Compress.h"
#include "image/Bmp.h"
#include "image/Png.h"
#include "image/Quantise.h"
#include "image/RomHole.h"

namespace bootlogo {

namespace {

// The room quoted here follows from the layout: offset 0x2010 is 8208, and the 24-byte file header
// in front of the data leaves 8184 bytes. The defaults named in this text are set separately, at
// the top of PackCommand, and the two have to agree.
const char Usage[] =
    "usage: bootlogo pack LOGO [--image BASE] [--variant tiano|uefi] [--record MODE] [--colors N | --fit]\n"
    "                     [--best] -o OUT\n"
    "\n"
    "Compresses LOGO into RomHoleFile (volume 0xFFA50000) of a flash image and writes the image to\n"
    "OUT. The file keeps its header, size and place; its data becomes the compressed stream, then 0xFF\n"
    "up to LogoRecord at file offset 0x2010. The stream must end before the record (8184 bytes in a\n"
    "ROM hole laid out as the default image's). The file is written without data checksumming: the\n"
    "driver rewrites the record inside its data, which a checksum would cover.\n"
    "\n"
    "The logo must be one the platform can show: a Windows bitmap, uncompressed BI_RGB, 1, 4, 8 or 24\n"
    "bits per pixel, bottom-up, width and height 1 to 8192, palette and rows inside the file. A PNG\n"
    "logo is converted to a 24-bit bitmap first.\n"
    "\n"
    "When the compressed logo does not fit before the record, pack says by how many bytes. A palette\n"
    "bitmap of fewer colours compresses far better: --colors N converts the picture (any bitmap or\n"
    "PNG pack reads) to at most N colours with libimagequant, without dithering, as an 8-bit bitmap,\n"
    "4-bit for up to 16 colours, 1-bit for 2, and prints the colour error. --fit packs the logo as it\n"
    "is when it fits, else tries 256, 128, 64, ... colours until one fits, bisects between that size\n"
    "and the one above it, and keeps the largest palette that fitted. A logo that does not fit is\n"
    "refused, after pack says what would fit: the packed size of the picture as an 8-bit bitmap of\n"
    "256 colours (when it has more bits per pixel), and the largest size of the same shape, scaled\n"
    "without new colours, that fits as it is.\n"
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
    "  --colors N             convert to a palette bitmap of at most N colours (2-256) first\n"
    "  --fit                  the largest palette (or none) with which the logo fits\n"
    "  --best                 compress harder: a few percent smaller, several times the time\n"
    "  -o, --output OUT       the image to write\n"
    "  --help                 this text\n"
    "\n"
    "examples:\n"
    "  bootlogo pack logo.bmp --record romhole -o packed.bin   # show it from the next boot on\n"
    "  bootlogo pack photo.png --fit -o packed.bin             # the largest palette that fits\n";

// The size test comes first because std::equal reads eight bytes of the file without checking its
// end. A shorter or empty file is simply not a PNG.
bool IsPng(const std::vector<uint8_t> &File) {
  static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return File.size() >= 8 && std::equal(Signature, Signature + 8, File.begin());
}

// One way of packing the logo. Compressed is always made from the Bmp beside it, so the two have
// to be moved or replaced together: the checks and the report read Bmp, while the flash image
// receives Compressed.
struct Candidate {
  std::vector<uint8_t> Bmp;
  std::vector<uint8_t> Compressed;
  std::optional<image::Quantised> Palette;  // when a palette bitmap was made
};

std::string PaletteText(const image::Quantised &Q) {
  char Text[200];
  std::snprintf(Text, sizeof Text,
                "%u colours, %u-bit palette BMP of %zu bytes, colour error %.2f RMS per channel "
                "(libimagequant quality %d)",
                Q.Colours, Q.BitsPerPixel, Q.Bmp.size(), Q.RmsError, Q.Quality);
  return Text;
}

// Nearest-neighbour scaling: every pixel keeps a colour of the source, so a flat or palette logo stays one and
// compresses as well as the original does.
image::Picture Scaled(const image::Picture &From, uint32_t Width, uint32_t Height) {
  image::Picture To(Width, Height);
  for (uint32_t Y = 0; Y < Height; ++Y) {
    // The product is formed in 64 bits so that it cannot overflow, and the division rounds down,
    // which keeps the result below From.Height. Shrinking 100 rows to 40, the last row, 39, reads
    // source row 3900 / 40 = 97.
    const uint32_t SourceY = static_cast<uint32_t>(uint64_t{Y} * From.Height / Height);
    for (uint32_t X = 0; X < Width; ++X)
      To.set(X, Y, From.at(static_cast<uint32_t>(uint64_t{X} * From.Width / Width), SourceY));
  }
  return To;
}

struct Scaling {
  uint32_t Width = 0;
  uint32_t Height = 0;
  size_t Compressed = 0;
};

// The widest logo of the same shape (the height in proportion, at least 1) whose bitmap of the given depth packs
// within Capacity, by bisection over the width: the packed size grows with the picture, near enough. Empty when
// not even one pixel column fits.
std::optional<Scaling> LargestFitting(const image::Picture &Logo, unsigned BitsPerPixel, uint32_t Capacity,
                                      const std::function<size_t(const std::vector<uint8_t> &)> &Pack) {
  // Adding half the divisor rounds the height to the nearest row: a 300x100 logo at width 50 gives
  // (5000 + 150) / 300 = 17. A very flat logo would round to 0, as 1000x1 does at width 100, so
  // the result is raised to 1.
  auto HeightFor = [&](uint32_t Width) {
    return std::max<uint32_t>(1,
                              static_cast<uint32_t>((uint64_t{Width} * Logo.Height + Logo.Width / 2) / Logo.Width));
  };
  std::optional<Scaling> Best;
  // Fits = 0 means that no width has fitted yet; width 0 itself is never packed. The full width
  // counts as too large without being tried, because the caller comes here only after the logo was
  // refused at full size.
  uint32_t Fits = 0, Over = Logo.Width;  // Over: the smallest width known not to fit
  // Ends when the two bounds are neighbours. For a logo 8 wide of which 5 columns fit, it tries 4
  // (fits), 6 (over) and 5 (fits), then stops with Fits 5 and Over 6. A logo one pixel wide never
  // enters the loop and gives an empty result.
  while (Over - Fits > 1) {
    // Lies strictly between the bounds, as they are at least 2 apart, so each pass narrows the
    // range and the loop must end.
    const uint32_t Width = Fits + (Over - Fits) / 2;
    const uint32_t Height = HeightFor(Width);
    const size_t Size = Pack(image::encodeBmp(Scaled(Logo, Width, Height), BitsPerPixel));
    if (Size <= Capacity) {
      Fits = Width;
      // Recorded together with Fits, so the size reported later is the measured one and nothing
      // has to be packed again.
      Best = Scaling{Width, Height, Size};
    } else {
      Over = Width;
    }
  }
  return Best;
}

}  // namespace

// Works in stages: read the options, load the logo and the flash image, choose a candidate by
// compressing, check that it fits, pack it into the image in memory, write the output and report.
// OUT is written only after all the checks have passed, so a refused logo leaves an existing file
// alone. Bad arguments return 2; input, layout, size and write failures return 1.
int PackCommand(const std::vector<std::string> &Args) {
  std::string LogoPath, ImagePath, Output;
  codec::Variant Variant = codec::Variant::Tiano;
  image::RecordMode Mode = image::RecordMode::Keep;
  unsigned Colors = 0;
  bool Fit = false;
  bool Best = false;
  CommandLine Line("pack", Usage);
  for (const char *Name : {"--image", "--variant", "--record", "--colors", "-o,--output"}) Line.value(Name);
  Line.flag("--fit");
  Line.flag("--best");
  Line.positionals("LOGO");
  // A value here means that parsing has already settled the outcome, and the command ends with
  // that exit code.
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  for (const CommandLine::Given &Option : Line.options()) {
    const std::string &Arg = Option.Name, &V = Option.Value;
    if (Arg == "--image") {
      ImagePath = V;
    } else if (Arg == "--variant") {
      if (!ParseVariant(V, Variant)) {
        UsageError("pack", "--variant wants tiano or uefi");
        return 2;
      }
    } else if (Arg == "--record") {
      std::optional<image::RecordMode> Parsed = image::parseRecordMode(V);
      if (!Parsed) {
        UsageError("pack", "--record wants keep, erase, romhole or default");
        return 2;
      }
      Mode = *Parsed;
    } else if (Arg == "--colors") {
      // stoul stops at the first character that is not a digit, so Used shows whether the whole
      // text was a number: "16x" gives 16 with Used 2 against a length of 3 and is refused. When
      // stoul throws, N stays 0 and fails the range test, which also covers an empty value, where
      // Used and the length are both 0. "-5" wraps to a huge number and fails the upper limit.
      size_t Used = 0;
      unsigned long N = 0;
      try {
        N = std::stoul(V, &Used, 10);
      } catch (...) {
        Used = 0;
      }
      if (Used != V.size() || N < 2 || N > 256) {
        UsageError("pack", "--colors wants a palette size from 2 to 256, got '" + V + "'");
        return 2;
      }
      Colors = static_cast<unsigned>(N);
    } else if (Arg == "--fit") {
      Fit = true;
    } else if (Arg == "--best") {
      Best = true;
    } else if (Arg == "-o") {
      // Declared above as -o,--output but compared with -o alone, so this relies on CommandLine
      // reporting both spellings under the first one.
      Output = V;
    }
  }
  if (Line.positional().size() > 1) {
    UsageError("pack", "one logo only, got '" + Line.positional()[1] + "' as well (try --help)");
    return 2;
  }
  if (!Line.positional().empty()) LogoPath = Line.positional().front();
  if (LogoPath.empty() || Output.empty()) {
    std::fputs("bootlogo pack: wants LOGO.bmp and -o OUT (try --help)\n", stderr);
    return 2;
  }
  // Colors is 0 only when --colors was not given, since the range check above lets nothing below 2
  // through.
  if (Colors != 0 && Fit) {
    std::fputs("bootlogo pack: --colors N and --fit exclude each other: --fit chooses N\n", stderr);
    return 2;
  }

  std::string Error;
  std::vector<uint8_t> File;
  if (!ReadFile(LogoPath, File, Error)) {
    std::fprintf(stderr, "bootlogo pack: %s\n", Error.c_str());
    return 1;
  }
  // The picture itself, for a conversion: a PNG always, a bitmap when a palette is asked for.
  std::optional<image::Picture> Picture;
  // Decides whether a bitmap is decoded at all. Without a conversion its bytes are packed exactly
  // as read and are only checked for being showable. With one, that check waits until the
  // converted bitmap exists, so a bitmap the platform could not show may still be accepted as a
  // source.
  const bool Convert = Colors != 0 || Fit;
  if (IsPng(File) || (Convert && image::readBmpHeader(File))) {
    image::Decoded D = IsPng(File) ? image::decodePng(File) : image::decodeBmp(File);
    if (!D) {
      std::fprintf(stderr, "bootlogo pack: %s: %s\n", LogoPath.c_str(), D.Error.c_str());
      return 1;
    }
    Picture = std::move(D.Image);
  } else if (Convert) {
    std::fprintf(stderr, "bootlogo pack: %s is neither a Windows bitmap nor a PNG\n", LogoPath.c_str());
    return 1;
  } else if (std::optional<std::string> Why = image::unshowableBmp(File)) {
    std::fprintf(stderr, "bootlogo pack: %s is %s\n", LogoPath.c_str(), Why->c_str());
    return 1;
  }
  FlashInput Flash;
  if (!LoadFlashInput(ImagePath, Flash, Error)) {
    std::fprintf(stderr, "bootlogo pack: %s\n", Error.c_str());
    return 1;
  }
  // Read before any compression because the capacity decides which candidates fit. It describes
  // the image as loaded; after packing, the image is read again for the report.
  const image::RomHoleView Before = image::readRomHole(Flash.Bytes, Flash.WindowBase);
  // Without a ROM hole the pack below says why; until then every candidate counts as fitting.
  const uint32_t Capacity = Before.RomHole ? image::logoCapacity(*Before.RomHole) : UINT32_MAX;

  // Where the compression below reports; a 1920x1080 logo takes seconds to compress.
  std::function<void(uint64_t, uint64_t)> Compressing;
  // Captures by reference, so each call uses the Variant, Best and progress callback in force at
  // that moment. Whoever calls it sets Compressing first to choose where the progress appears.
  auto Make = [&](std::vector<uint8_t> Bmp, std::optional<image::Quantised> Palette) {
    Candidate C;
    codec::Options Opts;
    Opts.Best = Best;
    Opts.Progress = Compressing;
    C.Compressed = codec::compress(Bmp, Variant, Opts);
    C.Bmp = std::move(Bmp);
    C.Palette = std::move(Palette);
    return C;
  };
  // Needs Picture to hold a value. The bitmap is copied rather than moved out of Q, because
  // PaletteText later reads the size of Q.Bmp from the stored palette.
  auto Quantise = [&](unsigned N) {
    image::Quantised Q = image::quantiseToBmp(*Picture, N);
    std::vector<uint8_t> Bmp = Q.Bmp;
    return Make(std::move(Bmp), std::move(Q));
  };
  // The logo as given: a bitmap the platform shows, or a PNG as a 24-bit bitmap.
  auto AsGiven = [&]() -> std::optional<Candidate> {
    if (!IsPng(File)) {
      // Matters for --fit, where an unshowable bitmap has no as-is candidate and goes straight to
      // the palette sizes. Without --fit such a file was refused earlier, which is why the plain
      // case below can dereference the result unchecked.
      if (image::unshowableBmp(File)) return std::nullopt;
      return Make(File, std::nullopt);
    }
    return Make(image::encodeBmp(*Picture, 24), std::nullopt);
  };

  Candidate Chosen;
  try {
    Progress Packing("bootlogo pack: compress " + LogoPath, 0);
    // The callback refers to Packing, which ends with this try block. Compressing has to be
    // pointed at another live bar before anything is compressed after that.
    Compressing = [&Packing](uint64_t Done, uint64_t Total) { Packing.show(Percent(Done, Total)); };
    if (Colors != 0) {
      // Converts even when the logo would fit as it is; only --fit tests the original first.
      Chosen = Quantise(Colors);
      Packing.clear();
      std::printf("converted %s to %s\n", LogoPath.c_str(), PaletteText(*Chosen.Palette).c_str());
    } else if (!Fit) {
      Chosen = *AsGiven();
    } else {
      std::optional<Candidate> Given = AsGiven();
      Packing.clear();
      if (Given && Given->Compressed.size() <= Capacity) {
        std::printf("fit: %s fits as it is (%zu of %u bytes)\n", LogoPath.c_str(), Given->Compressed.size(),
                    Capacity);
        Chosen = std::move(*Given);
      } else {
        if (Given) {
          std::printf("fit: as it is, %zu bytes, %zu over\n", Given->Compressed.size(),
                      Given->Compressed.size() - Capacity);
        }
        // Palette sizes by halves from 256, then the largest fitting size between the first that fits and the
        // one above it: the compressed size grows with the palette, near enough.
        std::map<unsigned, Candidate> Tried;
        // Each try quantises and compresses the whole picture: a second or more for a large logo. At most
        // eight halvings and seven bisection steps.
        Progress Bar("bootlogo pack: fit: try", 15);
        // Returns a reference into Tried, which stays valid as later sizes are added because
        // std::map does not move its elements. Each result is kept, so the winner need not be
        // compressed a second time.
        auto Try = [&](unsigned N) -> const Candidate & {
          // Taken before the new entry is inserted, so the first try is number 1 of the bar's 15.
          const size_t Number = Tried.size() + 1;
          Bar.step(Number, std::to_string(N) + " colours");
          Compressing = [&Bar, Number, N](uint64_t Done, uint64_t Total) {
            Bar.step(Number, std::to_string(N) + " colours, compressed " + Percent(Done, Total));
          };
          Candidate &C = Tried[N] = Quantise(N);
          Bar.clear();
          const size_t Size = C.Compressed.size();
          // The string made for the "over" case lives until the end of this statement, so the
          // pointer from c_str is still valid while printf reads it.
          std::printf("fit: %u colours: %zu bytes, %s\n", N, Size,
                      Size <= Capacity ? "fits" : (std::to_string(Size - Capacity) + " over").c_str());
          return C;
        };
        // Zero means not found yet, for both. If 256 colours fit at once, Over stays 0 and the
        // bisection is skipped, as no larger palette is possible.
        unsigned Fits = 0, Over = 0;
        // Stops at the first size that fits, leaving Over at twice that size. If 256 and 128 are
        // too large and 64 fits, the result is Fits 64 and Over 128.
        for (unsigned N = 256; N >= 2 && Fits == 0; N /= 2) {
          if (Try(N).Compressed.size() <= Capacity)
            Fits = N;
          else
            Over = N;
        }
        if (Fits == 0) {
          // With nothing fitting, the halving has run down to its last size, 2, so this entry is
          // sure to exist.
          const Candidate &Least = Tried.at(2);
          std::fprintf(stderr,
                       "bootlogo pack: %s does not fit even with 2 colours: %zu bytes, %zu over the %u before the "
                       "record\n",
                       LogoPath.c_str(), Least.Compressed.size(), Least.Compressed.size() - Capacity, Capacity);
          return 1;
        }
        // Keeps Fits at a size that fitted and Over at one that did not. From 64 and 128 it tries
        // 96; if that fits it tries 112, otherwise 80, until the two differ by 1. Both bounds have
        // been tried and the middle lies between them, so no size is compressed twice.
        while (Over != 0 && Over - Fits > 1) {
          const unsigned Middle = (Fits + Over) / 2;
          if (Try(Middle).Compressed.size() <= Capacity)
            Fits = Middle;
          else
            Over = Middle;
        }
        // Moves the candidate out of the map, which is not read again after this.
        Chosen = std::move(Tried.at(Fits));
        std::printf("fit: chose %s\n", PaletteText(*Chosen.Palette).c_str());
      }
    }
  } catch (const codec::CodecError &E) {
    std::fprintf(stderr, "bootlogo pack: %s: %s\n", LogoPath.c_str(), E.what());
    return 1;
  } catch (const std::runtime_error &E) {
    std::fprintf(stderr, "bootlogo pack: %s: %s\n", LogoPath.c_str(), E.what());
    return 1;
  }
  const std::vector<uint8_t> &Logo = Chosen.Bmp;
  // A converted picture keeps its size, which may be beyond what the platform shows.
  if (std::optional<std::string> Why = image::unshowableBmp(Logo)) {
    std::fprintf(stderr, "bootlogo pack: %s as a bitmap is %s\n", LogoPath.c_str(), Why->c_str());
    return 1;
  }
  const std::vector<uint8_t> &Compressed = Chosen.Compressed;
  // Reached with a stream that is too large only without --fit, since --fit has by now either
  // found a fitting size or returned. The refusal may dereference Before.RomHole: with no ROM hole
  // Capacity is UINT32_MAX, and a stream would have to pass 4 GiB to get here.
  if (Compressed.size() > Capacity) {
    // What would fit: the same picture with at most 256 colours, and the largest size of the same shape.
    try {
      const image::Decoded Shown = image::decodeBmp(Logo);
      const unsigned Bits = image::readBmpHeader(Logo)->BitsPerPixel;
      Progress Bar("bootlogo pack: what would fit", 0);
      codec::Options Opts;
      // The same variant and effort as the real pack, so that the sizes quoted are those a
      // repeated command with these options would reach.
      Opts.Best = Best;
      Opts.Progress = [&Bar](uint64_t Done, uint64_t Total) { Bar.show(Percent(Done, Total)); };
      auto Pack = [&](const std::vector<uint8_t> &Bmp) { return codec::compress(Bmp, Variant, Opts).size(); };
      // Replaces the callback that referred to a progress bar from the finished try block.
      // Quantise below calls it through Make.
      Compressing = Opts.Progress;
      // A logo of 8 bits or fewer already has at most 256 colours, so this hint would tell the
      // user nothing new.
      if (Shown && Bits > 8) {
        // Picture is still empty when a bitmap was packed as given, because it was never decoded
        // for a conversion, and Quantise needs it.
        if (!Picture) Picture = *Shown.Image;
        const Candidate Palette = Quantise(256);
        Bar.clear();
        const size_t Size = Palette.Compressed.size();
        const std::string Verdict =
            Size <= Capacity ? "which fits" : std::to_string(Size - Capacity) + " over (--fit tries fewer colours)";
        std::printf("to fit: as an 8-bit bitmap of %u colours (--colors 256) it packs into %zu bytes, %s\n",
                    Palette.Palette->Colours, Size, Verdict.c_str());
      }
      if (Shown) {
        // A palette bitmap scales within its palette; a deeper one is packed as 24 bits, as pack takes it.
        const std::optional<Scaling> Smaller = LargestFitting(*Shown.Image, Bits > 8 ? 24 : 8, Capacity, Pack);
        Bar.clear();
        if (Smaller) {
          std::printf(
              "to fit: scaled to %ux%u (from %ux%u, same shape) it packs into %zu bytes, the largest that fits\n",
              Smaller->Width, Smaller->Height, Shown.Image->Width, Shown.Image->Height, Smaller->Compressed);
        } else {
          std::printf("to fit: no smaller size of the same shape fits\n");
        }
      }
    } catch (const std::exception &E) {
      // The hints are extras: the refusal below is the answer either way.
      std::printf("to fit: not worked out: %s\n", E.what());
    }
    // The hints go to standard output and this refusal to standard error, so a script that reads
    // only errors still gets the reason.
    std::fprintf(
        stderr,
        "bootlogo pack: %s: the compressed logo is %zu bytes, %zu more than the %u the ROM hole at %s holds "
        "before the record at file offset 0x2010 (--colors N or --fit make a palette bitmap)\n",
        LogoPath.c_str(), Compressed.size(), Compressed.size() - Capacity, Capacity,
        Hex(Before.RomHole->HeaderAddress).c_str());
    return 1;
  }
  image::PackOutcome Packed;
  try {
    // Changes Flash.Bytes in memory only. A layout it cannot work with, such as an image without a
    // ROM hole, ends the command here, before OUT is opened.
    Packed = image::packRomHoleLogo(Flash.Bytes, Compressed, Mode, Flash.WindowBase);
  } catch (const image::LayoutError &E) {
    std::fprintf(stderr, "bootlogo pack: %s: %s\n", LogoPath.c_str(), E.what());
    return 1;
  }
  if (!WriteFile(Output, Flash.Bytes, Error)) {
    std::fprintf(stderr, "bootlogo pack: %s\n", Error.c_str());
    return 1;
  }

  // Read back from the packed bytes, so the address, record and prediction printed below describe
  // the image just written and not the one loaded.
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
      // The first byte gets no leading space, so 5A and 01 become "5A 01". The longest piece is a
      // space and two digits, which with the terminating zero fills the four characters of Byte.
      std::snprintf(Byte, sizeof Byte, I == 0 ? "%02X" : " %02X", View.Record->Bytes[I]);
      RecordText += Byte;
    }
    std::printf("record at %s (--record %s): %s\n", Hex(View.RecordAddress).c_str(), image::recordModeName(Mode),
                RecordText.c_str());
  }
  // Works from the image alone. Variables and the platform's hook are not part of it, which is why
  // the message below makes an exception for them.
  const image::BootPrediction Next = image::predictBoot(View);
  std::printf(
      "next boot: %s, unless a variable forces the default logos or the platform's hook changes the "
      "choice\n",
      Next.Shows == image::BootPrediction::Logo::RomHole ? "the ROM-hole logo" : "the default logos");
  for (const std::string &Reason : Next.Reasons) std::printf("  - %s\n", Reason.c_str());
  // Concerns keep only, as the other modes replace the old record. First bytes adding up to 0x3A5
  // and to 0x4A5 both leave A5 in an 8-bit sum, and the record then looks current although the
  // logo is new.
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
