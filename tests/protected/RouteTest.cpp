// The route's own behaviour on the capable SPI board, called slot by slot after the entry
// point: what the probe selects, what the SMM flash service is asked (its account), what
// reaches the routed SPI part (the driver's trace and the controller's cycles), and when the
// route falls back.
#include <algorithm>
#include <map>

#include "ProtectedScenario.h"
#include "image/FlashImage.h"

namespace {

using namespace prottest;

// One boot whose AfterEntry runs Calls between markers; Service holds the service's account as
// it stood when Calls ended (the logo code after them may use the route as well).
struct RouteRun {
  Marked Boot;
  std::vector<sim::FlashProtectionService::Call> Service;
  size_t Lookups = 0;  // the route's SmmLocateProtocol calls for the service during Calls
};
RouteRun RunCalls(sim::Board &Board, const CallsFn &Calls) {
  RouteRun R;
  R.Boot = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &Fw) {
    size_t First = Fw.calls().size();
    Calls(Image, Fw);
    if (Board.ProtectionService() != nullptr) R.Service = Board.ProtectionService()->calls();
    for (size_t I = First; I < Fw.calls().size(); ++I) {
      R.Lookups += Fw.calls()[I].service == "Smst.SmmLocateProtocol" &&
                   Fw.calls()[I].detail == "17565311-4B71-4340-88AA-DC9F4422E53A";
    }
  });
  return R;
}

TEST(ProtectedRoute, WithoutTheCapabilityTheProbeCallsNoOtherIdentifier) {
  struct Case {
    const char *What;
    std::map<uint32_t, uint64_t> Msrs;  // MSR 0x110 absent: reading it would be a board fault
    size_t Reads0x110;
  } Cases[] = {
      {"bit 35 of MSR 0xCE clear", {{0xCE, ~(1ULL << 35)}}, 0},
      {"MSR 0x110 without the capability bit", {{0xCE, 1ULL << 35}, {0x110, ~2ULL}}, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = SpiBoard();
    Config.Msrs = C.Msrs;
    sim::Board Board(Config);
    BOOLEAN Found = TRUE;
    FlashPart *Out = reinterpret_cast<FlashPart *>(0x1234);
    FlashPart *RoutedAfter = nullptr;
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Found = Function<BOOLEAN(UINT64, FlashPart **)>(Image, "ProbeProtectedUpdate")(WindowBase, &Out);
      RoutedAfter = Routed(Image);
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_FALSE(Found);
    EXPECT_EQ(Out, reinterpret_cast<FlashPart *>(0x1234)) << "*out untouched";
    EXPECT_EQ(RoutedAfter, nullptr);
    // Only the capability test: no identifier touched the window or the controller.
    std::vector<sim::TraceEntry> Trace = R.Boot.Trace();
    ASSERT_EQ(Trace.size(), 1 + C.Reads0x110);
    EXPECT_EQ(Trace[0].address, 0xCEu);
    if (C.Reads0x110 != 0) {
      EXPECT_EQ(Trace[1].address, 0x110u);
    }
    EXPECT_TRUE(R.Boot.Cycles().empty());
  }
}

TEST(ProtectedRoute, OnACapablePlatformTheRouteStandsInFrontOfTheSpiPart) {
  sim::Board Board(CapableBoard());
  FlashPart *CurrentAfter = nullptr, *RoutedAfter = nullptr, *Route = nullptr, *Spi = nullptr;
  UINT16 PartId = 0;
  FlashPart RouteRecord{};
  BOOLEAN Again = TRUE;
  void *Mapped[3] = {};
  RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    Identify(Image);
    CurrentAfter = Current(Image);
    RoutedAfter = Routed(Image);
    PartId = Variable<UINT16>(Image, "DetectedPartId");
    Route = Record(Image, "ProtectedUpdatePart");
    Spi = Record(Image, "SpiFlashPart");
    if (Route != nullptr) RouteRecord = *Route;
    Mapped[0] = Image.Symbol("MappedReadBytes");
    Mapped[1] = Image.Symbol("MappedCheckBlank");
    Mapped[2] = Image.Symbol("MappedCheckWritten");
    FlashPart *Out = nullptr;
    Again = Function<BOOLEAN(UINT64, FlashPart **)>(Image, "ProbeProtectedUpdate")(WindowBase, &Out);
  });
  EXPECT_TRUE(Clean(R.Boot.Report));
  EXPECT_TRUE(R.Boot.Report.FlashSmstSet) << "the start-up obtained the SMST";
  ASSERT_NE(Route, nullptr);
  EXPECT_EQ(CurrentAfter, Route);
  EXPECT_EQ(RoutedAfter, Spi);
  EXPECT_EQ(PartId, 0x40EF) << "the SPI part's id, for the filter";
  EXPECT_FALSE(Again) << "the route is chosen once";
  EXPECT_EQ(reinterpret_cast<void *>(RouteRecord.ReadBytes), Mapped[0]);
  EXPECT_EQ(reinterpret_cast<void *>(RouteRecord.CheckBlank), Mapped[1]);
  EXPECT_EQ(reinterpret_cast<void *>(RouteRecord.CheckWritten), Mapped[2]);
  EXPECT_EQ(RouteRecord.ProgramPageSize, 1u);
  EXPECT_EQ(RouteRecord.SectorSize, 4096u);
  EXPECT_EQ(RouteRecord.PartName, nullptr);
  EXPECT_TRUE(R.Service.empty()) << "identification asks nothing of the service";
  EXPECT_EQ(R.Lookups, 0u) << "the service is looked up lazily";
}

