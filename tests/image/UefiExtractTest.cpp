// The default flash image as an independent tool sees it: UEFITool's UEFIExtract must find every file we put in,
// with valid checksums, and extract our logos unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/FlashImage.h"

namespace image {
namespace {

namespace fs = std::filesystem;
// Writes the default image to a directory of its own, runs the tool on it through the shell, then
// checks two outputs: the text report for file types and positions, and the dump tree for
// checksums and the logo's bytes. The tool must have finished successfully before either is read.
// Where it is not installed, the test is skipped.
constexpr const char *Tool = "/usr/bin/UEFIExtract";

// A file that cannot be opened yields an empty string, not an error, which is why the caller
// asserts that the report is not empty.
std::string readText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// The first line of the report that names the GUID.
std::string reportLine(const std::string &Report, const Guid &Name) {
  std::istringstream In(Report);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.find(Name.Format()) != std::string::npos) return Line;
  }
  return {};
}

TEST(UefiExtract, ListsEveryFileOfTheDefaultImage) {
  if (!fs::exists(Tool)) GTEST_SKIP() << Tool << " is not installed (Debian package uefitool-cli)";
  const fs::path Dir = fs::temp_directory_path() / ("bootlogo-uefiextract-" + std::to_string(getpid()));
  // A run stopped by a failed assertion leaves its directory behind, and a later process may get
  // the same pid; stale dumps would mix with the new ones.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  const fs::path File = Dir / "flash.bin";
  const Bytes Image = buildDefaultFlashImage();
  // The temporary stream closes at the end of this statement, so the image is written out before
  // the tool starts.
  std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char *>(Image.data()), Image.size());

  std::string Command =
      std::string(Tool) + " '" + File.string() + "' all > '" + (Dir / "log.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0) << readText(Dir / "log.txt");
  const std::string Report = readText(Dir / "flash.bin.report.txt");
  ASSERT_FALSE(Report.empty()) << readText(Dir / "log.txt");

  // Report rows: Type | Subtype | Base | Size | CRC32 | Name.
  struct Expected {
    Guid Name;
    const char *Subtype;
    // Null leaves the position unchecked.
    const char *Base;
  };
  // A volume's first file starts 0x48 bytes past the volume's base: 0x50000 + 0x48 = 0x50048.
  const Expected Files[] = {
      {guids::RomHoleFile, "Raw", "00050048"},    {guids::DefaultLogoFile, "Freeform", "00060048"},
      {guids::AltLogoFile, "Raw", "00460048"},    {guids::LogoRow0File, "Freeform", nullptr},
      {guids::LogoRow2File, "Freeform", nullptr}, {guids::LogoRow3File, "Freeform", nullptr},
      {guids::LogoRow4File, "Freeform", nullptr}, {guids::LogoRow5File, "Freeform", nullptr},
  };
  for (const Expected &E : Files) {
    SCOPED_TRACE(E.Name.Format());
    std::string Line = reportLine(Report, E.Name);
    ASSERT_FALSE(Line.empty()) << Report;
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(Line.rfind(" File", 0), 0u) << Line;
    EXPECT_NE(Line.find("| " + std::string(E.Subtype) + " "), std::string::npos) << Line;
    if (E.Base) {
      EXPECT_NE(Line.find(E.Base), std::string::npos) << Line;
    }
  }
  EXPECT_NE(Report.find("| 00050000 | 00040000 |"), std::string::npos) << "RomHoleVolume";
  EXPECT_NE(Report.find("| 00460000 | 00080000 |"), std::string::npos) << "AltLogoVolume";

  // Every checksum the tool checks is valid, and the logos come out as we put them in.
  size_t Checked = 0;
  // Stays false if the dump holds no such section, so an empty walk cannot pass.
  bool DefaultLogoFound = false;
  const Bytes Gif = defaultLogoGif();
  for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(Dir / "flash.bin.dump")) {
    if (Entry.path().filename() == "info.txt") {
      std::string Info = readText(Entry.path());
      EXPECT_EQ(Info.find("invalid"), std::string::npos) << Entry.path() << "\n" << Info;
      // "invalid" also contains "valid", so the check above has to reject it separately; this adds
      // at most one per info file.
      Checked += Info.find("valid") != std::string::npos;
    }
    if (Entry.path().filename() == "body.bin" &&
        Entry.path().parent_path().parent_path().filename().string().find(guids::DefaultLogoFile.Format()) !=
            std::string::npos &&
        Entry.path().parent_path().filename().string().find("Raw section") != std::string::npos) {
      std::string Body = readText(Entry.path());
      EXPECT_EQ(Bytes(Body.begin(), Body.end()), Gif);
      DefaultLogoFound = true;
    }
  }
  EXPECT_GE(Checked, 10u) << "two volume and eight file info records carry checksums";
  EXPECT_TRUE(DefaultLogoFound);
  fs::remove_all(Dir);
}

}  // namespace
}  // namespace image
