/*
 * Reads, changes and predicts from a ROM hole inside a flash image. findMappedFile walks the
 * volume by file name, and readRomHole uses it to gather the sum, record and data into a
 * RomHoleView, which predictBoot turns into a logo choice with reasons. packRomHoleLogo goes the
 * other way: it checks the layout, edits a copy of the file's data, then writes it back. Its
 * RomHole and Default modes compute the record with the same sum and tag rules predictBoot
 * compares against, so the two must change together. The bitmap check at the end stands apart and
 * needs only a file's bytes.
 */
#include "image/RomHole.h"

#include <algorithm>
#include <cstdio>

namespace image {
namespace {

// Digits is a minimum width, padded with zeros: 5 becomes 0x05, and a longer value is printed
// whole. The buffer has room for the 16 digits of a full 64-bit value.
std::string hex(uint64_t V, int Digits = 2) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(V));
  return Text;
}

// Window offset of Count bytes at Address, when all of them lie in the image.
std::optional<size_t> inImage(ByteView Image, uint32_t WindowBase, uint64_t Address, uint64_t Count) {
  if (Address < WindowBase) return std::nullopt;
  const uint64_t Offset = Address - WindowBase;
  // Written as a subtraction so that a huge Count cannot wrap the test. In a 0x100-byte image,
  // offset 0xF0 leaves 0x10 bytes, so a Count of 0x20 is refused. A Count of 0 at the very end
  // passes.
  if (Offset > Image.size() || Count > Image.size() - Offset) return std::nullopt;
  return static_cast<size_t>(Offset);
}

// Does no bounds check: the caller must already know that four bytes lie at At. The top byte is
// widened to unsigned before its shift, so it never lands in an int's sign bit.
uint32_t le32(ByteView B, size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | static_cast<uint32_t>(B[At + 3]) << 24;
}

}  // namespace

// Addresses are absolute and P is 64 bits wide, so stepping past the top of a 32-bit window does
// not wrap. Returns empty when the volume header or a file header on the way does not lie whole in
// the image.
std::optional<FlashFile> findMappedFile(ByteView Image, uint32_t VolumeAddress, const Guid &Name,
                                        uint32_t WindowBase) {
  std::optional<size_t> Header = inImage(Image, WindowBase, VolumeAddress, ffs::VolumeHeaderLength);
  if (!Header) return std::nullopt;
  uint64_t Length = le32(Image, *Header + ffs::VolumeFvLengthOffset) |
                    uint64_t{le32(Image, *Header + ffs::VolumeFvLengthOffset + 4)} << 32;
  // Length 0: no file lies before the base. A length that runs past the window (even one so
  // large that base + length wraps) walks to the window's top, as the driver bounds its walk.
  const uint64_t WindowEnd = uint64_t{WindowBase} + Image.size();
  // Comparing Length with the room left avoids adding first, which could wrap. Otherwise End is
  // the address of the volume's last byte. With Length 0 the value has no meaning, and the loop
  // condition tests for that first.
  const uint64_t End = Length > WindowEnd - VolumeAddress ? WindowEnd : uint64_t{VolumeAddress} + Length - 1;
  uint64_t P = uint64_t{VolumeAddress} + (Image[*Header + ffs::VolumeHeaderLengthOffset] |
                                          Image[*Header + ffs::VolumeHeaderLengthOffset + 1] << 8);
  while (Length != 0 && P < End) {
    std::optional<size_t> At = inImage(Image, WindowBase, P, ffs::FileHeaderSize);
    if (!At) return std::nullopt;
    // Four bytes are read at the size field, and MaxFileSize serves as a mask that keeps only the
    // size bits.
    const uint32_t Size = le32(Image, *At + ffs::FileSizeOffset) & ffs::MaxFileSize;
    // The name is compared before the size is looked at, so a matching file is returned even with
    // Size 0. Callers must therefore check Size before subtracting the header from it.
    if (std::equal(Name.Bytes.begin(), Name.Bytes.end(), Image.begin() + static_cast<ptrdiff_t>(*At))) {
      const uint32_t Address = static_cast<uint32_t>(P);
      return FlashFile{Address, Size, Address + static_cast<uint32_t>(ffs::FileHeaderSize)};
    }
    // A zero size would leave an aligned P where it is and loop forever.
    if (Size == 0) return std::nullopt;
    // Rounds up to the next multiple of 8: P 0xFFA50048 with Size 0x1D ends at 0xFFA50065, and the
    // next header is sought at 0xFFA50068. Any nonzero Size moves P forward.
    P = (P + Size + 7) & ~uint64_t{7};
  }
  return std::nullopt;
}

