// The SMM environment and the decompress protocol as the driver's entry point finds them.
#include "FirmwareFixture.h"

namespace fwtest {
namespace {

// These tests boot the board with different SMM settings in Config and follow the route a driver
// takes at its entry point: locate the base protocol through boot services, ask it whether the
// image runs in SMM, then get the SMM system table from it. Config is read by boot(), so a loop
// that changes a setting boots again before looking. From the table the tests go on to its runtime
// table, its protocol lookup and its service slots. Fw's call log and fault list show which
// service was reached and which calls were refused as unimplemented.
constexpr EFI_GUID SmmBase2Guid = sim::platform::SmmBase2Protocol;
constexpr EFI_GUID StatusCodeGuid = sim::platform::SmmStatusCodeProtocol;
constexpr EFI_GUID SmmRuntimeGuid = sim::platform::SmmRuntimeServicesTable;
constexpr EFI_GUID DecompressGuid = sim::platform::DecompressProtocol;
constexpr EFI_GUID BootFlowGuid = sim::platform::BootFlowVariable;

using SmmTest = FirmwareTest;

// Returns the interface and hands the status out separately, so that a caller can check a failed
// lookup. Interface starts as null, and the callers rely on a null result when the protocol is
// absent.
EFI_SMM_BASE2_PROTOCOL *LocateSmmBase2(EFI_BOOT_SERVICES *Bs, EFI_STATUS *Status) {
  VOID *Interface = nullptr;
  *Status = Bs->LocateProtocol(const_cast<EFI_GUID *>(&SmmBase2Guid), nullptr, &Interface);
  return static_cast<EFI_SMM_BASE2_PROTOCOL *>(Interface);
}

TEST_F(SmmTest, TheBaseProtocolTellsWhereTheImageRuns) {
  // With SmmMode::None there is no protocol to call, so the loop moves on before it looks at
  // inSmram or smstStatus; their values in that row have no effect.
  struct Case {
    sim::SmmMode mode;
    EFI_STATUS locate;
    BOOLEAN inSmram;
    EFI_STATUS smstStatus;
  };
  const Case Cases[] = {
      {sim::SmmMode::None, EFI_NOT_FOUND, FALSE, EFI_SUCCESS},
      {sim::SmmMode::Outside, EFI_SUCCESS, FALSE, EFI_UNSUPPORTED},
      {sim::SmmMode::Inside, EFI_SUCCESS, TRUE, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    Config.smm = C.mode;
    boot();
    EFI_STATUS Status;
    EFI_SMM_BASE2_PROTOCOL *Base = LocateSmmBase2(bs(), &Status);
    ASSERT_EQ(Status, C.locate);
    if (Base == nullptr) continue;
    // A value that is neither TRUE nor FALSE, so an answer that was not written fails in both
    // modes.
    BOOLEAN InSmram = 0x55;
    EXPECT_EQ(Base->InSmm(Base, &InSmram), EFI_SUCCESS);
    EXPECT_EQ(InSmram, C.inSmram);
    EXPECT_EQ(Base->InSmm(Base, nullptr), EFI_INVALID_PARAMETER);
    // A made-up address that is only compared, not followed. Unlike null, it separates a pointer
    // left alone from one cleared to null.
    auto *Sentinel = reinterpret_cast<EFI_SMM_SYSTEM_TABLE2 *>(0x9999);
    EFI_SMM_SYSTEM_TABLE2 *Smst = Sentinel;
    EXPECT_EQ(Base->GetSmstLocation(Base, &Smst), C.smstStatus);
    if (C.smstStatus == EFI_SUCCESS) {
      ASSERT_NE(Smst, Sentinel);
      EXPECT_EQ(Smst->Hdr.Signature, 0x54534D53u);
      EXPECT_EQ(Smst->Hdr.HeaderSize, sizeof(EFI_SMM_SYSTEM_TABLE2));
      // The null check is made only in the mode where the call can succeed; outside SMM the status
      // would be EFI_UNSUPPORTED for a valid pointer as well.
      EXPECT_EQ(Base->GetSmstLocation(Base, nullptr), EFI_INVALID_PARAMETER);
    } else {
      EXPECT_EQ(Smst, Sentinel) << "outside SMM nothing is written";
    }
  }
}

// The mode is Inside, where the call would otherwise succeed, so the error comes from the
// configured status alone.
TEST_F(SmmTest, AFailingGetSmstLocationWritesNothing) {
  Config.smm = sim::SmmMode::Inside;
  Config.getSmstLocationStatus = EFI_DEVICE_ERROR;
  boot();
  EFI_STATUS Status;
  EFI_SMM_BASE2_PROTOCOL *Base = LocateSmmBase2(bs(), &Status);
  ASSERT_NE(Base, nullptr);
  EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
  EXPECT_EQ(Base->GetSmstLocation(Base, &Smst), EFI_DEVICE_ERROR);
  EXPECT_EQ(Smst, nullptr);
  // The failed call still appears in the log, which lets other tests see that a driver got this
  // far.
  EXPECT_EQ(Fw->calls().back().service, "SmmBase2.GetSmstLocation");
}

// The first case has both parts and the other two drop one each, which shows that the two settings
// do not depend on each other.
TEST_F(SmmTest, TheSmstListsItsRuntimeTableAndStatusCodeAsConfigured) {
  struct Case {
    bool runtimeTable;
    bool statusCode;
  };
  const Case Cases[] = {{true, true}, {false, true}, {true, false}};
  for (const Case &C : Cases) {
    Config.smm = sim::SmmMode::Inside;
    Config.smmRuntimeTable = C.runtimeTable;
    Config.smmStatusCode = C.statusCode;
    Config.variables = {{u"BootFlow", BootFlowGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {2, 0, 0, 0}}};
    boot();
    EFI_STATUS Status;
    EFI_SMM_BASE2_PROTOCOL *Base = LocateSmmBase2(bs(), &Status);
    EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
    ASSERT_EQ(Base->GetSmstLocation(Base, &Smst), EFI_SUCCESS);

    // The runtime table is the only entry the configuration table can have here, so its index
    // below is 0. The count has to be checked first, since entry 0 is meaningless when the count
    // is 0.
    ASSERT_EQ(Smst->NumberOfTableEntries, C.runtimeTable ? 1u : 0u);
    if (C.runtimeTable) {
      EXPECT_TRUE(SameGuid(Smst->SmmConfigurationTable[0].VendorGuid, SmmRuntimeGuid));
      auto *SmmRt = static_cast<EFI_RUNTIME_SERVICES *>(Smst->SmmConfigurationTable[0].VendorTable);
      ASSERT_NE(SmmRt, nullptr);
      EXPECT_NE(SmmRt, rt()) << "a table of its own";
      EXPECT_EQ(SmmRt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
      UINT32 Value = 0;
      // The four stored bytes 2, 0, 0, 0 fill Value exactly and read as 2 in little-endian order.
      // The attributes pointer is null because the caller may leave it out.
      UINTN Size = sizeof(Value);
      EXPECT_EQ(SmmRt->GetVariable(const_cast<CHAR16 *>(u"BootFlow"), const_cast<EFI_GUID *>(&BootFlowGuid),
                                   nullptr, &Size, &Value),
                EFI_SUCCESS);
      EXPECT_EQ(Value, 2u);
      // The log names the SMM table separately, so a call through it can be told from one through
      // the boot-time runtime table.
      EXPECT_EQ(Fw->calls().back().service, "SmmRuntime.GetVariable");
      EXPECT_EQ(SmmRt->SetVariable(nullptr, nullptr, 0, 0, nullptr), EFI_UNSUPPORTED);
      EXPECT_TRUE(hasFault("driver called unimplemented SMM runtime service SetVariable"));
    }

    // Starts non-null on purpose: when the protocol is absent, the lookup has to clear the
    // pointer, not just return EFI_NOT_FOUND.
    VOID *StatusCode = reinterpret_cast<VOID *>(0x1);
    EXPECT_EQ(Smst->SmmLocateProtocol(&StatusCodeGuid, nullptr, &StatusCode),
              C.statusCode ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(StatusCode != nullptr, C.statusCode);
    EXPECT_EQ(Fw->calls().back().service, "Smst.SmmLocateProtocol");
    // The status-code protocol is not among the boot-service protocols.
    VOID *Interface = nullptr;
    EXPECT_EQ(bs()->LocateProtocol(const_cast<EFI_GUID *>(&StatusCodeGuid), nullptr, &Interface), EFI_NOT_FOUND);
  }
}

TEST_F(SmmTest, SmmProtocolsInstalledByThePlatformAreLocatable) {
  Config.smm = sim::SmmMode::Inside;
  boot();
  // Only the address matters, as an interface pointer that can be recognised when it comes back.
  static int FlashService = 0;
  constexpr EFI_GUID ServiceGuid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Installed after boot(), so the lookup has to see protocols added to a running board and not
  // just those set up from Config.
  Fw->installSmmProtocol(ServiceGuid, &FlashService);
  EFI_STATUS Status;
  EFI_SMM_BASE2_PROTOCOL *Base = LocateSmmBase2(bs(), &Status);
  EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
  ASSERT_EQ(Base->GetSmstLocation(Base, &Smst), EFI_SUCCESS);
  VOID *Interface = nullptr;
  EXPECT_EQ(Smst->SmmLocateProtocol(&ServiceGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &FlashService);
  EXPECT_EQ(Smst->SmmLocateProtocol(nullptr, nullptr, &Interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Smst->SmmLocateProtocol(&ServiceGuid, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// The SMM counterpart of RT_SLOT: one member name gives both the offset and the text expected in
// the fault.
#define SMST_SLOT(Member) \
  Slot { offsetof(EFI_SMM_SYSTEM_TABLE2, Member), #Member }
TEST_F(SmmTest, EveryOtherSmstServiceIsAFault) {
  Config.smm = sim::SmmMode::Inside;
  boot();
  EFI_STATUS Status;
  EFI_SMM_BASE2_PROTOCOL *Base = LocateSmmBase2(bs(), &Status);
  EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
  ASSERT_EQ(Base->GetSmstLocation(Base, &Smst), EFI_SUCCESS);
  // SmmIo is a structure embedded in the table, so its slots need the sum of two offsets. Mem and
  // Io each hold a read pointer followed by a write pointer, 8 bytes further on. SmmLocateProtocol
  // is not listed because it is implemented.
  const Slot Services[] = {
      SMST_SLOT(SmmInstallConfigurationTable),
      Slot{offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) + offsetof(EFI_SMM_CPU_IO2_PROTOCOL, Mem), "SmmIo.Mem.Read"},
      Slot{offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) + offsetof(EFI_SMM_CPU_IO2_PROTOCOL, Mem) + 8, "SmmIo.Mem.Write"},
      Slot{offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) + offsetof(EFI_SMM_CPU_IO2_PROTOCOL, Io), "SmmIo.Io.Read"},
      Slot{offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) + offsetof(EFI_SMM_CPU_IO2_PROTOCOL, Io) + 8, "SmmIo.Io.Write"},
      SMST_SLOT(SmmAllocatePool),
      SMST_SLOT(SmmFreePool),
      SMST_SLOT(SmmAllocatePages),
      SMST_SLOT(SmmFreePages),
      SMST_SLOT(SmmStartupThisAp),
      SMST_SLOT(SmmInstallProtocolInterface),
      SMST_SLOT(SmmUninstallProtocolInterface),
      SMST_SLOT(SmmHandleProtocol),
      SMST_SLOT(SmmRegisterProtocolNotify),
      SMST_SLOT(SmmLocateHandle),
      SMST_SLOT(SmiManage),
      SMST_SLOT(SmiHandlerRegister),
      SMST_SLOT(SmiHandlerUnRegister),
  };
  for (const Slot &S : Services) {
    EXPECT_EQ(SlotAt(Smst, S.offset)(), EFI_UNSUPPORTED) << S.name;
    EXPECT_EQ(Fw->faults().back(), std::string("driver called unimplemented SMM service ") + S.name);
  }
  // One fault per slot and none from boot() or the two lookups before the loop.
  EXPECT_EQ(Fw->faults().size(), std::size(Services));
  // These members are data, not services: a driver may read them without calling anything, so they
  // need usable values.
  EXPECT_EQ(Smst->NumberOfCpus, 1u);
  EXPECT_NE(Smst->CpuSaveStateSize, nullptr);
  EXPECT_NE(Smst->CpuSaveState, nullptr);
}

// A driver may check that the protocol exists, so locating it works and follows Config. Calling
// either member is refused and recorded as a fault.
TEST_F(SmmTest, TheDecompressProtocolIsThereToBeFoundNotCalled) {
  for (bool Present : {true, false}) {
    Config.decompressProtocol = Present;
    boot();
    VOID *Interface = nullptr;
    EXPECT_EQ(bs()->LocateProtocol(const_cast<EFI_GUID *>(&DecompressGuid), nullptr, &Interface),
              Present ? EFI_SUCCESS : EFI_NOT_FOUND);
    if (!Present) continue;
    auto *Decompress = static_cast<EFI_DECOMPRESS_PROTOCOL *>(Interface);
    UINT32 DestinationSize = 0, ScratchSize = 0;
    uint8_t Source[8] = {};
    EXPECT_EQ(Decompress->GetInfo(Decompress, Source, sizeof(Source), &DestinationSize, &ScratchSize),
              EFI_UNSUPPORTED);
    EXPECT_EQ(Decompress->Decompress(Decompress, Source, sizeof(Source), nullptr, 0, nullptr, 0), EFI_UNSUPPORTED);
    // The count of two relies on boot() having started this pass with an empty fault list. Faults
    // are kept in call order, so GetInfo comes first.
    ASSERT_EQ(Fw->faults().size(), 2u);
    EXPECT_NE(Fw->faults()[0].find("EFI_DECOMPRESS_PROTOCOL GetInfo"), std::string::npos);
  }
}

}  // namespace
}  // namespace fwtest
