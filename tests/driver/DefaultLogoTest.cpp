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

// A consumer that passes its own buffer gets only whole sections: a section that does not
// fit is not delivered by that volume, the next volume is asked with the consumer's own size,
// and a row no volume delivers whole is skipped.
TEST(DefaultLogo, AConsumerBufferTakesOnlyWholeSections) {
  struct Case {
    const char *What;
    size_t Buffer;
    std::function<void(Flash &)> Change;
    std::vector<std::string> Served;
    std::vector<size_t> Sizes;
    uint32_t FirstInstanceOut;
  } Cases[] = {
      {"64 bytes: both 64-byte sections fit", 64, [](Flash &) {}, {"row1", "row3"}, {64, 64}, 2},
      {"16 bytes: neither fits, both rows skipped", 16, [](Flash &) {}, {}, {}, 6},
      {"32 bytes: row 1 skipped, the same call serves row 3's 20 bytes",
       32,
       [](Flash &F) {
         Flash::File(F.Alt, image::guids::LogoRow3File) =
             image::rawSectionFile(image::guids::LogoRow3File, Payload("row3", 20));
       },
       {"row3"},
       {20},
       4},
      {"16 bytes: row 1 too large in the first volume, whole in the second",
       16,
       [](Flash &F) {
         F.Alt.Files.push_back(image::rawSectionFile(image::guids::DefaultLogoFile, Payload("alt1", 16)));
       },
       {"alt1"},
       {16},
       2},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    Flash F = Flash::Default();
    K.Change(F);
    sim::BoardConfig C = Config(F.Build());
    C.ConsumerBuffer = K.Buffer;
    sim::Board Board(C);
    sim::BootReport Report = Board.Boot();
    // Clean: nothing written past the consumer's buffer, no size larger than it, nothing freed.
    ASSERT_TRUE(Clean(Report));
    const sim::BadgingReport &Primary = Instance(Report, "PrimaryBadging");
    EXPECT_EQ(Served(Primary), K.Served);
    std::vector<size_t> Sizes;
    for (const sim::GetImageCall &Call : Primary.Calls) {
      if (!EFI_ERROR(Call.Status)) Sizes.push_back(Call.Image.size());
    }
    EXPECT_EQ(Sizes, K.Sizes);
    ASSERT_FALSE(Primary.Calls.empty());
    EXPECT_EQ(Primary.Calls[0].InstanceOut, K.FirstInstanceOut);
    EXPECT_EQ(Primary.Calls.back().Status, EFI_NOT_FOUND);
    EXPECT_EQ(Primary.Calls.back().InstanceOut, 6u);
    // Every section came into the consumer's buffer: the firmware allocated none.
    for (const sim::Firmware::ServiceCall &Call : Report.ServiceCalls) {
      if (Call.service == "Fv.ReadSection" && Call.status == EFI_SUCCESS) {
        EXPECT_NE(Call.detail.find("into the caller's buffer"), std::string::npos) << Call.detail;
      }
    }
  }
}

// A refused image that came in the consumer's buffer stays the consumer's: the driver does
// not free it, and the next row comes in a buffer the firmware allocates.
TEST(DefaultLogo, ARefusedImageInTheConsumersBufferIsNotFreed) {
  Flash F = Flash::Default();
  Flash::File(F.RomHole, image::guids::DefaultLogoFile) =
      image::rawSectionFile(image::guids::DefaultLogoFile, RefusedPayload("bad1"));
  sim::BoardConfig C = Config(F.Build());
  C.ConsumerBuffer = 64;
  sim::Board Board(C);
  sim::BootReport Report = Board.Boot();
  ASSERT_TRUE(Clean(Report));  // no free of the consumer's buffer, the row 3 buffer freed by the consumer
  const sim::BadgingReport &Primary = Instance(Report, "PrimaryBadging");
  EXPECT_EQ(Served(Primary), (std::vector<std::string>{"row3"}));
  EXPECT_EQ(Primary.Calls[0].InstanceOut, 4u);
  EXPECT_EQ(Report.LogoTableEnabled[1], 0u);
  // Row 1 came into the consumer's buffer, row 3 into a new one of the firmware's.
  std::vector<std::string> Reads;
  for (size_t I = Primary.Calls[0].FirstServiceCall; I < Primary.Calls[0].EndServiceCall; ++I) {
    const sim::Firmware::ServiceCall &Call = Report.ServiceCalls[I];
    if (Call.service == "Fv.ReadSection" && Call.status == EFI_SUCCESS) Reads.push_back(Call.detail);
  }
  ASSERT_EQ(Reads.size(), 2u);
  EXPECT_NE(Reads[0].find("into the caller's buffer"), std::string::npos) << Reads[0];
  EXPECT_NE(Reads[1].find("in a new pool buffer"), std::string::npos) << Reads[1];
}