// Each part of the view is filled on its own, so a file cut off by the image's end still yields
// what can be read. View.Data points into Image and holds no copy, so the view must not outlive
// the image bytes.
RomHoleView readRomHole(ByteView Image, uint32_t WindowBase) {
  RomHoleView View;
  View.WindowBase = WindowBase;
  View.RomHole = findMappedFile(Image, FlashLayout::RomHoleVolumeBase, guids::RomHoleFile, WindowBase);
  View.DefaultLogo = findMappedFile(Image, FlashLayout::RomHoleVolumeBase, guids::DefaultLogoFile, WindowBase);
  if (View.DefaultLogo) {
    // The offset is dereferenced unchecked because findMappedFile returns only files whose header
    // lies whole in the image.
    View.DefaultLogoChecksum =
        Image[*inImage(Image, WindowBase, View.DefaultLogo->HeaderAddress, 24) + ffs::FileChecksumOffset];
  }
  if (!View.RomHole) return View;
  const FlashFile &File = *View.RomHole;
  // Sum and record are read at fixed distances from the header, whatever size the file claims, so
  // for a short file they may cover bytes beyond its end.
  if (std::optional<size_t> At =
          inImage(Image, WindowBase, uint64_t{File.HeaderAddress} + romhole::SumOffset, romhole::SumBytes)) {
    View.Sum = byteSum(Image.subspan(*At, romhole::SumBytes));
  }
  View.RecordAddress = File.HeaderAddress + romhole::RecordOffset;
  if (std::optional<size_t> At =
          inImage(Image, WindowBase, uint64_t{File.HeaderAddress} + romhole::RecordOffset, romhole::RecordSpan)) {
    LogoRecordBytes Record;
    std::copy_n(Image.begin() + static_cast<ptrdiff_t>(*At), romhole::RecordSpan, Record.Bytes);
    View.Record = Record;
  }
  // Without this test the unsigned subtraction would wrap to a huge count for a Size below the
  // header's 24 bytes.
  if (File.Size >= ffs::FileHeaderSize) {
    if (std::optional<size_t> At = inImage(Image, WindowBase, File.DataAddress, File.Size - ffs::FileHeaderSize)) {
      View.Data = Image.subspan(*At, File.Size - ffs::FileHeaderSize);
    }
  }
  return View;
}

uint8_t byteSum(ByteView Bytes) {
  uint8_t Sum = 0;
  for (uint8_t B : Bytes) Sum = static_cast<uint8_t>(Sum + B);  // wraps, as the driver's 8-bit sum does
  return Sum;
}

// File offsets become a data length by taking off the 24-byte header. A file reaching the record
// gives 0x2010 - 24 = 8184 bytes, a file of 100 bytes gives 76, and one no longer than its header
// gives 0.
uint32_t logoCapacity(const FlashFile &RomHole) {
  const uint32_t End = std::min(RomHole.Size, romhole::RecordOffset);
  return End > ffs::FileHeaderSize ? End - static_cast<uint32_t>(ffs::FileHeaderSize) : 0;
}

std::optional<RecordMode> parseRecordMode(std::string_view Text) {
  // Names are matched exactly, case included, against recordModeName, so the two cannot drift
  // apart. A new mode must be added to this list as well as to the switch.
  for (RecordMode Mode : {RecordMode::Keep, RecordMode::Erase, RecordMode::RomHole, RecordMode::Default}) {
    if (Text == recordModeName(Mode)) return Mode;
  }
  return std::nullopt;
}

const char *recordModeName(RecordMode Mode) {
  switch (Mode) {
    case RecordMode::Keep:
      return "keep";
    case RecordMode::Erase:
      return "erase";
    case RecordMode::RomHole:
      return "romhole";
    case RecordMode::Default:
      return "default";
  }
  return "?";
}