// Also on the board whose lock refuses the write enable outside SMM: the service's SMM code
// sets it with SMM's rights for its cycles and leaves BIOS control as it found it.
TEST(ProtectedRoute, AnEraseGoesToTheServiceAsEraseThenExecute) {
  for (bool Locked : {false, true}) {
    SCOPED_TRACE(Locked ? "lock refusing the write enable" : "open board");
    sim::BoardConfig Config = CapableBoard();
    std::fill_n(Config.Flash.begin() + 0x1000, 0x1000, 0x00);
    std::fill_n(Config.Flash.begin() + 0x2000, 0x10, 0x00);
    if (Locked) {
      Config.BiosControl = 0x02;
      Config.SmmAllowsBiosWrite = false;
    }
    sim::Board Board(Config);
    EFI_STATUS Status = EFI_ABORTED;
    UINT8 ControlAfter = 0xFF;
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Identify(Image);
      Status = Current(Image)->EraseBlock(WindowBase + 0x1000);
      ControlAfter = Function<UINT8(UINT64)>(Image, "PciConfigRead8")(0xFD0DC);
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Account(R.Service),
              (std::vector<std::string>{"Erase @0x001000 -> EFI_SUCCESS", "Execute(0) -> EFI_SUCCESS"}));
    EXPECT_EQ(DriverStarts(R.Boot.Trace(), {2, 3, 4, 7}), 0u) << "the driver sent no erase of its own";
    EXPECT_EQ(ControlAfter, Config.BiosControl) << "BIOS control as the service found it";
    EXPECT_TRUE(R.Boot.Report.RefusedFlashWrites.empty());
    // The service's SMM code erased the block through the controller, and only that block.
    std::vector<std::string> Erases;
    for (const auto &C : R.Boot.Cycles()) {
      if (C.Type == 3 || C.Type == 4) Erases.push_back(What(C));
    }
    EXPECT_EQ(Erases, (std::vector<std::string>{"erase 4 KiB @0x201000"}));
    EXPECT_TRUE(std::all_of(Board.Flash().begin() + 0x1000, Board.Flash().begin() + 0x2000,
                            [](uint8_t B) { return B == 0xFF; }));
    EXPECT_EQ(Board.Flash()[0x2000], 0x00) << "the next block is untouched";
  }
}

// On a 1 MiB part the window's low addresses show no flash: the service's SMM code refuses a
// request there without a cycle, and the route hands back Execute's second status.
TEST(ProtectedRoute, ARequestBelowTheBiosRegionIsRefusedInSmm) {
  sim::Board Board(CapableBoard("M25PE80"));
  EFI_STATUS Status = EFI_ABORTED;
  RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    Identify(Image);
    Status = Current(Image)->EraseBlock(WindowBase + 0x1000);
  });
  EXPECT_TRUE(Clean(R.Boot.Report));
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Account(R.Service),
            (std::vector<std::string>{"Erase @0x001000 -> EFI_SUCCESS", "Execute(0) -> EFI_INVALID_PARAMETER",
                                      "Erase @0x001000 -> EFI_SUCCESS", "Execute(0) -> EFI_INVALID_PARAMETER"}));
  EXPECT_EQ(WriteCycles(R.Boot.Cycles()), 0u);
}