// The choice between rows 2 and 3 is made on every call, before the instance number is
// looked at: a call past the table still reads CMOS and switches the rows.
TEST(DefaultLogo, ACallPastTheTableStillMakesTheCmosChoice) {
  using GetImageFn = EFI_STATUS(EFIAPI *)(EFI_OEM_BADGING_PROTOCOL *, UINT32 *, UINT32 *, UINT8 **, UINTN *,
                                          UINT32 *, UINTN *, UINTN *, EFI_GUID *);
  sim::BoardConfig C = Config(Flash::Default().Build());
  C.Cmos[0x54] = 0x03;
  sim::Board Board(C);
  std::vector<EFI_STATUS> Statuses;
  std::vector<UINT32> Instances;
  std::vector<uint8_t> Enabled;
  sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
    auto GetDefaultLogo = reinterpret_cast<GetImageFn>(Image.Symbol("GetDefaultLogo"));
    const uint8_t *Table = Image.Get<uint8_t>("LogoTable");
    ASSERT_TRUE(GetDefaultLogo != nullptr && Table != nullptr);
    for (UINT32 Start : {6u, 200u}) {
      UINT32 Number = Start, Format = 0, Attribute = 0;
      UINT8 *Data = nullptr;
      UINTN Size = 0, X = 0, Y = 0;
      EFI_GUID Name{};
      Statuses.push_back(GetDefaultLogo(nullptr, &Number, &Format, &Data, &Size, &Attribute, &X, &Y, &Name));
      Instances.push_back(Number);
    }
    for (size_t Row = 0; Row < 6; ++Row) Enabled.push_back(Table[Row * 41 + 40]);
  });
  ASSERT_TRUE(Clean(Report));
  EXPECT_EQ(Statuses, (std::vector<EFI_STATUS>{EFI_NOT_FOUND, EFI_NOT_FOUND}));
  EXPECT_EQ(Instances, (std::vector<UINT32>{6, 200}));
  EXPECT_EQ(Enabled, (std::vector<uint8_t>{0, 1, 1, 0, 0, 0})) << "CMOS 3: row 2 on, row 3 off";
  // Both calls read the byte; the logo code's calls come after.
  ASSERT_FALSE(Report.Instances.empty());
  size_t Before = Report.Instances[0].Calls.empty() ? Report.Trace.size() : Report.Instances[0].Calls[0].FirstTrace;
  size_t CmosReads = 0;
  for (size_t I = 0; I < Before; ++I) {
    const sim::TraceEntry &E = Report.Trace[I];
    CmosReads += E.kind == sim::AccessKind::IoRead && E.address == 0x71;
  }
  EXPECT_EQ(CmosReads, 2u);
}

// The volume lookups failing: a failing HandleProtocol leaves the row at once (later volumes
// are not asked), a failing LocateHandleBuffer skips only its own row; either way the walk
// goes on with the next row and every handle array is released.
TEST(DefaultLogo, FailingVolumeLookupsSkipOnlyTheirRow) {
  struct Case {
    const char *What;
    std::vector<uint32_t> RefusedVolumes;
    std::vector<size_t> FailedLocates;
    std::vector<std::string> Served;
    std::vector<uint32_t> InstancesAfter;
    uint8_t Cmos = 0;
  } Cases[] = {
      // Row 1 lives in the first volume, rows 2 to 5 in the second.
      {"HandleProtocol fails on the first volume: no row reaches the second", {RomHoleVolume}, {}, {}, {6}},
      {"HandleProtocol fails on the second volume", {AltLogoVolume}, {}, {"row1"}, {2, 6}},
      {"LocateHandleBuffer fails for row 1", {}, {0}, {"row3"}, {4, 6}},
      {"LocateHandleBuffer fails for row 3", {}, {1}, {"row1"}, {2, 6}},
      {"LocateHandleBuffer fails for row 1, the next row is row 2", {}, {0}, {"row2"}, {3, 6}, 0x03},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    sim::BoardConfig C = Config(Flash::Default().Build());
    C.Firmware.failHandleProtocolVolumes = K.RefusedVolumes;
    C.Firmware.failLocateHandleBufferCalls = K.FailedLocates;
    C.Cmos[0x54] = K.Cmos;
    sim::Board Board(C);
    sim::BootReport Report = Board.Boot();
    ASSERT_TRUE(Clean(Report));  // every handle array was released
    const sim::BadgingReport &Primary = Instance(Report, "PrimaryBadging");
    EXPECT_EQ(Served(Primary), K.Served);
    std::vector<uint32_t> After;
    for (const sim::GetImageCall &Call : Primary.Calls) After.push_back(Call.InstanceOut);
    EXPECT_EQ(After, K.InstancesAfter);
    // A refused first volume: no ReadSection at all, so no row tried the second volume.
    if (K.RefusedVolumes == std::vector<uint32_t>{RomHoleVolume}) {
      for (const sim::Firmware::ServiceCall &Call : Report.ServiceCalls) EXPECT_NE(Call.service, "Fv.ReadSection");
    }
  }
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