// The layout checks come before the first write, so a LayoutError thrown by them leaves Image as
// it was. The logo and record are then assembled in Data, and Image is changed only by the last
// two calls.
PackOutcome packRomHoleLogo(Bytes &Image, ByteView Compressed, RecordMode Mode, uint32_t WindowBase) {
  const uint32_t Volume = FlashLayout::RomHoleVolumeBase;
  std::optional<FlashFile> Mapped = findMappedFile(Image, Volume, guids::RomHoleFile, WindowBase);
  if (!Mapped) throw LayoutError("no RomHoleFile in the volume at " + hex(Volume, 8));
  // The driver takes the first header with the name whatever its state; a firmware tool takes the first valid
  // file. Writing one while the other reads another would leave the logo where one of them never looks.
  std::optional<FlashFile> Valid = findFlashFile(Image, Volume, guids::RomHoleFile, WindowBase);
  if (!Valid || Valid->HeaderAddress != Mapped->HeaderAddress) {
    throw LayoutError("the RomHoleFile header the driver finds at " + hex(Mapped->HeaderAddress, 8) +
                      " is not a valid file (state or checksums)");
  }
  const uint32_t Capacity = logoCapacity(*Mapped);
  if (Compressed.size() > Capacity) {
    throw LayoutError("the compressed logo is " + std::to_string(Compressed.size()) + " bytes; the ROM hole at " +
                      hex(Mapped->HeaderAddress, 8) + " holds " + std::to_string(Capacity) +
                      " bytes before the record at file offset 0x2010");
  }
  const bool WritesRecord = Mode != RecordMode::Keep;
  // The whole eight-byte span must fit, so the file needs at least 0x2018 (8216) bytes. Keep skips
  // this test and accepts a shorter file.
  if (WritesRecord && Mapped->Size < romhole::RecordOffset + romhole::RecordSpan) {
    throw LayoutError("RomHoleFile is " + std::to_string(Mapped->Size) +
                      " bytes: its record at file offset 0x2010 lies outside it, --record " + recordModeName(Mode) +
                      " would write another file's bytes");
  }

  const size_t DataOffset = windowOffset(Mapped->DataAddress, WindowBase);
  const size_t DataSize = Mapped->Size - ffs::FileHeaderSize;
  // Data starts as a copy of the file's present contents. What is not overwritten below, such as
  // the record under Keep and everything after the record span, goes back unchanged.
  Bytes Data(Image.begin() + static_cast<ptrdiff_t>(DataOffset),
             Image.begin() + static_cast<ptrdiff_t>(DataOffset + DataSize));
  std::copy(Compressed.begin(), Compressed.end(), Data.begin());
  // Erased flash after the stream: the decoder never reads it, and the next logo update programs it.
  std::fill(Data.begin() + static_cast<ptrdiff_t>(Compressed.size()), Data.begin() + Capacity, ffs::Erased);

  if (WritesRecord) {
    // RecordOffset counts from the file header but Data starts after it, so the record sits at
    // index 0x2010 - 24 = 0x1FF8, right where the filler ends.
    uint8_t *Record = Data.data() + (romhole::RecordOffset - ffs::FileHeaderSize);
    if (Mode == RecordMode::Erase) {
      std::fill_n(Record, romhole::RecordSpan, ffs::Erased);
    } else {
      // The values the driver itself would find: the sum of the first 20 data bytes as now packed, the tag
      // of DefaultLogoFile's checksum byte (0 when there is none, as the driver writes then). The five bytes
      // after the record are zero, as the driver's in-place write leaves them, so the record never again reads
      // as erased and the driver's next update is a block rewrite, as after its own first write.
      std::optional<FlashFile> Default = findMappedFile(Image, Volume, guids::DefaultLogoFile, WindowBase);
      const uint8_t Tag =
          Default ? defaultLogoTag(readFlash8(Image, Default->HeaderAddress + ffs::FileChecksumOffset, WindowBase))
                  : 0;
      // Summed from Data, since Image still holds the old logo here, and after the filler is in
      // place, since a stream shorter than 20 bytes leaves some of it in the sum. With an empty
      // stream the sum is 20 x 0xFF = 5100, which wraps to 0xEC.
      const uint8_t Sum =
          byteSum(ByteView(Data).subspan(romhole::SumOffset - ffs::FileHeaderSize, romhole::SumBytes));
      std::fill_n(Record, romhole::RecordSpan, 0);
      Record[0] = Tag;
      Record[1] = Sum;
      Record[2] = Mode == RecordMode::Default ? 1 : 0;
    }
  }
  PackOutcome Outcome;
  // Data checksumming is turned off before the new data goes in, and the outcome tells the caller
  // whether it had been on.
  Outcome.DataChecksumDropped = dropDataChecksum(Image, Volume, guids::RomHoleFile, WindowBase);
  writeFileData(Image, Volume, guids::RomHoleFile, Data, 0, WindowBase);
  return Outcome;
}

