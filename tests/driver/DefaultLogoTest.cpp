// The default logos: which rows each instance serves, in which order, with which outputs,
// and how the CMOS byte, the switch file and a refused image change the table.
#include "Scenario.h"

namespace {

using namespace scenario;

sim::BootReport BootWith(const Flash &F, std::optional<uint8_t> Cmos = {}) {
  sim::BoardConfig C = Config(F.Build());
  if (Cmos) C.Cmos[0x54] = *Cmos;  // the byte index 0xD4 selects
  sim::Board Board(C);
  return Board.Boot();
}

TEST(DefaultLogo, CmosByteChoosesBetweenRowsTwoAndThree) {
  struct Case {
    std::optional<uint8_t> Cmos;
    std::vector<std::string> Served;
    std::vector<uint32_t> InstancesAfter;
  } Cases[] = {
      {std::nullopt, {"row1", "row3"}, {2, 4, 6}},
      {0x00, {"row1", "row3"}, {2, 4, 6}},
      {0x83, {"row1", "row3"}, {2, 4, 6}},
      {0x03, {"row1", "row2"}, {2, 3, 6}},
  };
  for (const Case &K : Cases) {
    sim::BootReport Report = BootWith(Flash::Default(), K.Cmos);
    ASSERT_TRUE(Clean(Report));
    const sim::BadgingReport &Primary = Instance(Report, "PrimaryBadging");
    EXPECT_EQ(Served(Primary), K.Served);
    std::vector<uint32_t> After;
    for (const sim::GetImageCall &Call : Primary.Calls) After.push_back(Call.InstanceOut);
    EXPECT_EQ(After, K.InstancesAfter);
    EXPECT_EQ(Primary.Calls.back().Status, EFI_NOT_FOUND);
  }
}

TEST(DefaultLogo, EachRowHandsOverItsFormatPlacementAndFileName) {
  sim::BootReport Report = BootWith(Flash::Default());
  ASSERT_TRUE(Clean(Report));
  const sim::BadgingReport &Primary = Instance(Report, "PrimaryBadging");
  ASSERT_EQ(Primary.Calls.size(), 3u);
  const sim::GetImageCall &Row1 = Primary.Calls[0];
  EXPECT_EQ(Row1.Format, 3u);  // GIF
  EXPECT_EQ(Row1.Attribute, 8u);
  EXPECT_TRUE(SameName(Row1.FileName, image::guids::DefaultLogoFile));
  const sim::GetImageCall &Row3 = Primary.Calls[1];
  EXPECT_EQ(Row3.Format, 0u);
  EXPECT_EQ(Row3.Attribute, 34u) << "an unpublished placement reaches the consumer unchanged";
  EXPECT_TRUE(SameName(Row3.FileName, image::guids::LogoRow3File));
}

// Every GetImage call writes port 0x70 and reads 0x71 first, also when the instance number
// is already past the table; each row that was read gets its handle array freed.
TEST(DefaultLogo, CmosIsReadOnEveryCallAndHandleArraysAreFreed) {
  sim::BootReport Report = BootWith(Flash::Default());
  ASSERT_TRUE(Clean(Report));  // the pool audit finds every handle array freed
  size_t Calls = Report.Instances[0].Calls.size();
  EXPECT_EQ(Accesses(Report, sim::AccessKind::IoWrite, 0x70), Calls);
  EXPECT_EQ(Accesses(Report, sim::AccessKind::IoRead, 0x71), Calls);
  for (const sim::TraceEntry &E : Report.Trace) {
    if (E.kind == sim::AccessKind::IoWrite && E.address == 0x70) {
      EXPECT_EQ(E.width, 1u);
      EXPECT_EQ(E.value, 0xD4u);
    }
  }
}

TEST(DefaultLogo, ARefusedImageSwitchesRowOneOffForGood) {
  // Row 1 refused: the same call goes on to row 3 with row 3's outputs.
  Flash F = Flash::Default();
  Flash::File(F.RomHole, image::guids::DefaultLogoFile) =
      image::rawSectionFile(image::guids::DefaultLogoFile, RefusedPayload("bad1"));
  sim::BootReport Report = BootWith(F);
  ASSERT_TRUE(Clean(Report));  // the refused image was freed
  const sim::BadgingReport &Primary = Instance(Report, "PrimaryBadging");
  ASSERT_GE(Primary.Calls.size(), 1u);
  EXPECT_EQ(Served(Primary), (std::vector<std::string>{"row3"}));
  EXPECT_EQ(Primary.Calls[0].InstanceOut, 4u);
  EXPECT_EQ(Primary.Calls[0].Attribute, 34u);
  EXPECT_TRUE(SameName(Primary.Calls[0].FileName, image::guids::LogoRow3File));
  EXPECT_EQ(Report.LogoTableEnabled[1], 0u);
}

TEST(DefaultLogo, ARefusedRowThreeImageSwitchesOffRowOneNotRowThree) {
  Flash F = Flash::Default();
  Flash::File(F.Alt, image::guids::LogoRow3File) =
      image::rawSectionFile(image::guids::LogoRow3File, RefusedPayload("bad3"));
  sim::BootReport Report = BootWith(F);
  ASSERT_TRUE(Clean(Report));
  // Row 1 was served before row 3 was refused; row 1 is off afterwards, row 3 stays on.
  EXPECT_EQ(Served(Instance(Report, "PrimaryBadging")), (std::vector<std::string>{"row1"}));
  EXPECT_EQ(Report.LogoTableEnabled, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0}));
}

