// bootlogo inspect: what a flash image holds and what the driver will make of it at the next boot.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "bootlogo/CommandLine.h"
#include "bootlogo/Commands.h"
#include "bootlogo/FlashInput.h"
#include "bootlogo/Unpack.h"
#include "image/RomHole.h"

namespace bootlogo {

namespace {

const char Usage[] =
    "usage: bootlogo inspect [IMAGE] [--json]\n"
    "\n"
    "Lists the firmware volumes and files of a flash image (default: the built-in image), the ROM-hole\n"
    "logo (sizes, dimensions, which decoder attempt unpacks it), LogoRecord's bytes, and what the\n"
    "driver's logo selection will do at the next boot, and why.\n"
    "\n"
    "options:\n"
    "  --json   one JSON document instead of text (docs/commands.md)\n"
    "  --help   this text\n"
    "\n"
    "example:\n"
    "  bootlogo inspect packed.bin      # after bootlogo pack logo.bmp -o packed.bin\n";

// Things the platform's variables and hook can do before or around the record's decision.
const char *const Caveats[] = {
    "the variable BootFlow = 2, or an UpdateLogoRomHoleSuccessfully other than 0xAA, forces the default logos "
    "before the ROM hole is looked at",
    "the platform's LogoHookProtocol sees the choice byte before the record is written and may change it",
};

using image::knownName;

// The type byte indexes the table directly, so the order of the names is the mapping: 2 gives
// FREEFORM and 7 gives DRIVER. The table covers 0 to 15; the pad type is tested separately, and
// other values share the last label.
const char *typeName(uint8_t Type) {
  static const char *const Names[] = {"ALL",
                                      "RAW",
                                      "FREEFORM",
                                      "SECURITY_CORE",
                                      "PEI_CORE",
                                      "DXE_CORE",
                                      "PEIM",
                                      "DRIVER",
                                      "COMBINED_PEIM_DRIVER",
                                      "APPLICATION",
                                      "MM",
                                      "FIRMWARE_VOLUME_IMAGE",
                                      "COMBINED_MM_DXE",
                                      "MM_CORE",
                                      "MM_STANDALONE",
                                      "MM_CORE_STANDALONE"};
  if (Type < std::size(Names)) return Names[Type];
  if (Type == image::ffs::FileTypePad) return "PAD";
  return "OEM/unknown";
}

const char *stateName(uint8_t State) {
  switch (image::fileState(State)) {
    case image::FileState::Erased:
      return "erased";
    case image::FileState::Construction:
      return "under construction";
    case image::FileState::HeaderValid:
      return "header valid";
    case image::FileState::DataValid:
      return "data valid";
    case image::FileState::MarkedForUpdate:
      return "marked for update";
    case image::FileState::Deleted:
      return "deleted";
    case image::FileState::HeaderInvalid:
      return "header invalid";
  }
  // Reached only for a value outside the cases above; a new FileState needs a case of its own or
  // it prints as "?".
  return "?";
}

std::string hexBytes(const uint8_t *Bytes, size_t Count) {
  std::string Text;
  // Hex(10, 2) gives "0x0A" and substr(2) drops the prefix, so bytes 10 and 255 become "0A FF",
  // with no leading or trailing space.
  for (size_t I = 0; I < Count; ++I) Text += (I ? " " : "") + Hex(Bytes[I], 2).substr(2);
  return Text;
}

// The ROM-hole logo as the driver's loader would unpack it.
struct LogoFindings {
  bool Erased = false;  // the header reads 0xFF: nothing packed
  // As stored in the header, without the 8 header bytes; both printers add 8 when they report the
  // compressed size.
  uint32_t CompressedSize = 0;
  uint32_t UnpackedSize = 0;
  Unpacked Result;
  std::optional<image::BmpHeader> Bmp;
};

// Reads the header fields for reporting, then lets the driver's decoder judge the data. Fewer than
// 8 bytes leave both sizes at 0 and still go to the decoder. Erased data skips decoding, so users
// of Result must test Erased first to tell nothing packed from data that was tried.
LogoFindings examineLogo(image::ByteView Data) {
  LogoFindings L;
  if (Data.size() >= 8) {
    L.Erased = std::all_of(Data.begin(), Data.begin() + 8, [](uint8_t B) { return B == 0xFF; });
    // Little-endian: bytes 10 27 00 00 (hex) give 0x2710, or 10000. The top byte is cast before
    // shifting because a promoted int could not hold a value of 0x80 or more shifted left by 24.
    L.CompressedSize = Data[0] | Data[1] << 8 | Data[2] << 16 | static_cast<uint32_t>(Data[3]) << 24;
    L.UnpackedSize = Data[4] | Data[5] << 8 | Data[6] << 16 | static_cast<uint32_t>(Data[7]) << 24;
  }
  if (!L.Erased) L.Result = UnpackWithDriver(Data);
  if (L.Result.Status == EFI_SUCCESS) L.Bmp = image::readBmpHeader(L.Result.Data);
  return L;
}

// Everything learned about one image, filled once by InspectCommand and then only read by the
// printers, so the text and JSON forms describe the same findings.
struct Inspection {
  FlashInput Flash;
  std::vector<std::pair<size_t, image::ParsedVolume>> Volumes;  // window offset, parse
  image::RomHoleView View;
  // Set only when the ROM-hole file exists, has room for a compression header and has data inside
  // the image; the text printer relies on this to explain an absent logo.
  std::optional<LogoFindings> Logo;
  image::BootPrediction Next;
};

// Combines two independent results. The prediction is made from the ROM-hole view without the
// decode result, so it can choose a logo that does not unpack; the last case covers that. The
// default choice is tested first because the ROM-hole data does not matter then.
std::string outcome(const Inspection &I) {
  if (I.Next.Shows == image::BootPrediction::Logo::Default) return "the default logos";
  if (I.Logo && I.Logo->Result.Status == EFI_SUCCESS) return "the ROM-hole logo";
  return "no logo from PrimaryBadging: the ROM-hole logo is chosen but its data does not unpack";
}

void printText(const Inspection &I) {
  const uint32_t Base = I.Flash.WindowBase;
  std::printf("image: %s, %zu bytes, flash %s-0xFFFFFFFF\n", I.Flash.Label.c_str(), I.Flash.Bytes.size(),
              Hex(Base).c_str());
  std::printf("\nvolumes:\n");
  if (I.Volumes.empty()) std::printf("  none found\n");
  for (const auto &[Offset, V] : I.Volumes) {
    const char *Fs = knownName(V.FileSystem);
    // knownName gives an empty string for a GUID it has no name for, and the GUID itself is
    // printed instead. The volume's address is its offset in the image plus the window base.
    std::printf("  volume %s  length %s  file system %s  %s\n", Hex(Base + Offset).c_str(),
                Hex(V.FvLength, 1).c_str(), *Fs ? Fs : V.FileSystem.Format().c_str(),
                V.ok() ? "sound" : "with findings:");
    for (const image::Finding &F : V.Findings) {
      std::printf("    ! %s at volume offset %s\n", std::string(image::describe(F.What)).c_str(),
                  Hex(F.Offset, 1).c_str());
    }
    for (const image::ParsedFile &F : V.Files) {
      // File offsets are relative to their volume, so the flash address is the sum of the window
      // base, volume offset and file offset. When both checksums are wrong, only the header's is
      // named.
      std::printf("    %s  %s  %-15s  %-8s  %8u bytes  %-10s  %s\n", Hex(Base + Offset + F.Offset).c_str(),
                  F.Name.Format().c_str(), knownName(F.Name), typeName(F.Type), F.Size, stateName(F.State),
                  F.HeaderChecksumOk && F.FileChecksumOk ? "checksums ok"
                  : !F.HeaderChecksumOk                  ? "BAD header checksum"
                                                         : "BAD file checksum");
    }
  }

  const image::RomHoleView &View = I.View;
  std::printf("\nROM hole:\n");
  if (!View.RomHole) {
    std::printf("  no RomHoleFile in the volume at 0xFFA50000\n");
  } else {
    const image::FlashFile &F = *View.RomHole;
    // Size includes the 24-byte file header. The guard stops the subtraction from wrapping round
    // to a huge unsigned number when a damaged Size is below 24.
    std::printf("  RomHoleFile at %s: %u data bytes, room for %u bytes of logo before the record\n",
                Hex(F.HeaderAddress).c_str(), F.Size >= 24 ? F.Size - 24 : 0, image::logoCapacity(F));
    // The attribute byte is read from the image at its flash address; Base lets readFlash8 turn
    // that address into a position in Bytes.
    if (image::readFlash8(I.Flash.Bytes, F.HeaderAddress + image::ffs::FileAttributesOffset, Base) &
        image::ffs::FileAttributeChecksum) {
      std::printf(
          "  ! the file has data checksumming: the driver's record write leaves the checksum stale and firmware "
          "then stops reading this volume (pack writes the file without)\n");
    }
    // The order of these tests matters. InspectCommand leaves Logo unset both for a small file and
    // for missing data, so once the size is ruled out here, an unset Logo can only mean missing
    // data. Later branches dereference Logo and depend on that.
    if (F.Size < 24 + 8) {
      std::printf("  logo: none, the file is too small for a compression header (Size %u)\n", F.Size);
    } else if (!I.Logo) {
      std::printf("  logo: the file's data runs past the end of the image\n");
    } else if (I.Logo->Erased) {
      std::printf("  logo: none, the data is erased (0xFF)\n");
    } else if (I.Logo->Result.Status != EFI_SUCCESS) {
      std::printf("  logo: header says %u compressed bytes unpacking to %u, but it does not unpack: %s\n",
                  I.Logo->CompressedSize, I.Logo->UnpackedSize, I.Logo->Result.Reason.c_str());
    } else {
      std::printf("  logo: %u bytes compressed (with its 8-byte header), %u unpacked, variant %s\n",
                  I.Logo->CompressedSize + 8, I.Logo->UnpackedSize,
                  AttemptName(I.Logo->Result.PositionCountWidth).c_str());
      if (I.Logo->Bmp) {
        std::printf("  unpacked: BMP %dx%d, %u bits per pixel%s\n", I.Logo->Bmp->Width, I.Logo->Bmp->Height,
                    I.Logo->Bmp->BitsPerPixel,
                    image::unshowableBmp(I.Logo->Result.Data) ? " (not one the platform shows)" : "");
      } else {
        std::printf("  unpacked: not a BMP\n");
      }
      // Compares the whole stream, header included, with the space before the record. Offset
      // 0x2010 is 8208, and 8208 - 24 leaves 8184 data bytes in front of it: a header value of
      // 8176 makes 8184 bytes and just fits, while 8177 runs one byte into the record.
      if (I.Logo->CompressedSize + 8 > image::logoCapacity(F)) {
        std::printf("  ! the stream reaches the record at file offset 0x2010: a record write will corrupt it\n");
      }
    }
    if (View.Record) {
      const image::LogoRecordBytes &R = *View.Record;
      // The raw bytes are shown in two groups, the first three and the following five, ahead of
      // the decoded fields on the next line.
      std::printf("  record at %s (file offset 0x2010): %s | %s%s\n", Hex(View.RecordAddress).c_str(),
                  hexBytes(R.Bytes, 3).c_str(), hexBytes(R.Bytes + 3, 5).c_str(), R.erased() ? "  (erased)" : "");
      std::printf("    DefaultLogoTag %s, RomHoleSum %s, UseDefault %s\n", Hex(R.DefaultLogoTag(), 2).c_str(),
                  Hex(R.RomHoleSum(), 2).c_str(), Hex(R.UseDefault(), 2).c_str());
    } else {
      std::printf("  record at %s: beyond the image\n", Hex(View.RecordAddress).c_str());
    }
    // No newline here: the DefaultLogoFile text below continues the same output line and ends it
    // in both branches.
    if (View.Sum) std::printf("  now: the first 20 data bytes add up to %s", Hex(*View.Sum, 2).c_str());
    if (View.DefaultLogo) {
      // Dereferencing DefaultLogoChecksum relies on readRomHole setting it whenever it sets
      // DefaultLogo.
      std::printf("; DefaultLogoFile at %s has checksum byte %s, tag %s\n",
                  Hex(View.DefaultLogo->HeaderAddress).c_str(), Hex(*View.DefaultLogoChecksum, 2).c_str(),
                  Hex(image::defaultLogoTag(*View.DefaultLogoChecksum), 2).c_str());
    } else {
      std::printf("; no DefaultLogoFile in the volume\n");
    }
  }

  std::printf("\nnext boot: %s\n", outcome(I).c_str());
  for (const std::string &Reason : I.Next.Reasons) std::printf("  - %s\n", Reason.c_str());
  std::printf("  unless:\n");
  for (const char *Caveat : Caveats) std::printf("  - %s\n", Caveat);
}

// Builds the complete document before printing, so stdout receives one JSON value. Addresses are
// written as hex strings, while sizes, offsets and record bytes are plain numbers.
void printJson(const Inspection &I) {
  using nlohmann::json;
  const uint32_t Base = I.Flash.WindowBase;
  json Doc;
  Doc["image"] = I.Flash.Label;
  Doc["size"] = I.Flash.Bytes.size();
  Doc["window_base"] = Hex(Base);
  Doc["volumes"] = json::array();
  for (const auto &[Offset, V] : I.Volumes) {
    // The two lists start as explicit empty arrays, so a volume without findings or files gives []
    // and not null.
    json Volume = {{"address", Hex(Base + Offset)},
                   {"length", V.FvLength},
                   {"file_system", V.FileSystem.Format()},
                   {"findings", json::array()},
                   {"files", json::array()}};
    for (const image::Finding &F : V.Findings) {
      Volume["findings"].push_back({{"what", std::string(image::describe(F.What))}, {"offset", F.Offset}});
    }
    for (const image::ParsedFile &F : V.Files) {
      Volume["files"].push_back({{"address", Hex(Base + Offset + F.Offset)},
                                 {"guid", F.Name.Format()},
                                 {"name", knownName(F.Name)},
                                 {"type", F.Type},
                                 {"type_name", typeName(F.Type)},
                                 {"size", F.Size},
                                 {"state", stateName(F.State)},
                                 {"header_checksum_ok", F.HeaderChecksumOk},
                                 {"file_checksum_ok", F.FileChecksumOk},
                                 {"valid", F.valid()}});
    }
    Doc["volumes"].push_back(Volume);
  }
  const image::RomHoleView &View = I.View;
  // Stays null when the volume has no ROM-hole file, so the "rom_hole" key is present either way
  // and readers can test its value.
  json Hole = nullptr;
  if (View.RomHole) {
    Hole = {{"address", Hex(View.RomHole->HeaderAddress)},
            {"size", View.RomHole->Size},
            {"logo_capacity", image::logoCapacity(*View.RomHole)},
            {"record_address", Hex(View.RecordAddress)}};
    // Null covers both a logo that could not be examined and an erased one; the JSON does not tell
    // these apart, whereas the text form does.
    json Logo = nullptr;
    if (I.Logo && !I.Logo->Erased) {
      Logo = {{"compressed_size", I.Logo->CompressedSize + 8}, {"unpacked_size", I.Logo->UnpackedSize}};
      // Decides which keys follow: on success "variant", plus the dimensions if the data is a BMP;
      // on failure "error" with the decoder's reason.
      Logo["unpacks"] = I.Logo->Result.Status == EFI_SUCCESS;
      if (I.Logo->Result.Status == EFI_SUCCESS) {
        // The variant comes from the position count width of the attempt that worked: 5 bits is
        // tiano and 4 is uefi. Other widths give an empty string.
        Logo["variant"] = I.Logo->Result.PositionCountWidth == 5   ? "tiano"
                          : I.Logo->Result.PositionCountWidth == 4 ? "uefi"
                                                                   : "";
        if (I.Logo->Bmp) {
          Logo["width"] = I.Logo->Bmp->Width;
          Logo["height"] = I.Logo->Bmp->Height;
          Logo["bits_per_pixel"] = I.Logo->Bmp->BitsPerPixel;
        }
      } else {
        Logo["error"] = I.Logo->Result.Reason;
      }
    }
    Hole["logo"] = Logo;
    if (View.Record) {
      const image::LogoRecordBytes &R = *View.Record;
      // Copying the range into a vector makes the library write an array of numbers, which a bare
      // pointer would not give.
      Hole["record"] = {{"bytes", std::vector<uint8_t>(R.Bytes, R.Bytes + image::romhole::RecordSpan)},
                        {"default_logo_tag", R.DefaultLogoTag()},
                        {"rom_hole_sum", R.RomHoleSum()},
                        {"use_default", R.UseDefault()},
                        {"erased", R.erased()}};
    }
    // Unlike "logo", these keys are left out altogether when their value is unknown.
    if (View.Sum) Hole["sum"] = *View.Sum;
    if (View.DefaultLogoChecksum) Hole["default_logo_tag"] = image::defaultLogoTag(*View.DefaultLogoChecksum);
  }
  Doc["rom_hole"] = Hole;
  const image::BootPrediction &N = I.Next;
  json Next = {{"shows", N.Shows == image::BootPrediction::Logo::RomHole ? "rom_hole" : "default"},
               {"outcome", outcome(I)},
               {"rom_hole_changed", N.RomHoleChanged},
               {"default_logo_changed", N.DefaultLogoChanged},
               {"record_written", N.RecordWritten},
               {"reasons", N.Reasons},
               {"unless", std::vector<std::string>(std::begin(Caveats), std::end(Caveats))}};
  // NewRecord and InPlace are reported only when a write is predicted, so a reader should check
  // "record_written" before looking for these two keys.
  if (N.RecordWritten) {
    Next["new_record"] = std::vector<uint8_t>(N.NewRecord, N.NewRecord + image::romhole::RecordSize);
    Next["record_write"] = N.InPlace ? "in_place" : "block_rewrite";
  }
  Doc["next_boot"] = Next;
  std::printf("%s\n", Doc.dump(2).c_str());
}

}  // namespace

int InspectCommand(const std::vector<std::string> &Args) {
  std::string Path;
  bool Json = false;
  CommandLine Line("inspect", Usage);
  Line.flag("--json");
  Line.positionals("IMAGE");
  if (std::optional<int> Exit = Line.parse(Args)) return *Exit;
  // --json is the only named option registered, and a help request has already returned, so any
  // entry at all means JSON was asked for. Another option added here would need a test by name.
  Json = !Line.options().empty();
  if (Line.positional().size() > 1) {
    UsageError("inspect", "one image only, got '" + Line.positional()[1] + "' as well (try --help)");
    return 2;
  }
  if (!Line.positional().empty()) Path = Line.positional().front();
  Inspection I;
  std::string Error;
  if (!LoadFlashInput(Path, I.Flash, Error)) {
    std::fprintf(stderr, "bootlogo inspect: %s\n", Error.c_str());
    return 1;
  }
  for (size_t Offset : image::findVolumes(I.Flash.Bytes)) {
    // Each view runs from the volume's start to the end of the image, so parseVolume works with
    // offsets relative to the volume. The offset is stored beside the result because the printers
    // need it to form flash addresses.
    I.Volumes.emplace_back(Offset, image::parseVolume(image::ByteView(I.Flash.Bytes).subspan(Offset)));
  }
  I.View = image::readRomHole(I.Flash.Bytes, I.Flash.WindowBase);
  // 24 + 8 is the file header plus the compression header, so a Size below 32 cannot hold a logo.
  // The Data test covers a file whose Size is large enough but whose bytes lie beyond the image.
  if (I.View.RomHole && I.View.RomHole->Size >= 24 + 8 && !I.View.Data.empty()) I.Logo = examineLogo(I.View.Data);
  I.Next = image::predictBoot(I.View);
  // What was found does not affect the exit status: damaged volumes or a logo that does not unpack
  // are reported and still return 0. A status of 1 means the image could not be loaded, and 2 a
  // usage error.
  if (Json)
    printJson(I);
  else
    printText(I);
  return 0;
}

}  // namespace bootlogo