// Compares the sum and tag taken from flash with those in the record, then either rewrites the
// record or follows its UseDefault. For example, an erased record with sum 0xEC and checksum byte
// 0xAA differs in both: the tag is 0x55, the default logos show, and the new record is 55 EC 01.
BootPrediction predictBoot(const RomHoleView &View) {
  BootPrediction P;
  if (!View.RomHole) {
    P.Reasons.push_back("no RomHoleFile in the volume at 0xFFA50000: the default logos, the record is not read");
    return P;
  }
  // Shows keeps its initial Default on this return and the one above, so only Reasons tells a
  // caller that no comparison was made.
  if (!View.Record || !View.Sum) {
    P.Reasons.push_back("the ROM hole's first data bytes or its record lie beyond the image: cannot tell");
    return P;
  }
  const LogoRecordBytes &Record = *View.Record;
  uint8_t Choice = 0xFF;
  const uint8_t NewSum = *View.Sum;
  uint8_t NewTag = 0;
  const std::string Erased = Record.erased() ? " (record erased)" : "";
  if (NewSum != Record.RomHoleSum()) {
    P.RomHoleChanged = true;
    Choice = 0;
    P.Reasons.push_back("ROM hole changed: the first 20 data bytes add up to " + hex(NewSum) + ", RomHoleSum is " +
                        hex(Record.RomHoleSum()) + Erased);
  } else {
    P.Reasons.push_back("ROM hole unchanged: the first 20 data bytes add up to " + hex(NewSum) +
                        ", as RomHoleSum says" + Erased);
  }
  // This test must come after the ROM-hole test: when both changed, its Choice of 1 replaces the 0
  // set above. Without a DefaultLogoFile, NewTag stays 0 and goes into any record written.
  if (View.DefaultLogoChecksum) {
    NewTag = defaultLogoTag(*View.DefaultLogoChecksum);
    if (NewTag != Record.DefaultLogoTag()) {
      P.DefaultLogoChanged = true;
      Choice = 1;
      P.Reasons.push_back("default logo changed: DefaultLogoFile's checksum byte " +
                          hex(*View.DefaultLogoChecksum) + " gives tag " + hex(NewTag) + ", DefaultLogoTag is " +
                          hex(Record.DefaultLogoTag()) + Erased);
    } else {
      P.Reasons.push_back("default logo unchanged: tag " + hex(NewTag) + " matches DefaultLogoTag");
    }
  } else {
    P.Reasons.push_back("no DefaultLogoFile in the ROM-hole volume: the default logo counts as unchanged");
  }
  if (P.RomHoleChanged || P.DefaultLogoChanged) {
    P.RecordWritten = true;
    P.InPlace = Record.erased();
    P.NewRecord[0] = NewTag;
    P.NewRecord[1] = NewSum;
    P.NewRecord[2] = Choice;
    P.Shows = P.DefaultLogoChanged ? BootPrediction::Logo::Default : BootPrediction::Logo::RomHole;
    P.Reasons.push_back(std::string(P.DefaultLogoChanged ? "a changed default logo wins: the default logos"
                                                         : "only the ROM hole changed: the ROM-hole logo") +
                        ", and the record becomes " + hex(NewTag) + " " + hex(NewSum) + " " + hex(Choice) +
                        (P.InPlace ? " by an in-place program (with five zero bytes after it)"
                                   : " by erasing and reprogramming its 4 KiB flash block") +
                        "; later boots then follow UseDefault " + std::to_string(Choice));
  } else {
    // Only 0 selects the ROM-hole logo; any other value means the default logos. An erased record
    // can get here too, when the sum and the tag both happen to be 0xFF; UseDefault then reads
    // 0xFF and the record stays unwritten.
    P.Shows = Record.UseDefault() == 0 ? BootPrediction::Logo::RomHole : BootPrediction::Logo::Default;
    P.Reasons.push_back("no change: UseDefault " + hex(Record.UseDefault()) +
                        (Record.UseDefault() == 0 ? " says the ROM-hole logo" : " says the default logos") +
                        ", the record is not written");
  }
  return P;
}