TEST(ProtectedRoute, AFailingExecuteIsRetriedOnceWithTheSameRequest) {
  struct Case {
    const char *What;
    std::vector<EFI_STATUS> Failures;
    EFI_STATUS Returned;
    std::vector<std::string> Account;
    bool Lands;
  } Cases[] = {
      {"Execute succeeds",
       {},
       EFI_SUCCESS,
       {"Write @0x002010 4 -> EFI_SUCCESS", "Execute(0) -> EFI_SUCCESS"},
       true},
      {"Execute fails once",
       {EFI_DEVICE_ERROR},
       EFI_SUCCESS,
       {"Write @0x002010 4 -> EFI_SUCCESS", "Execute(0) -> EFI_DEVICE_ERROR", "Write @0x002010 4 -> EFI_SUCCESS",
        "Execute(0) -> EFI_SUCCESS"},
       true},
      {"Execute fails twice",
       {EFI_DEVICE_ERROR, EFI_NOT_READY},
       EFI_NOT_READY,
       {"Write @0x002010 4 -> EFI_SUCCESS", "Execute(0) -> EFI_DEVICE_ERROR", "Write @0x002010 4 -> EFI_SUCCESS",
        "Execute(0) -> EFI_NOT_READY"},
       false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::ProtectedUpdateConfig Route;
    Route.Execute.FailingExecutes = C.Failures;
    sim::Board Board(CapableBoard("W25Q64", Route));
    const UINT8 Bytes[4] = {0x12, 0x34, 0x56, 0x78};
    UINT32 Length = sizeof(Bytes);
    EFI_STATUS Status = EFI_ABORTED;
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Identify(Image);
      Status = Current(Image)->ProgramBytes(WindowBase + 0x2010, Bytes, &Length);
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_EQ(Status, C.Returned);
    EXPECT_EQ(Length, 0u) << "nothing left to program, whatever the status";
    EXPECT_EQ(Account(R.Service), C.Account);
    EXPECT_EQ(DriverStarts(R.Boot.Trace(), {2, 3, 4, 7}), 0u);
    EXPECT_EQ(std::equal(Bytes, Bytes + 4, Board.Flash().begin() + 0x2010), C.Lands);
  }
}

TEST(ProtectedRoute, WithTheServiceProtectionAndDeviceWriteSlotsReachNothing) {
  // Without the service the same calls reach the routed SPI part; with it, nothing at all.
  for (bool Service : {true, false}) {
    SCOPED_TRACE(Service ? "service present" : "service absent");
    sim::ProtectedUpdateConfig Route;
    Route.Service = Service;
    sim::BoardConfig Config = CapableBoard("AT25DF641", Route);  // powers up protected
    sim::Board Board(Config);
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Identify(Image);
      FlashPart *Part = Current(Image);
      Part->EnableDeviceWrites();
      Part->UnprotectBlock(WindowBase + 0x1000);
      Part->ProtectBlock(WindowBase + 0x1000);
      Part->DisableDeviceWrites();
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_TRUE(R.Service.empty());
    size_t Identification = 0;  // the identification's own cycles come first
    sim::Board Plain(CapableBoard("AT25DF641", Route));
    RouteRun I = RunCalls(Plain, [&](sim::DriverImage &Image, sim::Firmware &) { Identify(Image); });
    Identification = I.Boot.Cycles().size();
    std::vector<sim::SpiCycle> All = R.Boot.Cycles();
    ASSERT_GE(All.size(), Identification) << ::testing::PrintToString(Lines(All)) << "\n"
                                          << ::testing::PrintToString(Lines(I.Boot.Cycles()));
    std::vector<sim::SpiCycle> Slots(All.begin() + static_cast<std::ptrdiff_t>(Identification), All.end());
    if (Service) {
      EXPECT_TRUE(Slots.empty()) << "the routed part was called";
    } else {
      EXPECT_FALSE(Slots.empty()) << "the routed part's unprotect should have run";
      EXPECT_GT(WriteCycles(Slots), 0u) << "a status write unprotects the Atmel part";
    }
  }
}

TEST(ProtectedRoute, WithoutTheServiceTheChecksStayMemoryMapped) {
  sim::ProtectedUpdateConfig Route;
  Route.Service = false;
  sim::Board Board(CapableBoard("W25Q64", Route));
  RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    Identify(Image);
    (void)Current(Image)->CheckBlank(WindowBase + 0x10000, nullptr, nullptr);
    UINT8 Byte = 0x00;
    (void)Current(Image)->CheckWritten(WindowBase + 0x10000, &Byte, 1, nullptr, nullptr);
  });
  EXPECT_TRUE(Clean(R.Boot.Report));
  sim::Board Plain(CapableBoard("W25Q64", Route));
  RouteRun I = RunCalls(Plain, [&](sim::DriverImage &Image, sim::Firmware &) { Identify(Image); });
  EXPECT_EQ(R.Boot.Cycles().size(), I.Boot.Cycles().size()) << "the checks ran no SPI read cycle";
  // Every access after the identification is a byte read of the window.
  std::vector<sim::TraceEntry> Trace = R.Boot.Trace();
  size_t Reads = 0;
  for (size_t K = I.Boot.Trace().size(); K < Trace.size(); ++K) {
    EXPECT_EQ(Trace[K].kind, sim::AccessKind::MemRead);
    EXPECT_EQ(Trace[K].width, 1u);
    EXPECT_GE(Trace[K].address, WindowBase);
    ++Reads;
  }
  EXPECT_EQ(Reads, 4096u + 1u) << "a 4 KiB blank check and a 1-byte comparison";
}

