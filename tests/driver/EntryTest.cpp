// The driver's start on the board: what it installs where, what it reads to decide, and
// what it leaves in its globals, with and without SMM.
#include <algorithm>

#include "Scenario.h"

namespace {

using namespace scenario;

constexpr uint64_t Bit35 = 1ULL << 35;

size_t CallsOf(const sim::BootReport &Report, const std::string &Service, const std::string &Detail = "") {
  return static_cast<size_t>(std::count_if(
      Report.ServiceCalls.begin(), Report.ServiceCalls.end(), [&](const sim::Firmware::ServiceCall &C) {
        return C.service == Service && C.detail.find(Detail) != std::string::npos;
      }));
}

// Accesses the entry point made: the trace up to the logo code's first GetImage call (flash
// identification in the logo code tests the capability again on its own).
size_t EntryAccesses(const sim::BootReport &Report, sim::AccessKind Kind, uint64_t Address) {
  size_t End = Report.Trace.size();
  if (!Report.Instances.empty() && !Report.Instances[0].Calls.empty())
    End = Report.Instances[0].Calls[0].FirstTrace;
  return static_cast<size_t>(
      std::count_if(Report.Trace.begin(), Report.Trace.begin() + static_cast<std::ptrdiff_t>(End),
                    [&](const sim::TraceEntry &E) { return E.kind == Kind && E.address == Address; }));
}

TEST(Entry, OutsideSmmInstallsBothInstancesOnTwoHandlesInOrder) {
  for (sim::SmmMode Mode : {sim::SmmMode::None, sim::SmmMode::Outside}) {
    sim::BoardConfig C = Config(Flash::Default().Build());
    C.Firmware.smm = Mode;
    sim::Board Board(C);
    sim::BootReport Report = Board.Boot();
    ASSERT_TRUE(Clean(Report));
    EXPECT_EQ(Report.EntryStatus, EFI_SUCCESS);
    ASSERT_EQ(Report.Instances.size(), 2u);
    EXPECT_EQ(Report.Instances[0].Name, "PrimaryBadging");
    EXPECT_EQ(Report.Instances[1].Name, "AltBadging");
    EXPECT_NE(Report.Instances[0].Handle, Report.Instances[1].Handle);
    EXPECT_EQ(Report.LogoRowCount, 6u);
    EXPECT_FALSE(Report.SmstSet);
  }
}

TEST(Entry, ReturnsTheSecondInstallStatusOnly) {
  struct Case {
    std::vector<EFI_STATUS> Results;
    EFI_STATUS Expected;
    size_t Installed;
  } Cases[] = {
      {{EFI_OUT_OF_RESOURCES, EFI_SUCCESS}, EFI_SUCCESS, 1},
      {{EFI_SUCCESS, EFI_OUT_OF_RESOURCES}, EFI_OUT_OF_RESOURCES, 1},
      {{EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES}, EFI_OUT_OF_RESOURCES, 0},
  };
  for (const Case &K : Cases) {
    sim::BoardConfig C = Config(Flash::Default().Build());
    C.Firmware.installResults = K.Results;
    sim::Board Board(C);
    sim::BootReport Report = Board.Boot();
    EXPECT_EQ(Report.EntryStatus, K.Expected);
    EXPECT_EQ(Report.Installations.size(), 2u) << "the second install is made whatever the first gave";
    EXPECT_EQ(Report.Instances.size(), K.Installed);
  }
}

TEST(Entry, InsideSmmInstallsNothingAndTakesTheSmmRuntimeServices) {
  for (bool WithTable : {true, false}) {
    sim::BoardConfig C = Config(Flash::Default().Build());
    C.Firmware.smm = sim::SmmMode::Inside;
    C.Firmware.smmRuntimeTable = WithTable;
    sim::Board Board(C);
    sim::BootReport Report = Board.Boot();
    ASSERT_TRUE(Clean(Report));
    EXPECT_EQ(Report.EntryStatus, EFI_SUCCESS);
    EXPECT_TRUE(Report.Installations.empty());
    EXPECT_EQ(Report.LogoRowCount, 0u);
    EXPECT_TRUE(Report.SmstSet);
    EXPECT_EQ(Report.RuntimeServicesFromSmm, WithTable);
    EXPECT_EQ(CallsOf(Report, "Smst.SmmLocateProtocol"), 1u) << "the status-code protocol is looked up once";
  }
}

TEST(Entry, InsideSmmAFailedSmstLookupIsTheEntryStatus) {
  sim::BoardConfig C = Config(Flash::Default().Build());
  C.Firmware.smm = sim::SmmMode::Inside;
  C.Firmware.getSmstLocationStatus = EFI_UNSUPPORTED;
  sim::Board Board(C);
  sim::BootReport Report = Board.Boot();
  EXPECT_EQ(Report.EntryStatus, EFI_UNSUPPORTED);
  EXPECT_TRUE(Report.Installations.empty());
  EXPECT_FALSE(Report.SmstSet);
}

// The protected-update SMST is fetched only when MSR 0xCE bit 35 and MSR 0x110 bit 1 are set,
// and MSR 0x110 is never read unless bit 35 was seen set.
TEST(Entry, ProtectedUpdateCapabilityReadsMsrsInOrder) {
  struct Case {
    uint64_t Msr0xCE;
    uint64_t Msr0x110;
    sim::SmmMode Smm;
    size_t Reads0x110;
    size_t SmmBaseLookups;  // the entry's SMM detection always makes one
    bool FlashSmst;
  } Cases[] = {
      {0, 0x2, sim::SmmMode::Inside, 0, 1, false},      {~Bit35, 0x2, sim::SmmMode::Inside, 0, 1, false},
      {Bit35, 0x0, sim::SmmMode::Inside, 1, 1, false},  {Bit35, 0x2, sim::SmmMode::Inside, 1, 2, true},
      {Bit35, 0x2, sim::SmmMode::Outside, 1, 2, false},  // GetSmstLocation outside SMM writes nothing
      {Bit35, 0x2, sim::SmmMode::None, 1, 2, false},
  };
  for (const Case &K : Cases) {
    sim::BoardConfig C = Config(Flash::Default().Build());
    C.Msrs = {{0xCE, K.Msr0xCE}, {0x110, K.Msr0x110}};
    C.Firmware.smm = K.Smm;
    sim::Board Board(C);
    sim::BootReport Report = Board.Boot();
    ASSERT_TRUE(Clean(Report));
    EXPECT_EQ(EntryAccesses(Report, sim::AccessKind::MsrRead, 0xCE), 1u);
    EXPECT_EQ(EntryAccesses(Report, sim::AccessKind::MsrRead, 0x110), K.Reads0x110) << std::hex << K.Msr0xCE;
    // Over the whole boot, every read of MSR 0x110 follows a read of 0xCE that showed bit 35.
    for (size_t I = 0; I < Report.Trace.size(); ++I) {
      const sim::TraceEntry &E = Report.Trace[I];
      if (E.kind != sim::AccessKind::MsrRead || E.address != 0x110) continue;
      ASSERT_GT(I, 0u);
      EXPECT_EQ(Report.Trace[I - 1].address, 0xCEu);
      EXPECT_NE(Report.Trace[I - 1].value & Bit35, 0u);
    }
    EXPECT_EQ(CallsOf(Report, "LocateProtocol", "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"), K.SmmBaseLookups)
        << std::hex << K.Msr0xCE;
    EXPECT_EQ(Report.FlashSmstSet, K.FlashSmst);
    // The capability test comes first: the MSR reads open the trace.
    ASSERT_FALSE(Report.Trace.empty());
    EXPECT_EQ(Report.Trace.front().kind, sim::AccessKind::MsrRead);
    EXPECT_EQ(Report.Trace.front().address, 0xCEu);
  }
}

TEST(Entry, ABoardWithoutMsr0x110FaultsOnlyIfTheDriverReadsIt) {
  sim::BoardConfig C = Config(Flash::Default().Build());
  C.Msrs = {{0xCE, 0}};  // MSR 0x110 is not configured: reading it would be a fault
  sim::Board Board(C);
  EXPECT_TRUE(Clean(Board.Boot()));
}

TEST(Entry, CacheServiceTablesKeepsTheFirstTables) {
  sim::Board Board(Config(Flash::Default().Build()));
  EFI_SYSTEM_TABLE Other = {};
  void *Seen[2] = {};
  sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &Fw) {
    auto Cache = reinterpret_cast<void (*)(EFI_HANDLE, EFI_SYSTEM_TABLE *)>(Image.Symbol("CacheServiceTables"));
    ASSERT_NE(Cache, nullptr);
    Cache(nullptr, &Other);
    Seen[0] = *Image.Get<void *>("SystemTable");
    Seen[1] = *Image.Get<void *>("BootServices");
    EXPECT_EQ(Seen[0], Fw.systemTable());
    EXPECT_EQ(Seen[1], Fw.systemTable()->BootServices);
  });
  EXPECT_TRUE(Clean(Report));
}

// Every boot loads the image afresh: what one boot changed in the module's globals is gone
// at the next, while the flash stays.
TEST(Entry, EveryBootStartsFromFreshModuleGlobals) {
  Flash F = Flash::Default();
  F.SetSwitch(true);
  sim::Board Board(Config(F.Build()));
  for (int BootNumber = 0; BootNumber < 2; ++BootNumber) {
    sim::BootReport Report = Board.Boot();
    ASSERT_TRUE(Clean(Report));
    // The primary instance runs first and still sees the table as loaded.
    EXPECT_EQ(Served(Instance(Report, "PrimaryBadging")), (std::vector<std::string>{"row1", "row3"}));
    EXPECT_EQ(Served(Instance(Report, "AltBadging")), (std::vector<std::string>{"row2", "row4"}));
    EXPECT_EQ(Report.LogoTableEnabled, (std::vector<uint8_t>{0, 0, 1, 0, 1, 0}));
  }
}

}  // namespace
