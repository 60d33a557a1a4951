// The bootlogo command's compress, decompress, pack and inspect, run as a person runs them: the built binary,
// files in a scratch folder, exit codes, stdout and stderr.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "CommandRun.h"
#include "LogoSet.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Gif.h"
#include "image/Picture.h"
#include "image/Png.h"
#include "image/RomHole.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace commandtest;

class BootlogoCommand : public commandtest::CommandTest {
 protected:
  BootlogoCommand() : CommandTest("tools") {}

  // Packs a small logo into the built-in image with a record mode; the image path.
  fs::path packed(const std::string &Mode, const std::string &Variant = "tiano") const {
    writeBytes(file("logo.bmp"), image::encodeBmp(image::makeMark(320, 200, "PACK")));
    const fs::path Out = file("packed-" + Mode + "-" + Variant + ".bin");
    Outcome R = run("pack '" + file("logo.bmp").string() + "' --variant " + Variant + " --record " + Mode +
                    " -o '" + Out.string() + "'");
    EXPECT_EQ(R.Status, 0) << R.Err;
    return Out;
  }
};

TEST_F(BootlogoCommand, EveryLogoOfTheSetRoundTripsThroughCompressAndDecompress) {
  for (const logoset::Logo &L : logoset::makeLogoSet()) {
    writeBytes(file(L.Name + ".bmp"), L.Bmp);
    for (const char *Variant : {"tiano", "uefi"}) {
      SCOPED_TRACE(L.Name + " / " + Variant);
      const fs::path Packed = file(L.Name + "." + Variant), Back = file(L.Name + "." + Variant + ".bmp");
      Outcome C = run(std::string("compress --variant ") + Variant + " '" + file(L.Name + ".bmp").string() + "' '" +
                      Packed.string() + "'");
      ASSERT_EQ(C.Status, 0) << C.Err;
      Outcome D = run("decompress '" + Packed.string() + "' '" + Back.string() + "'");
      ASSERT_EQ(D.Status, 0) << D.Err;
      EXPECT_EQ(readBytes(Back), L.Bmp);
      // The decoder tries the 5-bit reading first; a UEFI stream must be the one it falls back to.
      EXPECT_NE(D.Out.find(std::string(Variant) == "tiano" ? "Tiano (the first" : "UEFI (the second"),
                std::string::npos)
          << D.Out;
    }
  }
}

TEST_F(BootlogoCommand, CompressDefaultsToTiano) {
  writeBytes(file("in"), Bytes(5000, 0x42));
  ASSERT_EQ(run("compress '" + file("in").string() + "' '" + file("out").string() + "'").Status, 0);
  Outcome D = run("decompress '" + file("out").string() + "' '" + file("back").string() + "'");
  EXPECT_EQ(D.Status, 0);
  EXPECT_NE(D.Out.find("Tiano"), std::string::npos);
}