TEST(ProtectedRoute, WhileTheServiceCannotBeHadRequestsGoToTheRoutedPart) {
  struct Case {
    const char *What;
    bool Service;
    bool BootServicesEnded;
    bool NoSmst;
    size_t Lookups;  // over two erases
  } Cases[] = {
      {"no service at the GUID: each call looks again", false, false, false, 2},
      {"boot services ended", true, true, false, 0},
      {"the start-up obtained no SMST", true, false, true, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::ProtectedUpdateConfig Route;
    Route.Service = C.Service;
    Route.BootServicesEnded = C.BootServicesEnded;
    sim::BoardConfig Config = CapableBoard("W25Q64", Route);
    std::fill_n(Config.Flash.begin() + 0x1000, 0x2000, 0x00);  // blocks with content: erases are due
    Config.BiosControl = 0x01;                                 // BIOSWE set: the routed part's erases land
    sim::Board Board(Config);
    bool Found = true;
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      if (C.NoSmst) Variable<void *>(Image, "FlashSmst") = nullptr;
      Identify(Image);
      (void)Current(Image)->EraseBlock(WindowBase + 0x1000);
      (void)Current(Image)->EraseBlock(WindowBase + 0x2000);
      Found = Variable<void *>(Image, "FlashProtectionService") != nullptr;
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_FALSE(Found);
    EXPECT_TRUE(R.Service.empty());
    EXPECT_EQ(DriverStarts(R.Boot.Trace(), {3, 4}), 2u) << "the routed SPI part erased";
    EXPECT_EQ(R.Lookups, C.Lookups);
  }
}

// The fall-back erases as the routed part would unrouted: a part with 64 KiB sectors keeps the
// rest of the sector, a part with 256-byte pages has the whole block erased.
TEST(ProtectedRoute, TheFallBackEraseKeepsTheRoutedPartsEraseUnit) {
  for (const char *Chip : {"W25Q64", "M25P64", "M25P128", "M25PE80"}) {
    SCOPED_TRACE(Chip);
    sim::ProtectedUpdateConfig Route;
    Route.Service = false;
    sim::BoardConfig Config = CapableBoard(Chip, Route);
    std::fill_n(Config.Flash.begin() + 0x5F0000, 0x10000, 0x00);  // a sector inside every part's BIOS region
    Config.BiosControl = 0x01;
    Config.AccessBudget = 50000000;  // a 256 KiB sector is read and written back around the block
    sim::Board Board(Config);
    EFI_STATUS Status = EFI_ABORTED;
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Identify(Image);
      Status = Current(Image)->EraseBlock(WindowBase + 0x5F1000);
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_EQ(Status, EFI_SUCCESS);
    const auto &F = Board.Flash();
    EXPECT_TRUE(std::all_of(F.begin() + 0x5F1000, F.begin() + 0x5F2000, [](uint8_t B) { return B == 0xFF; }))
        << "the block is erased";
    EXPECT_TRUE(std::all_of(F.begin() + 0x5F0000, F.begin() + 0x5F1000, [](uint8_t B) { return B == 0x00; }));
    EXPECT_TRUE(std::all_of(F.begin() + 0x5F2000, F.begin() + 0x600000, [](uint8_t B) { return B == 0x00; }))
        << "the rest of the sector is kept";
  }
}

TEST(ProtectedRoute, TheRouteSwitchesToALateServiceAndNeverBack) {
  sim::ProtectedUpdateConfig Route;
  Route.Service = false;
  sim::BoardConfig Config = CapableBoard("W25Q64", Route);
  std::fill_n(Config.Flash.begin() + 0x1000, 0x1000, 0x00);
  Config.BiosControl = 0x01;
  sim::Board Board(Config);
  size_t Before = 0, Between = 0, After = 0;
  size_t LookupsAt[3] = {};  // the boot's service calls so far
  RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &Fw) {
    Identify(Image);
    (void)Current(Image)->EraseBlock(WindowBase + 0x1000);  // fall-back
    Before = Board.ProtectionService()->calls().size();
    LookupsAt[0] = Fw.calls().size();
    Fw.installSmmProtocol(ServiceGuid, Board.ProtectionService()->interface());
    (void)Current(Image)->EraseBlock(WindowBase + 0x1000);  // the service
    Between = Board.ProtectionService()->calls().size();
    LookupsAt[1] = Fw.calls().size();
    Fw.endBootServices();                                   // a new lookup would now fail
    (void)Current(Image)->EraseBlock(WindowBase + 0x1000);  // still the service
    After = Board.ProtectionService()->calls().size();
    LookupsAt[2] = Fw.calls().size();
  });
  EXPECT_TRUE(Clean(R.Boot.Report));
  EXPECT_EQ(Before, 0u);
  EXPECT_EQ(Between, 2u);
  EXPECT_EQ(After, 4u);
  EXPECT_EQ(DriverStarts(R.Boot.Trace(), {3, 4}), 1u) << "only the first erase went to the routed part";
  EXPECT_EQ(LookupsAt[2], LookupsAt[1]) << "a found service is kept, not looked up again";
}

