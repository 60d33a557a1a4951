// `bootlogo boot` on the SPI board, run as a person runs it: the part catalogue, the choice of
// part, window and whole-device images, the device saved after the boots, and the report's
// account of the part, its capability registers and the SPI cycles of each GetImage call.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "CommandRun.h"
#include "flash/ParallelCatalogue.h"
#include "flash/SpiCatalogue.h"
#include "image/Bmp.h"
#include "image/FlashImage.h"
#include "image/Picture.h"
#include "image/RomHole.h"
#include "image/SpiDevice.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace commandtest;
using nlohmann::json;

// Write and erase cycles of a per-call or per-boot account.
size_t writesAndErases(const json &Spi) {
  size_t N = 0;
  for (const char *Key : {"write", "erase_4k", "erase_64k", "write_status"})
    N += Spi["by_type"].value(Key, size_t{0});
  return N;
}

class SpiBootCommand : public commandtest::CommandTest {
 protected:
  SpiBootCommand() : CommandTest("spi") {}

  // A window image whose record was written for one logo and whose ROM hole then got another:
  // the next boot must rewrite the record's block.
  fs::path replacedLogo() const {
    writeBytes(file("one.bmp"), image::encodeBmp(image::makeMark(320, 200, "ONE")));
    writeBytes(file("two.bmp"), image::encodeBmp(image::makeMark(320, 200, "TWO")));
    EXPECT_EQ(run("pack " + path("one.bmp") + " --record romhole -o " + path("one.bin")).Status, 0);
    EXPECT_EQ(run("pack " + path("two.bmp") + " --image " + path("one.bin") + " -o " + path("two.bin")).Status, 0);
    return file("two.bin");
  }
};

TEST_F(SpiBootCommand, ChipListPrintsEveryCatalogueRow) {
  Outcome R = run("boot --chip list");
  ASSERT_EQ(R.Status, 0) << R.Err;
  std::string Expected;
  for (const sim::SpiPartRow &Row : sim::spiCatalogue()) Expected += sim::describeSpiPart(Row) + "\n";
  for (const sim::ParallelPartRow &Row : sim::parallelCatalogue())
    Expected += sim::describeParallelPart(Row) + "\n";
  EXPECT_EQ(R.Out, Expected);
  EXPECT_NE(R.Out.find("W25Q64  EF 40 17  8 MiB  erase 0x20 4 KiB"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("M25P64  20 20 17  8 MiB  erase 0xD8 64 KiB  page program 256"), std::string::npos);
}

// Each refusal is one line on stderr and a non-zero exit, and nothing is saved.
TEST_F(SpiBootCommand, RefusesAnUnknownPartAMismatchedDeviceAndSpiSettingsOnThePlainWindow) {
  ASSERT_EQ(run("boot --chip M25PE80 --no-save --save " + path("small.bin")).Status, 0);
  ASSERT_EQ(readBytes(file("small.bin")).size(), 1u << 20);
  struct Case {
    std::string Args;
    int Status;
    const char *Why;
  } Cases[] = {
      {"boot --chip W25Q99", 2, "no part 'W25Q99' in the catalogue"},
      {"boot --image " + path("small.bin"), 1, "the W25Q64 holds 8 MiB"},
      {"boot --chip m25p64 --image " + path("small.bin"), 1, "whole-device image of 1 MiB"},
      {"boot --flash ideal --wp", 2, "plain window"},
      {"boot --flash none --chip M25P64", 2, "plain window"},
      {"boot --image " + path("small.bin") + " --chip M25PE80 --no-descriptor", 2, "window image"},
      {"boot --capability 0xEF4017", 2, "ID=VALUE"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args);
    Outcome R = run(C.Args + " --no-save --save " + path("saved.bin"));
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(lines(R.Err), 1u) << R.Err;
    EXPECT_NE(R.Err.find(C.Why), std::string::npos) << R.Err;
    EXPECT_FALSE(fs::exists(file("saved.bin")));
  }
  // The part of that size boots its own device.
  Outcome R = run("boot --chip M25PE80 --image " + path("small.bin") + " --no-save");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("(whole M25PE80 device)"), std::string::npos) << R.Out;
}