TEST_F(BootlogoCommand, DecompressRefusesABrokenStreamAndWritesNothing) {
  writeBytes(file("logo.bmp"), image::encodeBmp(image::makeMark(200, 100)));
  ASSERT_EQ(run("compress '" + file("logo.bmp").string() + "' '" + file("good").string() + "'").Status, 0);
  const Bytes Good = readBytes(file("good"));
  Bytes Damaged = Good;
  for (size_t I = 8; I < 24 && I < Damaged.size(); ++I) Damaged[I] ^= 0xA5;  // the first block's tables
  Bytes Short(Good.begin(), Good.begin() + static_cast<ptrdiff_t>(Good.size() / 2));
  const std::pair<const char *, Bytes> Cases[] = {
      {"damaged tables", Damaged},
      {"cut in half", Short},
      {"no header", Bytes{1, 2, 3}},
      {"stream past the end", Bytes{0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto &[What, Input] : Cases) {
    SCOPED_TRACE(What);
    writeBytes(file("bad"), Input);
    fs::remove(file("out"));
    Outcome R = run("decompress '" + file("bad").string() + "' '" + file("out").string() + "'");
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(lines(R.Err), 1u) << R.Err;
    EXPECT_NE(R.Err.find("EFI_INVALID_PARAMETER"), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(file("out")));
  }
  // A header promising 4 GiB from a stream that is there is not unpacked into gigabytes either.
  Bytes Huge = Good;
  Huge[4] = Huge[5] = Huge[6] = Huge[7] = 0xFF;
  writeBytes(file("huge"), Huge);
  Outcome R = run("decompress '" + file("huge").string() + "' '" + file("out").string() + "'");
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("256 MiB"), std::string::npos) << R.Err;
  EXPECT_FALSE(fs::exists(file("out")));
}

TEST_F(BootlogoCommand, PackRefusesWhatThePlatformCannotShowOrTheRomHoleCannotHold) {
  // The photo of the logo set is far beyond the 8184 bytes before the record.
  const logoset::Logo Photo = logoset::makeLogoSet().back();
  ASSERT_EQ(Photo.Name.rfind("photo", 0), 0u);
  writeBytes(file("photo.bmp"), Photo.Bmp);
  writeBytes(file("logo.gif"), image::defaultLogoGif());
  writeBytes(file("deep.bmp"), image::encodeBmp(image::makeMark(64, 32), 32));
  writeBytes(file("small.bin"), Bytes(1024, 0xFF));
  writeBytes(file("ok.bmp"), image::encodeBmp(image::makeMark(64, 32)));
  const std::pair<std::string, std::string> Cases[] = {
      {"pack '" + file("logo.gif").string() + "'", "not a Windows bitmap"},
      {"pack '" + file("deep.bmp").string() + "'", "32-bit"},
      {"pack '" + file("photo.bmp").string() + "'", "before the record"},
      {"pack '" + file("ok.bmp").string() + "' --image '" + file("small.bin").string() + "'", "6 MiB"},
  };
  for (const auto &[Args, Why] : Cases) {
    SCOPED_TRACE(Args);
    Outcome R = run(Args + " -o '" + file("out.bin").string() + "'");
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(lines(R.Err), 1u) << R.Err;
    EXPECT_NE(R.Err.find(Why), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(file("out.bin")));
  }
}

TEST_F(BootlogoCommand, PackRecordModesInTheImageBytes) {
  const Bytes Base = image::buildDefaultFlashImage();
  const uint32_t Hole = image::FlashLayout::RomHoleVolumeBase + 0x48;
  const size_t Data = image::windowOffset(Hole + 24), Record = image::windowOffset(Hole + 0x2010);
  for (const char *Mode : {"keep", "erase", "romhole", "default"}) {
    SCOPED_TRACE(Mode);
    const Bytes Image = readBytes(packed(Mode));
    ASSERT_EQ(Image.size(), Base.size());
    const uint32_t Size = Image[Data] | Image[Data + 1] << 8 | Image[Data + 2] << 16 | Image[Data + 3] << 24;
    const Bytes Logo = image::encodeBmp(image::makeMark(320, 200, "PACK"));
    Outcome D = [&] {
      writeBytes(file("stream"), Bytes(Image.begin() + Data, Image.begin() + Data + 8 + Size));
      return run("decompress '" + file("stream").string() + "' '" + file("back").string() + "'");
    }();
    ASSERT_EQ(D.Status, 0) << D.Err;
    EXPECT_EQ(readBytes(file("back")), Logo);
    EXPECT_TRUE(
        std::all_of(Image.begin() + Data + 8 + Size, Image.begin() + Record, [](uint8_t B) { return B == 0xFF; }));
    const Bytes Eight(Image.begin() + Record, Image.begin() + Record + 8);
    uint8_t Sum = 0;
    for (size_t I = 0; I < 20; ++I) Sum = static_cast<uint8_t>(Sum + Image[Data + I]);
    // The default image's record is erased; a written one says tag ~0xAA, the new sum, the choice.
    const std::string M = Mode;
    const Bytes Expected = M == "romhole"   ? Bytes{0x55, Sum, 0, 0, 0, 0, 0, 0}
                           : M == "default" ? Bytes{0x55, Sum, 1, 0, 0, 0, 0, 0}
                                            : Bytes(8, 0xFF);
    EXPECT_EQ(Eight, Expected);
    // Outside the ROM hole's data nothing moved.
    EXPECT_TRUE(std::equal(Image.begin(), Image.begin() + Data, Base.begin()));
    EXPECT_TRUE(std::equal(Image.begin() + Record + 8, Image.end(), Base.begin() + Record + 8));
  }
  // keep on a used ROM hole leaves a written record alone; erase makes it read as flash never written.
  const fs::path Romhole = packed("romhole");
  ASSERT_EQ(run("pack '" + file("logo.bmp").string() + "' --image '" + Romhole.string() + "' -o '" +
                file("kept.bin").string() + "'")
                .Status,
            0);
  const Bytes Kept = readBytes(file("kept.bin")), Before = readBytes(Romhole);
  EXPECT_TRUE(std::equal(Kept.begin() + Record, Kept.begin() + Record + 8, Before.begin() + Record));
  ASSERT_EQ(run("pack '" + file("logo.bmp").string() + "' --record erase --image '" + Romhole.string() + "' -o '" +
                file("erased.bin").string() + "'")
                .Status,
            0);
  const Bytes Erased = readBytes(file("erased.bin"));
  EXPECT_EQ(Bytes(Erased.begin() + Record, Erased.begin() + Record + 8), Bytes(8, 0xFF));
}

TEST_F(BootlogoCommand, InspectTheDefaultImage) {
  Outcome R = run("inspect");
  ASSERT_EQ(R.Status, 0) << R.Err;
  for (const char *Line :
       {"volume 0xFFA50000", "volume 0xFFE60000", "0xFFA50048  05CA0201-0FC1-11DC-9011-00173153EBA8  RomHoleFile",
        "DefaultLogoFile", "AltLogoFile", "LogoRow5File", "logo: none, the data is erased",
        "record at 0xFFA52058 (file offset 0x2010): FF FF FF | FF FF FF FF FF  (erased)",
        "next boot: the default logos", "default logo changed", "in-place program", "BootFlow = 2",
        "UpdateLogoRomHoleSuccessfully", "LogoHookProtocol"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }
}

TEST_F(BootlogoCommand, InspectAPackedImage) {
  const fs::path Tiano = packed("romhole"), Uefi = packed("default", "uefi");
  Outcome T = run("inspect '" + Tiano.string() + "'");
  ASSERT_EQ(T.Status, 0) << T.Err;
  for (const char *Line : {"unpacked: BMP 320x200, 24 bits per pixel", "variant Tiano (the first, 5-bit attempt)",
                           "DefaultLogoTag 0x55", "UseDefault 0x00", "next boot: the ROM-hole logo", "no change"}) {
    EXPECT_NE(T.Out.find(Line), std::string::npos) << Line << "\n" << T.Out;
  }
  Outcome U = run("inspect --json '" + Uefi.string() + "'");
  ASSERT_EQ(U.Status, 0) << U.Err;
  const nlohmann::json Doc = nlohmann::json::parse(U.Out);
  EXPECT_EQ(Doc["rom_hole"]["logo"]["variant"], "uefi");
  EXPECT_EQ(Doc["rom_hole"]["logo"]["width"], 320);
  EXPECT_EQ(Doc["rom_hole"]["record"]["use_default"], 1);
  EXPECT_EQ(Doc["next_boot"]["shows"], "default");
  EXPECT_EQ(Doc["next_boot"]["record_written"], false);
  EXPECT_EQ(Doc["volumes"].size(), 2u);

  // A damaged stream is reported, and the driver's choice of it is shown to give no logo.
  Bytes Image = readBytes(Tiano);
  const size_t Data = image::windowOffset(image::FlashLayout::RomHoleVolumeBase + 0x48 + 24);
  for (size_t I = 8; I < 24; ++I) Image[Data + I] ^= 0xA5;
  writeBytes(file("damaged.bin"), Image);
  Outcome D = run("inspect '" + file("damaged.bin").string() + "'");
  ASSERT_EQ(D.Status, 0) << D.Err;
  EXPECT_NE(D.Out.find("does not unpack"), std::string::npos) << D.Out;
  EXPECT_NE(D.Out.find("ROM hole changed"), std::string::npos) << D.Out;
}

// A ROM hole with data checksumming: inspect warns, pack writes it without and says so.
TEST_F(BootlogoCommand, InspectWarnsOfADataChecksummedRomHoleAndPackClearsIt) {
  image::FlashImageSpec Spec = image::defaultFlashImageSpec();
  Spec.Volumes[0].Volume.Files[0].DataChecksum = true;
  writeBytes(file("checksummed.bin"), image::buildFlashImage(Spec));
  const std::string Warning = "! the file has data checksumming";
  Outcome R = run("inspect '" + file("checksummed.bin").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find(Warning), std::string::npos) << R.Out;

  writeBytes(file("logo.bmp"), image::encodeBmp(image::makeMark(64, 32, "SUM")));
  R = run("pack '" + file("logo.bmp").string() + "' --image '" + file("checksummed.bin").string() + "' -o '" +
          file("packed.bin").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("note: RomHoleFile had data checksumming"), std::string::npos) << R.Out;
  R = run("inspect '" + file("packed.bin").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.find(Warning), std::string::npos) << R.Out;
}

TEST_F(BootlogoCommand, EveryCommandHelpsAndRefusesUnknownOptions) {
  for (const char *Name : {"boot", "image", "compress", "decompress", "pack", "inspect"}) {
    SCOPED_TRACE(Name);
    Outcome H = run(std::string(Name) + " --help");
    EXPECT_EQ(H.Status, 0);
    EXPECT_EQ(H.Out.rfind(std::string("usage: bootlogo ") + Name, 0), 0u) << H.Out;
    // An example to copy, naming the command itself.
    const size_t Example = H.Out.find("\nexample");
    ASSERT_NE(Example, std::string::npos) << H.Out;
    EXPECT_NE(H.Out.find(std::string("  bootlogo ") + Name + " ", Example), std::string::npos) << H.Out;
    Outcome U = run(std::string(Name) + " --frobnicate");
    EXPECT_EQ(U.Status, 2);
    EXPECT_EQ(lines(U.Err), 1u) << U.Err;
    EXPECT_NE(U.Err.find("--frobnicate"), std::string::npos) << U.Err;
  }
  Outcome Top = run("--help");
  EXPECT_EQ(Top.Status, 0);
  for (const char *Name : {"boot", "image", "compress", "decompress", "pack", "inspect"}) {
    EXPECT_NE(Top.Out.find(std::string("  ") + Name + " "), std::string::npos) << Top.Out;
  }
  Outcome Version = run("--version");
  EXPECT_EQ(Version.Status, 0);
  EXPECT_EQ(Version.Out.rfind("bootlogo ", 0), 0u) << Version.Out;
  EXPECT_EQ(lines(Version.Out), 1u) << Version.Out;
  // A value missing at the end of the line, no command, an unknown command: usage errors of one line.
  for (const char *Args : {"boot --image", "pack logo.bmp -o", "inspect --json extra more", "", "frobnicate"}) {
    Outcome U = run(Args);
    EXPECT_EQ(U.Status, 2) << Args;
    EXPECT_EQ(lines(U.Err), 1u) << Args << ": " << U.Err;
  }
}

// What inspect says of the next boot, held against a boot of the simulated board with the driver, for images in
// every record state pack can leave: the logo PrimaryBadging hands over first, and how the record is written.
TEST_F(BootlogoCommand, InspectForetellsWhatTheDriverDoesAtBoot) {
  writeBytes(file("first.bmp"), image::encodeBmp(image::makeMark(320, 200, "ONE")));
  writeBytes(file("second.bmp"), image::encodeBmp(image::makeMark(240, 120, "TWO", {0xE5, 0x39, 0x35})));
  auto pack = [&](const std::string &Logo, const std::string &Base, const std::string &Mode,
                  const std::string &Out) {
    const std::string Image = Base.empty() ? "" : " --image '" + file(Base).string() + "'";
    Outcome R = run("pack '" + file(Logo).string() + "'" + Image + " --record " + Mode + " -o '" +
                    file(Out).string() + "'");
    ASSERT_EQ(R.Status, 0) << R.Err;
  };
  pack("first.bmp", "", "keep", "keep.bin");
  pack("first.bmp", "", "erase", "erase.bin");
  pack("first.bmp", "", "romhole", "romhole.bin");
  pack("first.bmp", "", "default", "default.bin");
  pack("second.bmp", "romhole.bin", "keep", "update-after-romhole.bin");
  pack("second.bmp", "default.bin", "keep", "update-after-default.bin");
  struct Case {
    const char *Image;
    const char *Shows;  // rom_hole or default
    const char *Write;  // in_place, block_rewrite or none
  };
  const Case Cases[] = {
      {"keep.bin", "default", "in_place"},
      {"erase.bin", "default", "in_place"},
      {"romhole.bin", "rom_hole", "none"},
      {"default.bin", "default", "none"},
      {"update-after-romhole.bin", "rom_hole", "block_rewrite"},
      {"update-after-default.bin", "rom_hole", "block_rewrite"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Image);
    Outcome I = run("inspect --json '" + file(C.Image).string() + "'");
    ASSERT_EQ(I.Status, 0) << I.Err;
    const nlohmann::json Next = nlohmann::json::parse(I.Out)["next_boot"];
    EXPECT_EQ(Next["shows"], C.Shows);
    EXPECT_EQ(Next.value("record_write", "none"), C.Write);

    Outcome B = run("boot --flash ideal --no-save --image '" + file(C.Image).string() + "'");
    ASSERT_EQ(B.Status, 0) << B.Err << B.Out;
    // PrimaryBadging is installed first, so its first call is the first call line of the report.
    const size_t Call = B.Out.find("call 0:");
    ASSERT_NE(Call, std::string::npos) << B.Out;
    const std::string First = B.Out.substr(Call, B.Out.find('\n', Call) - Call);
    EXPECT_NE(First.find(std::string(C.Shows) == "rom_hole" ? "BMP" : "DefaultLogoFile"), std::string::npos)
        << First;
    const bool Erased = B.Out.find("flash: erase 0xFFA52000") != std::string::npos;
    const bool Programmed = B.Out.find("flash: program 0xFFA52058 +8") != std::string::npos;
    EXPECT_EQ(Erased, std::string(C.Write) == "block_rewrite") << B.Out;
    EXPECT_EQ(Programmed, std::string(C.Write) == "in_place") << B.Out;
  }
}

}  // namespace

namespace {

// The main job: two boots of one board with the ideal flash part; the report shows the path of
// each call, the hook calls and the flash writes, and the trace file has a line per access.
TEST_F(BootlogoCommand, BootReportsPathsHookCallsAndFlashWritesOverTwoBoots) {
  const fs::path Image = packed("romhole");
  Outcome R = run("boot --image '" + Image.string() + "' --flash ideal --boots 2 --json --out '" +
                  file("out").string() + "' --trace '" + file("trace").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  nlohmann::json Boots = nlohmann::json::parse(R.Out);
  ASSERT_EQ(Boots.size(), 2u);
  for (const nlohmann::json &Boot : Boots) {
    EXPECT_EQ(Boot["entry_status"], "EFI_SUCCESS");
    EXPECT_TRUE(Boot["pool"]["clean"].get<bool>());
    const nlohmann::json &First = Boot["instances"][0]["calls"][0];
    EXPECT_EQ(First["path"], "no change, UseDefault 0: ROM-hole logo");
    EXPECT_EQ(First["hook_calls"].size(), 2u);
    EXPECT_TRUE(First["flash"].empty());
    EXPECT_EQ(First["format_name"], "BMP");
  }
  EXPECT_TRUE(fs::exists(file("out") / "boot-1" / "PrimaryBadging-0.bmp"));
  EXPECT_EQ(lines(slurp(file("trace.1"))), Boots[0]["hardware"]["accesses"].get<size_t>());

  // A record that must be written: erased, on the built-in image.
  R = run("boot --flash ideal --boots 2 --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("path: default logo changed: LogoRecord rewrite, default logos"), std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("flash: program 0xFFA52058 +8"), std::string::npos) << R.Out;
  size_t Second = R.Out.find("== boot 2 of 2 ==");
  ASSERT_NE(Second, std::string::npos);
  EXPECT_EQ(R.Out.find("flash: program", Second), std::string::npos) << "the second boot finds no change";
}

// --cmos sets byte 0x54, which the driver reads through index 0xD4: the report shows each read
// with the byte it selected, and that NMI stays masked after the driver has read its choice.
TEST_F(BootlogoCommand, BootReportShowsTheCmosChoiceAndNmiLeftMasked) {
  Outcome R = run("boot --cmos 3 --json --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  nlohmann::json Boot = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Boot["board"]["cmos"], (nlohmann::json{{"0x54", 3}}));
  const nlohmann::json &Calls = Boot["instances"][0]["calls"];
  ASSERT_GE(Calls.size(), 2u);
  for (const nlohmann::json &Call : Calls) {
    EXPECT_EQ(Call["cmos"],
              (nlohmann::json::array({{{"index", "0xD4"}, {"byte", "0x54"}, {"nmi_masked", true}, {"value", 3}}})));
  }
  EXPECT_EQ(Calls[1]["file"], "LogoRow2File") << "byte 3 chooses row 2";
  EXPECT_TRUE(Boot["nmi_masked"].get<bool>());

  R = run("boot --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("CMOS byte 0x54 = 0xFF (unset)"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("cmos: index 0xD4 selects byte 0x54, NMI masked, read 0xFF"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("nmi: masked at the end of the boot"), std::string::npos) << R.Out;
}

// A locked BIOS control register whose SMM handler refuses the write enable: the record write
// lands nowhere, the report lists the refusals, and the second boot finds the change again.
TEST_F(BootlogoCommand, BootWithALockedBiosControlReportsTheRefusedRecordWrite) {
  Outcome R = run("boot --flash ideal --bios-control 2 --smm-bios-write refuse --boots 2 --json --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  nlohmann::json Boots = nlohmann::json::parse(R.Out);
  ASSERT_EQ(Boots.size(), 2u);
  for (const nlohmann::json &Boot : Boots) {
    EXPECT_EQ(Boot["board"]["bios_control"], "0x02");
    EXPECT_FALSE(Boot["board"]["smm_allows_bios_write"].get<bool>());
    const nlohmann::json &First = Boot["instances"][0]["calls"][0];
    EXPECT_EQ(First["path"], "default logo changed: LogoRecord rewrite, default logos");
    ASSERT_FALSE(Boot["refused_flash_writes"].empty());
    EXPECT_EQ(Boot["refused_flash_writes"][0],
              (nlohmann::json{{"kind", "write"}, {"address", "0xFFA52058"}, {"length", 8}}));
  }
  R = run("boot --flash ideal --bios-control 2 --smm-bios-write allow --boots 2 --json --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  Boots = nlohmann::json::parse(R.Out);
  EXPECT_TRUE(Boots[0]["refused_flash_writes"].empty());
  EXPECT_EQ(Boots[1]["instances"][0]["calls"][0]["path"], "no change, UseDefault not 0: default logos");
}

TEST_F(BootlogoCommand, BootRefusesBadOptionsWithOneLine) {
  for (const char *Args : {"boot --hook maybe", "boot --cmos 300", "boot --smm sometimes", "boot --boots 0",
                           "boot --var BootFlow=0x100000000", "boot --frobnicate", "boot --bios-control 256",
                           "boot --smm-bios-write maybe"}) {
    Outcome R = run(Args);
    EXPECT_EQ(R.Status, 2) << Args;
    EXPECT_EQ(lines(R.Err), 1u) << Args << ": " << R.Err;
  }
}

// The source picture where its attribute puts it on a black screen, as the preview must show it.
image::Picture placed(const image::Picture &Logo, uint32_t Width, uint32_t Height, uint32_t Left, uint32_t Top) {
  image::Picture Screen(Width, Height);
  for (uint32_t Y = 0; Y < Logo.Height; ++Y) {
    for (uint32_t X = 0; X < Logo.Width; ++X) Screen.set(Left + X, Top + Y, Logo.at(X, Y));
  }
  return Screen;
}

// pack -> boot -> PNG: the ROM-hole logo comes back from PrimaryBadging centred, and the preview holds exactly the
// packed picture in the middle of the screen, black elsewhere.
TEST_F(BootlogoCommand, BootPreviewShowsThePackedLogoCentred) {
  const image::Picture Logo = image::makeMark(320, 200, "PACK");
  const fs::path Image = packed("romhole");
  Outcome R = run("boot --image '" + Image.string() + "' --no-save --png '" + file("screen.png").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("preview: " + file("screen.png").string() +
                       ", 1024x768 screen\n"
                       "  PrimaryBadging call 0: BMP 320x200, centre, drawn at (352, 284)\n"),
            std::string::npos)
      << R.Out;
  image::Decoded Png = image::decodePng(readBytes(file("screen.png")));
  ASSERT_TRUE(Png) << Png.Error;
  EXPECT_TRUE(*Png.Image == placed(Logo, 1024, 768, 352, 284));

  // Another mode, two boots: a file per boot, and the JSON report carries what the text says.
  R = run("boot --image '" + Image.string() + "' --no-save --boots 2 --screen 800x600 --json --png '" +
          file("boot.png").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  nlohmann::json Boots = nlohmann::json::parse(R.Out);
  ASSERT_EQ(Boots.size(), 2u);
  for (int Boot = 1; Boot <= 2; ++Boot) {
    SCOPED_TRACE(Boot);
    const nlohmann::json &Preview = Boots[Boot - 1]["preview"];
    const fs::path Path = file("boot-" + std::to_string(Boot) + ".png");
    EXPECT_EQ(Preview["file"], Path.string());
    EXPECT_EQ(Preview["screen"], (nlohmann::json{{"width", 800}, {"height", 600}}));
    ASSERT_EQ(Preview["images"].size(), 1u);
    EXPECT_EQ(Preview["images"][0], (nlohmann::json{{"instance", "PrimaryBadging"},
                                                    {"call", 0},
                                                    {"format_name", "BMP"},
                                                    {"attribute", 8},
                                                    {"attribute_name", "centre"},
                                                    {"width", 320},
                                                    {"height", 200},
                                                    {"drawn", true},
                                                    {"left", 240},
                                                    {"top", 200},
                                                    {"why", nullptr}}));
    Png = image::decodePng(readBytes(Path));
    ASSERT_TRUE(Png) << Png.Error;
    EXPECT_TRUE(*Png.Image == placed(Logo, 800, 600, 240, 200));
  }
}

// The built-in image: the default GIF centred; the second image, row 3's bitmap with attribute 34, is reported and
// drawn nowhere, and the boot still succeeds.
TEST_F(BootlogoCommand, BootPreviewOfTheDefaultBoardLeavesAttribute34Undrawn) {
  Outcome R = run("boot --no-save --png '" + file("default.png").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("  PrimaryBadging call 0: GIF 200x100, centre, drawn at (412, 334)\n"
                       "  PrimaryBadging call 1: BMP 200x100, not drawn: attribute 34 is not a published display "
                       "attribute\n"),
            std::string::npos)
      << R.Out;
  image::Decoded Gif = image::decodeGif(image::defaultLogoGif());
  ASSERT_TRUE(Gif) << Gif.Error;
  image::Decoded Png = image::decodePng(readBytes(file("default.png")));
  ASSERT_TRUE(Png) << Png.Error;
  EXPECT_TRUE(*Png.Image == placed(*Gif.Image, 1024, 768, 412, 334));

  for (const char *Args :
       {"boot --screen 0x768 --png x.png", "boot --screen 1024 --png x.png", "boot --screen 800x600"}) {
    Outcome U = run(Args);
    EXPECT_EQ(U.Status, 2) << Args;
    EXPECT_EQ(lines(U.Err), 1u) << Args << ": " << U.Err;
  }
}

// A 1920x1080 24-bit logo is far beyond the ROM hole; pack says by how much, --fit finds a palette with which it
// fits, and the driver on the board serves that bitmap: the preview of a 1920x1080 screen is the logo within the
// colour error pack printed.
TEST_F(BootlogoCommand, PackFitsAFullHdLogoAndTheBoardServesIt) {
  const image::Picture Logo = image::makeGradient(1920, 1080, {0x10, 0x14, 0x1C}, {0x1E, 0x88, 0xE5});
  writeBytes(file("hd.bmp"), image::encodeBmp(Logo));
  Outcome R = run("pack '" + file("hd.bmp").string() + "' -o '" + file("hd.bin").string() + "'");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(lines(R.Err), 1u) << R.Err;
  size_t Size = 0, Over = 0;
  ASSERT_EQ(std::sscanf(R.Err.substr(R.Err.find("the compressed logo is")).c_str(),
                        "the compressed logo is %zu bytes, %zu more than the 8184", &Size, &Over),
            2)
      << R.Err;
  EXPECT_EQ(Size - Over, 8184u) << R.Err;
  EXPECT_FALSE(fs::exists(file("hd.bin")));

  R = run("pack '" + file("hd.bmp").string() + "' --fit --record romhole -o '" + file("hd.bin").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("fit: as it is, "), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("fit: 256 colours: "), std::string::npos) << R.Out;
  const size_t Chose = R.Out.find("fit: chose ");
  ASSERT_NE(Chose, std::string::npos) << R.Out;
  unsigned Colours = 0, Bits = 0;
  double Error = -1;
  ASSERT_EQ(
      std::sscanf(R.Out.c_str() + Chose, "fit: chose %u colours, %u-bit palette BMP of %*u bytes, colour error %lf",
                  &Colours, &Bits, &Error),
      3)
      << R.Out;
  // A larger palette than the one chosen was tried and did not fit.
  EXPECT_NE(R.Out.find("fit: " + std::to_string(Colours * 2 > 256 ? 256 : Colours * 2) + " colours: "),
            std::string::npos);

  R = run("boot --image '" + file("hd.bin").string() + "' --out '" + file("out").string() +
          "' --screen 1920x1080 --png '" + file("hd.png").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("  PrimaryBadging call 0: BMP 1920x1080, centre, drawn at (0, 0)\n"), std::string::npos)
      << R.Out;
  const image::Decoded Served = image::decodeBmp(readBytes(file("out/PrimaryBadging-0.bmp")));
  ASSERT_TRUE(Served) << Served.Error;
  EXPECT_EQ(image::readBmpHeader(readBytes(file("out/PrimaryBadging-0.bmp")))->BitsPerPixel, Bits);
  image::Decoded Png = image::decodePng(readBytes(file("hd.png")));
  ASSERT_TRUE(Png) << Png.Error;
  EXPECT_TRUE(*Png.Image == *Served.Image);
  double Sum = 0;
  for (size_t I = 0; I < Logo.Pixels.size(); ++I) {
    const double D = double(Logo.Pixels[I]) - double(Png.Image->Pixels[I]);
    Sum += D * D;
  }
  EXPECT_NEAR(std::sqrt(Sum / double(Logo.Pixels.size())), Error, 0.01);
}

// A 24-bit logo that misses the ROM hole: pack says what would make it fit, and each claim holds when tried. The
// 8-bit bitmap's packed size is what --colors 256 packs; the size it names fits when scaled to it, one pixel wider
// does not, and the same shape is kept.
TEST_F(BootlogoCommand, PackSaysWhatWouldMakeAMissingLogoFit) {
  const image::Picture Logo = image::makeGradient(1024, 768, {0x10, 0x14, 0x1C}, {0x1E, 0x88, 0xE5});
  writeBytes(file("wide.bmp"), image::encodeBmp(Logo));
  Outcome R = run("pack '" + file("wide.bmp").string() + "' -o '" + file("wide.bin").string() + "'");
  ASSERT_EQ(R.Status, 1) << R.Out << R.Err;
  EXPECT_EQ(lines(R.Err), 1u) << R.Err;
  EXPECT_FALSE(fs::exists(file("wide.bin")));

  const size_t Colours = R.Out.find("to fit: as an 8-bit bitmap of ");
  ASSERT_NE(Colours, std::string::npos) << R.Out;
  size_t PaletteSize = 0;
  ASSERT_EQ(std::sscanf(R.Out.c_str() + Colours,
                        "to fit: as an 8-bit bitmap of %*u colours (--colors 256) it packs into %zu", &PaletteSize),
            1)
      << R.Out;
  Outcome P = run("pack '" + file("wide.bmp").string() + "' --colors 256 -o '" + file("p.bin").string() + "'");
  const std::string Said = std::to_string(PaletteSize) + " bytes";
  if (PaletteSize <= 8184) {
    ASSERT_EQ(P.Status, 0) << P.Err;
    EXPECT_NE(P.Out.find(" as " + Said + ", "), std::string::npos) << P.Out;
  } else {
    EXPECT_EQ(P.Status, 1);
    EXPECT_NE(P.Err.find("the compressed logo is " + Said), std::string::npos) << P.Err;
  }

  const size_t Scaled = R.Out.find("to fit: scaled to ");
  ASSERT_NE(Scaled, std::string::npos) << R.Out;
  unsigned Width = 0, Height = 0;
  size_t Size = 0;
  ASSERT_EQ(
      std::sscanf(R.Out.c_str() + Scaled, "to fit: scaled to %ux%u (from 1024x768, same shape) it packs into %zu",
                  &Width, &Height, &Size),
      3)
      << R.Out;
  ASSERT_GT(Width, 0u);
  ASSERT_LT(Width, 1024u);
  EXPECT_EQ(Height, (Width * 768 + 512) / 1024);
  auto shrunk = [&](unsigned W, unsigned H) {
    image::Picture Small(W, H);
    for (unsigned Y = 0; Y < H; ++Y)
      for (unsigned X = 0; X < W; ++X) Small.set(X, Y, Logo.at(X * 1024 / W, Y * 768 / H));
    return Small;
  };
  writeBytes(file("small.bmp"), image::encodeBmp(shrunk(Width, Height)));
  Outcome S = run("pack '" + file("small.bmp").string() + "' -o '" + file("small.bin").string() + "'");
  ASSERT_EQ(S.Status, 0) << S.Err;
  EXPECT_NE(S.Out.find(" as " + std::to_string(Size) + " bytes, "), std::string::npos) << S.Out;
  writeBytes(file("wider.bmp"), image::encodeBmp(shrunk(Width + 1, (Width * 768 + 768 + 512) / 1024)));
  EXPECT_EQ(run("pack '" + file("wider.bmp").string() + "' -o '" + file("wider.bin").string() + "'").Status, 1);
}

// A PNG logo goes in as a 24-bit bitmap and comes out of the preview unchanged; --colors makes a palette bitmap of
// the depth the palette needs; bad palette requests are usage errors.
TEST_F(BootlogoCommand, PackTakesPngLogosAndPaletteSizes) {
  const image::Picture Logo = image::makeMark(200, 80, "PNG", {0x43, 0xA0, 0x47});
  writeBytes(file("logo.png"), image::encodePng(Logo));
  Outcome R =
      run("pack '" + file("logo.png").string() + "' --record romhole -o '" + file("png.bin").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("(200x80, 24 bits per pixel, "), std::string::npos) << R.Out;
  R = run("boot --image '" + file("png.bin").string() + "' --no-save --png '" + file("png.png").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  image::Decoded Png = image::decodePng(readBytes(file("png.png")));
  ASSERT_TRUE(Png) << Png.Error;
  EXPECT_TRUE(*Png.Image == placed(Logo, 1024, 768, 412, 344));

  const image::Picture Photo = image::makePhoto(120, 60);
  writeBytes(file("photo.bmp"), image::encodeBmp(Photo, 32));  // 32 bits: not one the platform shows as it is
  for (const auto &[Colours, Bits] : {std::pair{2, 1}, {16, 4}, {100, 8}}) {
    SCOPED_TRACE(Colours);
    const fs::path Out = file("photo-" + std::to_string(Colours) + ".bin");
    R = run("pack '" + file("photo.bmp").string() + "' --colors " + std::to_string(Colours) + " -o '" +
            Out.string() + "'");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("converted " + file("photo.bmp").string() + " to " + std::to_string(Colours) +
                         " colours, " + std::to_string(Bits) + "-bit palette BMP"),
              std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("(120x60, " + std::to_string(Bits) + " bits per pixel, "), std::string::npos) << R.Out;
  }

  writeBytes(file("logo.gif"), image::defaultLogoGif());
  R = run("pack '" + file("logo.gif").string() + "' --colors 16 -o '" + file("gif.bin").string() + "'");
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("neither a Windows bitmap nor a PNG"), std::string::npos) << R.Err;
  // Converted or not, a picture wider than the platform shows is refused, nothing written.
  writeBytes(file("wide.png"), image::encodePng(image::Picture(8193, 1, {1, 2, 3})));
  for (const char *Options : {"", " --colors 2", " --fit"}) {
    R = run("pack '" + file("wide.png").string() + "'" + Options + " -o '" + file("wide.bin").string() + "'");
    EXPECT_EQ(R.Status, 1) << Options;
    EXPECT_EQ(lines(R.Err), 1u) << Options << ": " << R.Err;
    EXPECT_NE(R.Err.find("8192"), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(file("wide.bin")));
  }
  for (const char *Bad : {"--colors 1", "--colors 257", "--colors many", "--colors 16 --fit"}) {
    R = run("pack '" + file("logo.png").string() + "' " + Bad + " -o '" + file("bad.bin").string() + "'");
    EXPECT_EQ(R.Status, 2) << Bad;
    EXPECT_EQ(lines(R.Err), 1u) << Bad << ": " << R.Err;
  }
}

// A thousand boots take seconds, long enough for a progress line on a terminal; into a file stderr stays empty and
// stdout holds only the report.
TEST_F(BootlogoCommand, ManyBootsShowNoProgressWhenStderrIsNotATerminal) {
  Outcome R = run("boot --boots 1000 --no-save --json");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(nlohmann::json::parse(R.Out).size(), 1000u);
}

// The sample logos the tour packs: the project's own pictures, as PNG or BMP by the file's extension.
TEST_F(BootlogoCommand, ImageWritesSampleLogos) {
  Outcome R = run("image --logo mark --size 64x32 -o '" + file("mark.png").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  image::Decoded Png = image::decodePng(readBytes(file("mark.png")));
  ASSERT_TRUE(Png) << Png.Error;
  EXPECT_TRUE(*Png.Image == image::makeMark(64, 32));
  R = run("image --logo photo -o '" + file("photo.bmp").string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(readBytes(file("photo.bmp")), image::encodeBmp(image::makePhoto(320, 200)));
  for (const char *Bad : {"image --logo mark -o x.gif", "image --logo dog -o x.png", "image --size 64x32 -o x.bin",
                          "image --logo mark --size 0x5 -o x.png"}) {
    R = run(Bad);
    EXPECT_EQ(R.Status, 2) << Bad;
    EXPECT_EQ(lines(R.Err), 1u) << Bad << ": " << R.Err;
  }
}

// On a terminal the same thousand boots draw one progress line on stderr, rewritten in place and taken away at the
// end; the report, into a file, carries none of it.
TEST_F(BootlogoCommand, ManyBootsShowProgressOnATerminal) {
  const std::string Line = std::string("'") + BOOTLOGO_EXE + "' boot --boots 1000 --no-save --json >'" +
                           file("report.json").string() + "'";
  int Terminal = -1;
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Child = ::forkpty(&Terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::execl("/bin/sh", "sh", "-c", Line.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  std::string Shown;
  char Buffer[4096];
  for (ssize_t Got; (Got = ::read(Terminal, Buffer, sizeof Buffer)) > 0;) Shown.append(Buffer, size_t(Got));
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ::close(Terminal);
  const auto Took = std::chrono::steady_clock::now() - Start;
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Shown;
  EXPECT_EQ(nlohmann::json::parse(slurp(file("report.json"))).size(), 1000u);
  if (Took < std::chrono::milliseconds(1500)) GTEST_SKIP() << "the boots ended before a progress line was due";
  EXPECT_NE(Shown.find("\r\033[Kbootlogo boot: boot "), std::string::npos) << Shown.substr(0, 200);
  EXPECT_NE(Shown.find(" of 1000"), std::string::npos);
  EXPECT_EQ(Shown.substr(Shown.size() - 4), "\r\033[K") << "the line is taken away at the end";
}

}  // namespace

namespace {

struct OnTerminal {
  int Status = -1;
  std::string Shown;  // everything written to the terminal
  std::chrono::steady_clock::duration Took{};
};

// Runs a shell line with stdin, stdout and stderr on a new pseudo-terminal, as a person at a terminal runs it.
OnTerminal runOnTerminal(const std::string &Line) {
  OnTerminal R;
  int Terminal = -1;
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Child = ::forkpty(&Terminal, nullptr, nullptr, nullptr);
  if (Child < 0) return R;
  if (Child == 0) {
    ::execl("/bin/sh", "sh", "-c", Line.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  char Buffer[4096];
  for (ssize_t Got; (Got = ::read(Terminal, Buffer, sizeof Buffer)) > 0;) R.Shown.append(Buffer, size_t(Got));
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ::close(Terminal);
  R.Took = std::chrono::steady_clock::now() - Start;
  R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return R;
}

// Long pieces of work: compressing a 1920x1080 32-bit photo logo, packing its 24-bit form (it does not fit the ROM
// hole, so pack fails after compressing), and boots whose SPI controller never ends a cycle, each waited on for the
// driver's whole timeout (tens of millions of accesses, about a second; the trace fills, a fault: exit 1). Two of
// them, since one ends about when a progress line is due; the line counts the accesses within each boot.
struct LongCommand {
  const char *Name;
  std::string Args;  // after the binary; stdout goes to a file
  int Status;
  std::string Label;   // the progress line's start
  std::string Counts;  // what the line counts in
  std::string After;   // what stderr shows after the line is taken away (the terminal's line ends)
};

class LongCommandProgress : public BootlogoCommand {
 protected:
  std::vector<LongCommand> commands() {
    writeBytes(file("photo.bmp"), image::encodeBmp(image::makePhoto(1920, 1080), 32));
    writeBytes(file("photo24.bmp"), image::encodeBmp(image::makePhoto(1920, 1080)));
    const std::string Photo = file("photo.bmp").string(), Photo24 = file("photo24.bmp").string();
    return {
        {"compress", "compress '" + Photo + "' '" + file("photo.cmp").string() + "'", 0,
         "bootlogo compress: " + Photo + " ", "%", ""},
        // The compression may end before its line is due; the search for what would fit then shows one.
        {"pack", "pack '" + Photo24 + "' -o '" + file("photo.bin").string() + "'", 1, "bootlogo pack: ", "%",
         "bootlogo pack: " + Photo24 + ": the compressed logo is "},
        {"boot", "boot --boots 2 --controller-never-done --watchdog 100000000 --no-save --json", 1,
         "bootlogo boot: boot ", " hardware accesses", ""},
    };
  }
};

// Into files, stderr holds nothing but a failure's one line, and a compressed file is the same as on a terminal.
TEST_F(LongCommandProgress, QuietWhenStderrIsNotATerminal) {
  for (const LongCommand &C : commands()) {
    SCOPED_TRACE(C.Name);
    Outcome R = run(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    if (C.After.empty()) {
      EXPECT_EQ(R.Err, "");
    } else {
      EXPECT_EQ(R.Err.find(C.After), 0u) << R.Err;
      EXPECT_EQ(lines(R.Err), 1u) << R.Err;
    }
    EXPECT_EQ(R.Err.find('\r'), std::string::npos);
  }
  const Bytes Quiet = readBytes(file("photo.cmp"));
  OnTerminal T = runOnTerminal(std::string("'") + BOOTLOGO_EXE + "' " + commands()[0].Args + " >/dev/null");
  ASSERT_EQ(T.Status, 0) << T.Shown;
  EXPECT_EQ(readBytes(file("photo.cmp")), Quiet);
}

// On a terminal each draws one progress line on stderr, rewritten in place as the work goes on and taken away
// before anything else is written; stdout, into a file, carries none of it.
TEST_F(LongCommandProgress, ShowProgressOnATerminal) {
  for (const LongCommand &C : commands()) {
    SCOPED_TRACE(C.Name);
    OnTerminal T =
        runOnTerminal(std::string("'") + BOOTLOGO_EXE + "' " + C.Args + " >'" + file("stdout").string() + "'");
    ASSERT_EQ(T.Status, C.Status) << T.Shown.substr(0, 400);
    EXPECT_EQ(slurp(file("stdout")).find('\r'), std::string::npos);
    if (T.Took < std::chrono::milliseconds(1500)) {
      std::printf("%s ended before a progress line was due\n", C.Name);
      continue;
    }
    const std::string Line = "\r\033[K" + C.Label;
    const size_t First = T.Shown.find(Line);
    ASSERT_NE(First, std::string::npos) << T.Shown.substr(0, 400);
    EXPECT_NE(T.Shown.find(C.Counts, First), std::string::npos) << T.Shown.substr(First, 200);
    EXPECT_NE(T.Shown.find(Line, First + Line.size()), std::string::npos) << "rewritten in place";
    const size_t Cleared = T.Shown.rfind("\r\033[K");
    const std::string After = T.Shown.substr(Cleared + 4);
    if (C.After.empty()) {
      EXPECT_EQ(After, "") << "the line is taken away at the end";
    } else {
      EXPECT_EQ(After.find(C.After), 0u) << "the failure starts a clean line: " << After;
    }
  }
}

}  // namespace