// An image whose filter accepts only the W25Q64: the filter sees the routed part's id.
TEST(ProtectedRoute, ThePartIdFilterAppliesThroughTheRoute) {
  for (const char *Chip : {"W25Q64", "MX25L6406"}) {
    SCOPED_TRACE(Chip);
    bool Accepted = std::string(Chip) == "W25Q64";
    sim::BoardConfig Config = CapableBoard(Chip);
    Config.DriverPath = BOOTLOGO_SPIFILTER_IMAGE;
    sim::Board Board(Config);
    FlashPart *First = nullptr, *Second = nullptr, *RoutedAfter = nullptr, *Spi = nullptr, *Route = nullptr;
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Spi = Record(Image, "SpiFlashPart");
      Route = Record(Image, "ProtectedUpdatePart");
      Identify(Image);
      First = Current(Image);
      Current(Image) = nullptr;
      RoutedAfter = Routed(Image);
      Identify(Image);
      Second = Current(Image);
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_EQ(RoutedAfter, Spi) << "the route's part is kept, accepted or not";
    if (Accepted) {
      EXPECT_EQ(First, Route);
      EXPECT_EQ(Second, Spi) << "with the route chosen once, the next identification selects the part directly";
    } else {
      EXPECT_EQ(First, nullptr) << "a rejected part selects no route";
      EXPECT_EQ(Second, nullptr);
    }
  }
}

// With no part answering, each identification runs the real identifiers twice on a capable
// platform: inside the probe and once more for the current part.
TEST(ProtectedRoute, WhenNoPartAnswersEachIdentificationRunsTheListTwice) {
  auto JedecReads = [](bool Capable) {
    sim::BoardConfig Config;
    Config.Flash = image::buildDefaultFlashImage();
    if (Capable) Config.ProtectedUpdate = sim::ProtectedUpdateConfig{};
    sim::Board Board(Config);
    FlashPart *After = reinterpret_cast<FlashPart *>(1);
    RouteRun R = RunCalls(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Identify(Image);
      After = Current(Image);
    });
    EXPECT_TRUE(Clean(R.Boot.Report));
    EXPECT_EQ(After, nullptr);
    size_t N = 0;
    for (const auto &C : R.Boot.Cycles()) N += C.Type == 6;
    return N;
  };
  size_t Plain = JedecReads(false);
  ASSERT_GT(Plain, 0u);
  EXPECT_EQ(JedecReads(true), 2 * Plain);
}

}  // namespace