// A window file becomes the BIOS region at the top of the default device, behind a descriptor;
// that saved device, loaded back as a whole-device image, boots as the same board.
TEST_F(SpiBootCommand, WindowImageAndWholeDeviceImage) {
  const Bytes Window = image::buildDefaultFlashImage();
  Bytes Larger(0x800000, 0xA5);  // an 8 MiB window file: its top 6 MiB are the window
  std::copy(Window.begin(), Window.end(), Larger.end() - static_cast<ptrdiff_t>(Window.size()));
  writeBytes(file("larger.bin"), Larger);
  // BootFlow 2 keeps the driver off the record, so the devices stay as loaded.
  Outcome R = run("boot --image " + path("larger.bin") + " --var BootFlow=2 --no-save --save " + path("dev.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  const Bytes Device = readBytes(file("dev.bin"));
  ASSERT_EQ(Device.size(), 8u << 20);
  EXPECT_TRUE(std::equal(Window.begin(), Window.end(), Device.end() - Window.size())) << "the window on top";
  std::optional<image::SpiDescriptor> Descriptor = image::parseSpiDescriptor(Device);
  ASSERT_TRUE(Descriptor.has_value());
  EXPECT_EQ(image::biosRegionOf(Device), (image::SpiRegion{0x200000, 0x7FFFFF}));
  // The 2 MiB below the file's window (0xA5) are not taken: the device is the built-in one.
  EXPECT_EQ(Device, image::buildDefaultSpiDevice());

  const std::string Text = run("boot --image " + path("dev.bin") + " --var BootFlow=2 --no-save").Out;
  EXPECT_NE(Text.find("board: " + file("dev.bin").string() + " (whole W25Q64 device)"), std::string::npos) << Text;
  EXPECT_NE(Text.find("SPI W25Q64 (8 MiB) behind the PCH controller, descriptor, BIOS region 0x200000-0x7FFFFF"),
            std::string::npos)
      << Text;

  // Without a descriptor the whole part is the BIOS region.
  R = run("boot --no-descriptor --var BootFlow=2 --no-save --save " + path("bare.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  const Bytes Bare = readBytes(file("bare.bin"));
  EXPECT_FALSE(image::parseSpiDescriptor(Bare).has_value());
  EXPECT_NE(R.Out.find("no descriptor, BIOS region (whole part) 0x000000-0x7FFFFF"), std::string::npos) << R.Out;
  EXPECT_TRUE(std::equal(Window.begin(), Window.end(), Bare.end() - Window.size()));
}

// Boot 1 on a new ROM-hole logo rewrites the record's block through the controller; the saved
// device differs from the loaded one in the record's bytes only. Boot 2 on the saved device
// finds no change and sends the part no write or erase.
TEST_F(SpiBootCommand, SaveRoundTripChangesOnlyTheRecord) {
  const fs::path Window = replacedLogo();
  ASSERT_EQ(
      run("boot --image '" + Window.string() + "' --var BootFlow=2 --no-save --save " + path("loaded.bin")).Status,
      0);
  const Bytes Loaded = readBytes(file("loaded.bin"));
  ASSERT_EQ(Loaded.size(), 8u << 20);

  Outcome R = run("boot --image " + path("loaded.bin") + " --json --no-save --save " + path("after.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  json Boot = json::parse(R.Out);
  const json &First = Boot["instances"][0]["calls"][0];
  EXPECT_EQ(First["path"], "only the ROM-hole logo changed: LogoRecord rewrite, ROM-hole logo");
  EXPECT_EQ(First["spi"]["by_type"].value("erase_4k", 0), 1) << First["spi"].dump();
  EXPECT_GE(First["spi"]["by_type"].value("write", 0), 1) << First["spi"].dump();
  EXPECT_EQ(First["spi"]["errors"], 0);
  // An erase of 4 KiB takes the part 45 ms: the call cannot have been quicker.
  EXPECT_GT(First["spi"]["cycle_time_ns"].get<uint64_t>(), 45000000u);
  EXPECT_GE(First["virtual_time_ns"].get<uint64_t>(), First["spi"]["cycle_time_ns"].get<uint64_t>());

  const Bytes After = readBytes(file("after.bin"));
  ASSERT_EQ(After.size(), Loaded.size());
  const image::RomHoleView View = image::readRomHole(image::windowViewOf(Loaded));
  const size_t Record = View.RecordAddress - image::FlashLayout::WindowBase + (Loaded.size() - 0x600000);
  std::vector<size_t> Changed;
  for (size_t I = 0; I < Loaded.size(); ++I) {
    if (Loaded[I] != After[I]) Changed.push_back(I);
  }
  ASSERT_FALSE(Changed.empty());
  EXPECT_GE(Changed.front(), Record);
  EXPECT_LT(Changed.back(), Record + 3) << "only DefaultLogoTag, RomHoleSum, UseDefault";

  R = run("boot --image " + path("after.bin") + " --json --no-save --save " + path("again.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  Boot = json::parse(R.Out);
  EXPECT_EQ(Boot["instances"][0]["calls"][0]["path"], "no change, UseDefault 0: ROM-hole logo");
  EXPECT_EQ(writesAndErases(Boot["spi"]), 0u) << Boot["spi"].dump();
  EXPECT_EQ(readBytes(file("again.bin")), After);
}

// The slowest rewrite the catalogue holds, a 256 KiB sector saved, erased and put back, fits the
// command's watchdog; the board's own default (meant for tests) stops it in the middle of the
// erase, which the report says.
TEST_F(SpiBootCommand, ARewriteOfA256KiBSectorFitsTheCommandsWatchdog) {
  const fs::path Window = replacedLogo();
  Outcome R =
      run("boot --image '" + Window.string() + "' --chip M25P128 --json --no-save --save " + path("after.bin"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  json Boot = json::parse(R.Out);
  EXPECT_TRUE(Boot["faults"].empty()) << Boot["faults"].dump();
  EXPECT_EQ(Boot["instances"][0]["calls"][0]["path"],
            "only the ROM-hole logo changed: LogoRecord rewrite, ROM-hole logo");
  EXPECT_EQ(Boot["instances"][0]["calls"][0]["spi"]["by_type"].value("erase_64k", 0), 1);

  R = run("boot --image '" + Window.string() + "' --chip M25P128 --watchdog 4000000 --json --no-save");
  Boot = json::parse(R.Out);
  ASSERT_FALSE(Boot["faults"].empty());
  EXPECT_NE(Boot["faults"][0].get<std::string>().find("watchdog"), std::string::npos) << Boot["faults"].dump();

  R = run("boot --watchdog 0");
  EXPECT_EQ(R.Status, 2);
  EXPECT_EQ(lines(R.Err), 1u);
}

// With the protected-update route the report says, per call, whether the rewrite went to the SMM
// flash service (its calls, offsets and statuses) or to the routed part (the driver's own write
// and erase cycles), and the service's Execute cycles are not counted as the driver's.
TEST_F(SpiBootCommand, ProtectedUpdateReportsTheRouteOfEachRewrite) {
  const fs::path Window = replacedLogo();
  struct Case {
    const char *Option;
    bool ThroughService;
  } Cases[] = {{"service", true}, {"no-service", false}, {"ended", false}};
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Option);
    Outcome R = run("boot --image '" + Window.string() + "' --protected-update " + K.Option + " --json --no-save");
    ASSERT_EQ(R.Status, 0) << R.Err;
    json Boot = json::parse(R.Out);
    EXPECT_TRUE(Boot["faults"].empty()) << Boot["faults"].dump();
    EXPECT_EQ(Boot["protected_update"]["route_selected"], true);
    EXPECT_EQ(Boot["protected_update"]["service_located"], K.ThroughService);
    const json &Route = Boot["instances"][0]["calls"][0]["route"];
    if (K.ThroughService) {
      ASSERT_EQ(Route["service_calls"].size(), 4u) << Route.dump();
      EXPECT_EQ(Route["service_calls"][0]["call"].get<std::string>().rfind("Erase @", 0), 0u) << Route.dump();
      EXPECT_EQ(Route["service_calls"][1]["status"], "EFI_SUCCESS");
      EXPECT_EQ(Route["routed_writes_and_erases"], 0) << "the driver itself started no write or erase";
    } else {
      EXPECT_TRUE(Route["service_calls"].empty()) << Route.dump();
      EXPECT_GE(Route["routed_writes_and_erases"].get<size_t>(), 2u) << Route.dump();
    }
  }
  Outcome Bad = run("boot --protected-update sometimes");
  EXPECT_EQ(Bad.Status, 2);
  EXPECT_EQ(lines(Bad.Err), 1u);
}

// The report names the part the driver identified, the capability value it programmed and each
// call's cycles; the boot's account adds up the calls', and --spi-cycles lists them.
TEST_F(SpiBootCommand, ReportNamesThePartTheCapabilityValueAndEachCallsCycles) {
  Outcome R = run("boot --json --spi-cycles --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  json Boot = json::parse(R.Out);
  EXPECT_EQ(Boot["board"]["spi"]["chip"], "W25Q64");
  EXPECT_EQ(Boot["board"]["spi"]["device_size"], 8u << 20);
  const json &Spi = Boot["spi"];
  ASSERT_TRUE(Spi["part"].is_object()) << Spi.dump();
  EXPECT_FALSE(Spi["part"]["name"].get<std::string>().empty());
  EXPECT_EQ(Spi["part"]["jedec_id"], "EF 40 17");
  EXPECT_EQ(Spi["part"]["size"], 8u << 20);
  // The W25Q64's 4 KiB erase opcode in bits 8-15, 64-byte write granularity in bit 2.
  const uint32_t Vscc0 = std::stoul(Spi["vscc0"].get<std::string>(), nullptr, 16);
  EXPECT_EQ((Vscc0 >> 8) & 0xFF, 0x20u) << Spi["vscc0"];
  EXPECT_NE(Vscc0 & 0x4, 0u) << Spi["vscc0"];

  size_t InCalls = 0;
  for (const json &Instance : Boot["instances"]) {
    for (const json &Call : Instance["calls"]) {
      const json &C = Call["spi"];
      size_t ByType = 0;
      for (const auto &[Type, Count] : C["by_type"].items()) ByType += Count.get<size_t>();
      EXPECT_EQ(ByType, C["cycles"].get<size_t>());
      EXPECT_EQ(C["list"].size(), C["cycles"].get<size_t>());
      InCalls += C["cycles"].get<size_t>();
    }
  }
  EXPECT_GT(InCalls, 0u);
  EXPECT_LE(InCalls, Spi["cycles"].get<size_t>());
  EXPECT_EQ(Spi["list"].size(), Spi["cycles"].get<size_t>());
  // The record in erased flash is programmed in place: a write, no erase.
  const json &First = Boot["instances"][0]["calls"][0]["spi"];
  EXPECT_EQ(First["by_type"].value("erase_4k", 0), 0);
  EXPECT_EQ(First["by_type"].value("write", 0), 1);
  EXPECT_EQ(First["by_type"].value("read_jedec_id", 0) > 0, true) << "the part identified on demand";

  R = run("boot --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("spi: part identified: " + Spi["part"]["name"].get<std::string>() +
                       ", JEDEC id EF 40 17, 8 MiB; VSCC0 " + Spi["vscc0"].get<std::string>()),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("          spi: "), std::string::npos) << "a summary line under the call";
  EXPECT_EQ(R.Out.find("erase 4 KiB @"), std::string::npos) << "the cycle list only on request";

  // The plain window has no SPI part: the write window opens and nothing is written.
  R = run("boot --flash none --json --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  Boot = json::parse(R.Out);
  EXPECT_TRUE(Boot["spi"].is_null());
  EXPECT_TRUE(Boot["board"]["spi"].is_null());
  R = run("boot --flash none --no-save");
  EXPECT_NE(R.Out.find("flash: write window opened, nothing written (no flash part identified)"), std::string::npos)
      << R.Out;
}

// A descriptor whose capability table gives the part a wrong erase opcode: the driver takes the
// table's value, the part ignores the erase, the record stays as it was and 0x1111 is signalled.
TEST_F(SpiBootCommand, CapabilityTableWithAWrongEraseOpcode) {
  const fs::path Window = replacedLogo();
  Outcome R = run("boot --image '" + Window.string() + "' --capability 0x1740EF=0x0000D125 --json --no-save");
  ASSERT_EQ(R.Status, 0) << R.Err;
  json Boot = json::parse(R.Out);
  const uint32_t Vscc0 = std::stoul(Boot["spi"]["vscc0"].get<std::string>(), nullptr, 16);
  EXPECT_EQ((Vscc0 >> 8) & 0xFF, 0xD1u) << Boot["spi"]["vscc0"];
  const json &First = Boot["instances"][0]["calls"][0];
  EXPECT_GT(First["erase_failure_signals"].get<int>(), 0);
  EXPECT_GT(First["spi"]["ignored_commands"].get<int>(), 0) << First["spi"].dump();
}

// Each board setting reaches the board: the report lists it, and the ones that stop a write
// leave the record where it was.
TEST_F(SpiBootCommand, BoardSettingsReachTheBoard) {
  const struct {
    const char *Option;
    const char *Setting;
    bool Writes;  // whether the record in erased flash still reaches the part
  } Cases[] = {
      {"--sfdp-late", "SFDP one byte late", true},
      {"--sfdp-table 0x80", "SFDP table at 0x80", true},
      {"--wp", "WP# asserted, part locked", false},
      {"--controller-never-done", "controller never finishes a cycle", false},
      {"--part-stays-busy", "part stays busy", false},
      {"--top-swap 1", "top swap 0x1", true},
  };
  ASSERT_EQ(run("boot --var BootFlow=2 --no-save --save " + path("loaded.bin")).Status, 0);
  const Bytes Loaded = readBytes(file("loaded.bin"));
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Option);
    Outcome R = run(std::string("boot ") + C.Option + " --json --no-save --save " + path("after.bin"));
    json Boot = json::parse(R.Out);
    EXPECT_EQ(Boot["board"]["spi"]["settings"], json::array({C.Setting}));
    EXPECT_EQ(readBytes(file("after.bin")) != Loaded, C.Writes);
  }
}

}  // namespace
