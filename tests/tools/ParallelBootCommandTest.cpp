// `bootlogo boot` on the parallel board, run as a person runs it: a parallel --chip puts the part
// in the flash window, its settings reach the board, --save writes the part's whole array, and
// what does not fit is refused with one line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "CommandRun.h"
#include "image/FlashImage.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace commandtest;
using nlohmann::json;

// Runs the boot command line and judges it from outside, by exit status, printed text and saved
// files. Each test builds an argument string, passes it to run and reads the returned Outcome; the
// tests share no images, so each creates the files it needs. Runs meant to succeed set BootFlow=2,
// which keeps the driver from writing its record, so a saved array can be compared byte for byte
// with what was loaded.
class ParallelBootCommand : public commandtest::CommandTest {
 protected:
  ParallelBootCommand() : CommandTest("parallel") {}
};

TEST_F(ParallelBootCommand, ParallelChipBootsThePartInTheWindowAndSaveWritesItsWholeArray) {
  // The command gets no --image in the first run, so the built-in default image is what the saved
  // array must contain.
  const Bytes Window = image::buildDefaultFlashImage();
  Outcome R = run("boot --chip s29gl256p --var BootFlow=2 --no-save --save " + path("array.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("parallel S29GL256P (32 MiB) in the flash window, no part on the SPI controller"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("the whole S29GL256P array (32 MiB)"), std::string::npos) << R.Out;
  const Bytes Array = readBytes(file("array.bin"));
  // Must hold before the comparisons below, which step back from the array's end by the window's
  // size and would leave a shorter buffer.
  ASSERT_EQ(Array.size(), 32u << 20);
  EXPECT_TRUE(std::equal(Window.begin(), Window.end(), Array.end() - Window.size())) << "the window on top";
  // Everything below the window must read as erased: with a 6 MiB window in a 32 MiB array, that
  // is 26 MiB of 0xFF.
  EXPECT_EQ(std::count(Array.begin(), Array.end() - Window.size(), 0xFF),
            std::ptrdiff_t(Array.size() - Window.size()));

  // The saved array loads back as the part's whole array; a small part takes a file of its size.
  R = run("boot --chip S29GL256P --image " + path("array.bin") + " --var BootFlow=2 --no-save --save " +
          path("again.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("(whole S29GL256P array)"), std::string::npos) << R.Out;
  EXPECT_EQ(readBytes(file("again.bin")), Array);
  // The top 2 MiB of the window, exactly one M29W160ET array, so the file is loaded whole and must
  // come back unchanged.
  writeBytes(file("small.bin"), Bytes(Window.end() - (2 << 20), Window.end()));
  R = run("boot --chip M29W160ET --image " + path("small.bin") + " --var BootFlow=2 --no-save --save " +
          path("small-after.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(readBytes(file("small-after.bin")), readBytes(file("small.bin")));
}

TEST_F(ParallelBootCommand, BoardSettingsReachTheBoard) {
  struct Case {
    std::string Args;
    // Only the keys listed here are compared, so a row names just the settings it is about.
    json Expected;
  } Cases[] = {
      {"--chip S29GL256P --byte-mode", {{"byte_mode", true}, {"power_up_locked", false}, {"fault", "none"}}},
      {"--chip P30-128B --locked", {{"byte_mode", false}, {"power_up_locked", true}, {"fault", "none"}}},
      {"--chip MX29LV640T --part-stays-busy",
       {{"byte_mode", false}, {"power_up_locked", false}, {"fault", "stays busy"}}},
      {"--chip P30-256T --ready-bits 5", {{"ready_bits", 5}, {"fault", "none"}}},
      {"--chip P30-64T --part-fails",
       {{"byte_mode", false}, {"power_up_locked", false}, {"fault", "erase and program fail"}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args);
    Outcome R = run("boot " + C.Args + " --var BootFlow=2 --no-save --json");
    // A failed run may print no JSON, and parsing that would throw; the assertion ends the test
    // first.
    ASSERT_EQ(R.Status, 0) << R.Err;
    json Parallel = json::parse(R.Out)["board"]["parallel"];
    // Indexing a missing key yields null, so a setting absent from the report fails the comparison
    // instead of crashing.
    for (const auto &[Key, Value] : C.Expected.items()) EXPECT_EQ(Parallel[Key], Value) << Key;
    EXPECT_TRUE(json::parse(R.Out)["board"]["spi"].is_null());
  }
}

TEST_F(ParallelBootCommand, RefusesSettingsThePartOrBoardDoesNotHave) {
  writeBytes(file("short.bin"), Bytes(0x300000, 0xFF));
  struct Case {
    std::string Args;
    // 2 for options that contradict the part or each other, 1 for an image file whose size does
    // not fit the part.
    int Status;
    const char *Why;
  } Cases[] = {
      {"boot --chip M29W160EB --byte-mode", 2, "has no byte strap"},
      {"boot --chip SST39VF3201 --locked", 2, "has no power-up lock"},
      {"boot --byte-mode", 2, "choose a parallel part"},
      {"boot --chip P30-64T --wp", 2, "is a parallel part"},
      {"boot --chip P30-64T --flash none", 2, "plain window"},
      {"boot --chip P30-64T --part-fails --part-stays-busy", 2, "exclude each other"},
      {"boot --chip S29GL256P --ready-bits 1", 2, "has no status register"},
      {"boot --chip P30-64T --ready-bits 8", 2, "from 0 to 7"},
      {"boot --chip S29GL256P --image " + path("short.bin"), 1, "6 MiB (6291456 bytes), a S29GL256P array 32 MiB"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args);
    // Asking for a save in each case gives the last check its meaning: a refusal must come before
    // any file is written. The cases share one name, so a file left by one would fail the later
    // ones too.
    Outcome R = run(C.Args + " --no-save --save " + path("saved.bin"));
    EXPECT_EQ(R.Status, C.Status);
    // Counting newlines holds the refusal to a single, terminated line.
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    EXPECT_NE(R.Err.find(C.Why), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(file("saved.bin")));
  }
}

}  // namespace