TEST(DefaultLogo, ImagesTooShortForTheSignatureAreServed) {
  Flash F = Flash::Default();
  Flash::File(F.RomHole, image::guids::DefaultLogoFile) =
      image::rawSectionFile(image::guids::DefaultLogoFile, Payload("tiny", 31));
  sim::BootReport Report = BootWith(F);
  ASSERT_TRUE(Clean(Report));
  EXPECT_EQ(Served(Instance(Report, "PrimaryBadging")), (std::vector<std::string>{"tiny", "row3"}));
}

TEST(DefaultLogo, ARowNoVolumeDeliversIsSkipped) {
  Flash F = Flash::Default();
  F.Alt.Files.erase(F.Alt.Files.begin() + 3);  // row 3's file
  sim::BootReport Report = BootWith(F);
  ASSERT_TRUE(Clean(Report));
  const sim::BadgingReport &Primary = Instance(Report, "PrimaryBadging");
  EXPECT_EQ(Served(Primary), (std::vector<std::string>{"row1"}));
  EXPECT_EQ(Primary.Calls.back().InstanceOut, 6u);
}

TEST(AltBadging, SwitchBitServesRowsTwoAndFourAndSwitchesTheTableForBothInstances) {
  Flash F = Flash::Default();
  F.SetSwitch(true);
  sim::Board Board(Config(F.Build()));
  std::vector<std::string> PrimaryAfterAlt;
  sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &Fw) {
    auto *Alt = Image.Get<EFI_OEM_BADGING_PROTOCOL>("AltBadging");
    auto *Primary = Image.Get<EFI_OEM_BADGING_PROTOCOL>("PrimaryBadging");
    // One pass of the alternate instance, then the primary's default path.
    for (EFI_OEM_BADGING_PROTOCOL *Badging : {Alt, Primary}) {
      UINT32 Number = 0;
      for (;;) {
        UINT8 *Data = nullptr;
        UINTN Size = 0, X = 0, Y = 0;
        UINT32 Format = 0, Attribute = 0;
        EFI_GUID Name;
        if (EFI_ERROR(Badging->GetImage(Badging, &Number, &Format, &Data, &Size, &Attribute, &X, &Y, &Name))) break;
        if (Badging == Primary) PrimaryAfterAlt.emplace_back(reinterpret_cast<char *>(Data));
        Fw.consumerFreePool(Data);
      }
    }
  });
  ASSERT_TRUE(Clean(Report));
  EXPECT_EQ(PrimaryAfterAlt, (std::vector<std::string>{"row2", "row4"}));
  const sim::BadgingReport &Alt = Instance(Report, "AltBadging");
  EXPECT_EQ(Served(Alt), (std::vector<std::string>{"row2", "row4"}));
  ASSERT_EQ(Alt.Calls.size(), 3u);
  EXPECT_EQ(Alt.Calls[1].Attribute, 4u);
  EXPECT_EQ(Alt.Calls[2].Status, EFI_NOT_FOUND);
  EXPECT_EQ(Alt.Calls[2].InstanceOut, 6u);
  // Row 4 is on, so the CMOS byte is no longer read once the table switched.
  EXPECT_EQ(Report.LogoTableEnabled, (std::vector<uint8_t>{0, 0, 1, 0, 1, 0}));
}

TEST(AltBadging, NoSwitchNoImageAndTheTableStaysAsItWas) {
  struct Case {
    const char *What;
    std::function<void(Flash &)> Change;
  } Cases[] = {
      {"switch bit clear", [](Flash &) {}},
      {"no switch file", [](Flash &F) { F.Alt.Files.erase(F.Alt.Files.begin()); }},
      {"no _FVH signature, the switch file still there",
       [](Flash &F) {
         F.SetSwitch(true);
         F.Alt.Header.Signature = 0x4856465E;
       }},
      {"no volume at all", [](Flash &F) { F.PlaceAlt = false; }},
  };
  for (const Case &K : Cases) {
    Flash F = Flash::Default();
    K.Change(F);
    sim::BootReport Report = BootWith(F);
    ASSERT_TRUE(Clean(Report)) << K.What;
    const sim::BadgingReport &Alt = Instance(Report, "AltBadging");
    ASSERT_EQ(Alt.Calls.size(), 1u) << K.What;
    EXPECT_EQ(Alt.Calls[0].Status, EFI_NOT_FOUND) << K.What;
    EXPECT_EQ(Alt.Calls[0].InstanceOut, 0u) << K.What;
    EXPECT_EQ(Report.LogoTableEnabled, (std::vector<uint8_t>{0, 1, 0, 1, 0, 0})) << K.What;
  }
}

}  // namespace