std::optional<BmpHeader> readBmpHeader(ByteView File) {
  constexpr size_t FileHeader = 14, InfoHeader = 40;
  // The 54-byte minimum covers each fixed offset read below, the last being the four bytes at 46.
  // DataOffset and the dimensions are returned as found, for unshowableBmp to judge.
  if (File.size() < FileHeader + InfoHeader || File[0] != 'B' || File[1] != 'M') return std::nullopt;
  BmpHeader H;
  H.FileSize = static_cast<uint32_t>(std::min<size_t>(File.size(), UINT32_MAX));
  H.DataOffset = le32(File, 10);
  H.InfoSize = le32(File, 14);
  if (H.InfoSize < InfoHeader) return std::nullopt;
  // Width and height are signed in the format: stored bytes reading 0xFFFFFF00 become -256, which
  // as a height marks a top-down bitmap.
  H.Width = static_cast<int32_t>(le32(File, 18));
  H.Height = static_cast<int32_t>(le32(File, 22));
  H.Planes = static_cast<uint16_t>(File[26] | File[27] << 8);
  H.BitsPerPixel = static_cast<uint16_t>(File[28] | File[29] << 8);
  H.Compression = le32(File, 30);
  H.ColoursUsed = le32(File, 46);
  return H;
}

// Returns at the first rule broken, and later steps lean on earlier ones: the size arithmetic at
// the end needs a known depth and positive sides.
std::optional<std::string> unshowableBmp(ByteView File) {
  constexpr int32_t MaxSide = 8192;
  std::optional<BmpHeader> H = readBmpHeader(File);
  if (!H) return "not a Windows bitmap (no \"BM\" with a 40-byte info header)";
  if (H->Planes != 1) return "a bitmap of " + std::to_string(H->Planes) + " planes (1 wanted)";
  if (H->Compression != 0) {
    return "a compressed or bit-field bitmap (compression " + std::to_string(H->Compression) +
           "); the platform shows uncompressed BI_RGB only";
  }
  if (H->BitsPerPixel != 1 && H->BitsPerPixel != 4 && H->BitsPerPixel != 8 && H->BitsPerPixel != 24) {
    return "a " + std::to_string(H->BitsPerPixel) + "-bit bitmap; the platform shows 1, 4, 8 or 24 bits per pixel";
  }
  if (H->Height < 0) return "a top-down bitmap (negative height); the platform reads rows bottom-up";
  if (H->Width < 1 || H->Height < 1 || H->Width > MaxSide || H->Height > MaxSide) {
    return "a bitmap of " + std::to_string(H->Width) + "x" + std::to_string(H->Height) +
           "; width and height must be 1 to 8192";
  }
  // A ColoursUsed of 0 stands for the full palette of the depth, four bytes an entry: at 8 bits
  // with a 40-byte header the palette ends at 14 + 40 + 1024 = 1078. A 24-bit bitmap needs none
  // and gives 54.
  const uint64_t PaletteEnd =
      14 + uint64_t{H->InfoSize} +
      (H->BitsPerPixel <= 8 ? 4 * uint64_t{H->ColoursUsed ? H->ColoursUsed : 1u << H->BitsPerPixel} : 0);
  if (H->BitsPerPixel <= 8 && H->ColoursUsed > (1u << H->BitsPerPixel)) {
    return "a palette of " + std::to_string(H->ColoursUsed) + " colours for " + std::to_string(H->BitsPerPixel) +
           " bits per pixel";
  }
  if (PaletteEnd > File.size() || H->DataOffset < PaletteEnd) return "a palette that does not fit its header";
  // Rows are padded to whole four-byte units: 33 pixels at 1 bit take 8 bytes, and 5 pixels at 24
  // bits take 16.
  const uint64_t Stride = (uint64_t(H->Width) * H->BitsPerPixel + 31) / 32 * 4;
  // DataOffset is tested first so that the subtraction after it cannot wrap.
  if (H->DataOffset > File.size() || Stride * uint64_t(H->Height) > File.size() - H->DataOffset) {
    return "pixel rows that run past the end of the file";
  }
  return std::nullopt;
}

}  // namespace image
