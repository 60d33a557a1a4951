// Boot services as the driver calls them through the system table: the tables themselves,
// pool allocation with its audit, and the handle database.
#include <zlib.h>

#include "FirmwareFixture.h"

namespace fwtest {
namespace {

// The boot services take EFI_GUID pointers without const, so these constants go through const_cast
// at each call.
constexpr EFI_GUID HookGuid = sim::platform::LogoHookProtocol;
constexpr EFI_GUID BadgingGuid = sim::platform::OemBadgingProtocol;
constexpr EFI_GUID VolumeGuid = sim::platform::FirmwareVolume2Protocol;

// Recomputes a table's CRC32 over the HeaderSize bytes its own header declares. Header must be the
// one at the start of Table, because the size is taken from it and the field offset below is
// counted from the table's first byte.
uint32_t CrcOf(const void *Table, const EFI_TABLE_HEADER &Header) {
  std::vector<uint8_t> Copy(static_cast<const uint8_t *>(Table),
                            static_cast<const uint8_t *>(Table) + Header.HeaderSize);
  // The stored checksum cannot cover itself, so it counts as zero. Working on a copy keeps the
  // live table, and the value the caller compares with, unchanged.
  std::memset(Copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
  return static_cast<uint32_t>(crc32(0L, Copy.data(), static_cast<uInt>(Copy.size())));
}

using BootServicesTest = FirmwareTest;

TEST_F(BootServicesTest, TablesCarryTheirHeadersAndChecksums) {
  boot();
  EFI_SYSTEM_TABLE *St = Fw->systemTable();
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(St->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  // The major revision is in the upper 16 bits: 2.70 is encoded as 0x00020046, which shifts down
  // to 2.
  EXPECT_EQ(St->Hdr.Revision >> 16, 2u);
  EXPECT_EQ(St->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(St->BootServices->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(St->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(St->RuntimeServices->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EXPECT_NE(St->FirmwareVendor, nullptr);
  // Starting from an empty list makes index 0 below the entry this test adds.
  EXPECT_EQ(St->NumberOfTableEntries, 0u);
  EXPECT_EQ(St->Hdr.CRC32, CrcOf(St, St->Hdr));
  EXPECT_EQ(St->BootServices->Hdr.CRC32, CrcOf(St->BootServices, St->BootServices->Hdr));
  EXPECT_EQ(St->RuntimeServices->Hdr.CRC32, CrcOf(St->RuntimeServices, St->RuntimeServices->Hdr));

  // A configuration table added later (the DXE services table, say) is listed and the
  // system table's checksum follows.
  static int DxeServices = 0;
  constexpr EFI_GUID DxeGuid = sim::platform::DxeServicesTable;
  // St was fetched before this call and is read again after it, so the firmware has to update the
  // system table in place. The entry count is part of the checksummed bytes, which is why the CRC
  // must be renewed as well.
  Fw->addConfigurationTable(DxeGuid, &DxeServices);
  ASSERT_EQ(St->NumberOfTableEntries, 1u);
  EXPECT_TRUE(SameGuid(St->ConfigurationTable[0].VendorGuid, DxeGuid));
  EXPECT_EQ(St->ConfigurationTable[0].VendorTable, &DxeServices);
  EXPECT_EQ(St->Hdr.CRC32, CrcOf(St, St->Hdr));
}

// One spelling of the member gives both its offset and the name expected in the fault text, so the
// two cannot drift apart.
#define BOOT_SLOT(Member) \
  Slot { offsetof(EFI_BOOT_SERVICES, Member), #Member }
// For members that return void: the false tells the test below to ignore whatever the call appears
// to return.
#define BOOT_VOID_SLOT(Member) \
  Slot { offsetof(EFI_BOOT_SERVICES, Member), #Member, false }
// Holds the members of the table except AllocatePool, FreePool, InstallProtocolInterface,
// HandleProtocol, LocateHandleBuffer and LocateProtocol, which the other tests exercise. A service
// that gains an implementation has to leave this list, or the test below fails on its status and
// fault count.
const Slot UnimplementedBootServices[] = {
    BOOT_SLOT(RaiseTPL),
    BOOT_VOID_SLOT(RestoreTPL),
    BOOT_SLOT(AllocatePages),
    BOOT_SLOT(FreePages),
    BOOT_SLOT(GetMemoryMap),
    BOOT_SLOT(CreateEvent),
    BOOT_SLOT(SetTimer),
    BOOT_SLOT(WaitForEvent),
    BOOT_SLOT(SignalEvent),
    BOOT_SLOT(CloseEvent),
    BOOT_SLOT(CheckEvent),
    BOOT_SLOT(ReinstallProtocolInterface),
    BOOT_SLOT(UninstallProtocolInterface),
    BOOT_SLOT(Reserved),
    BOOT_SLOT(RegisterProtocolNotify),
    BOOT_SLOT(LocateHandle),
    BOOT_SLOT(LocateDevicePath),
    BOOT_SLOT(InstallConfigurationTable),
    BOOT_SLOT(LoadImage),
    BOOT_SLOT(StartImage),
    BOOT_SLOT(Exit),
    BOOT_SLOT(UnloadImage),
    BOOT_SLOT(ExitBootServices),
    BOOT_SLOT(GetNextMonotonicCount),
    BOOT_SLOT(Stall),
    BOOT_SLOT(SetWatchdogTimer),
    BOOT_SLOT(ConnectController),
    BOOT_SLOT(DisconnectController),
    BOOT_SLOT(OpenProtocol),
    BOOT_SLOT(CloseProtocol),
    BOOT_SLOT(OpenProtocolInformation),
    BOOT_SLOT(ProtocolsPerHandle),
    BOOT_SLOT(InstallMultipleProtocolInterfaces),
    BOOT_SLOT(UninstallMultipleProtocolInterfaces),
    BOOT_SLOT(CalculateCrc32),
    BOOT_VOID_SLOT(CopyMem),
    BOOT_VOID_SLOT(SetMem),
    BOOT_SLOT(CreateEventEx),
};

TEST_F(BootServicesTest, EveryMemberIsFilledAndUnimplementedOnesReportTheirName) {
  boot();
  // Everything after the header is pointer-sized, Reserved included, so stepping by sizeof(void *)
  // visits each member once. This catches a null slot even when the member is missing from the
  // list above.
  for (size_t Offset = sizeof(EFI_TABLE_HEADER); Offset < sizeof(EFI_BOOT_SERVICES); Offset += sizeof(void *)) {
    EXPECT_NE(SlotAt(bs(), Offset), nullptr) << "boot services slot at offset " << Offset;
  }
  for (const Slot &S : UnimplementedBootServices) {
    size_t FaultsBefore = Fw->faults().size();
    // The slot is called without arguments whatever the member's real signature. That suits only
    // stubs that ignore their parameters, so an implemented service must not be called this way.
    EFI_STATUS Status = SlotAt(bs(), S.offset)();
    if (S.returnsStatus) {
      EXPECT_EQ(Status, EFI_UNSUPPORTED) << S.name;
    }
    // Each call must add exactly one fault, and the assertion also ensures that back() below has
    // an element belonging to this call.
    ASSERT_EQ(Fw->faults().size(), FaultsBefore + 1) << S.name;
    EXPECT_EQ(Fw->faults().back(), std::string("driver called unimplemented boot service ") + S.name);
    EXPECT_EQ(Fw->calls().back().service, S.name);
  }
}

TEST_F(BootServicesTest, AllocatePoolHandsOutPatternFilledBootServicesData) {
  boot();
  VOID *A = nullptr;
  VOID *B = nullptr;
  // 13 is not a multiple of 8, so the audit's byte count shows whether the requested size or a
  // rounded one is kept.
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 13, &A), EFI_SUCCESS);
  // A request for 0 bytes succeeds too. It yields a pointer of its own that must be freed, and
  // counts as a live buffer adding nothing to liveBytes: 2 buffers, 13 + 0 bytes.
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 0, &B), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(A) % 8, 0u);
  EXPECT_NE(A, B);
  auto *Bytes = static_cast<uint8_t *>(A);
  // The fill is not zero, so a driver that relies on fresh pool being cleared reads 0xAF instead
  // of passing by luck.
  EXPECT_TRUE(std::all_of(Bytes, Bytes + 13, [](uint8_t V) { return V == 0xAF; }));

  sim::Firmware::PoolAudit Audit = Fw->audit();
  EXPECT_EQ(Audit.liveBuffers, 2u);
  EXPECT_EQ(Audit.liveBytes, 13u);
  EXPECT_TRUE(auditHas("leak: 13-byte buffer")) << auditText();
  EXPECT_TRUE(auditHas("from driver AllocatePool")) << auditText();

  EXPECT_EQ(bs()->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(B), EFI_SUCCESS);
  // The leaks reported above are gone once both buffers are freed: a leak describes the state at
  // the time of the audit and is not kept as a lasting error.
  EXPECT_TRUE(Fw->audit().clean()) << auditText();
}

TEST_F(BootServicesTest, AllocatePoolRejectsWrongTypesAndMissingPointers) {
  struct Case {
    EFI_MEMORY_TYPE type;
    bool nullBuffer;
    const char *error;
  };
  // The error text carries the numeric EFI_MEMORY_TYPE value: EfiLoaderData is 2,
  // EfiBootServicesCode 3 and EfiRuntimeServicesData 6. The last row has an accepted type, so only
  // its null pointer can cause the refusal.
  const Case Cases[] = {
      {EfiLoaderData, false, "pool type 2"},
      {EfiRuntimeServicesData, false, "pool type 6"},
      {EfiBootServicesCode, false, "pool type 3"},
      {EfiBootServicesData, true, "null Buffer"},
  };
  for (const Case &C : Cases) {
    // Booting for each case starts a new audit, so an error from an earlier row cannot satisfy the
    // check for this one.
    boot();
    // This address is only compared, never dereferenced. A refused call must leave it in Buffer.
    VOID *Sentinel = reinterpret_cast<VOID *>(0x1234);
    VOID *Buffer = Sentinel;
    EXPECT_EQ(bs()->AllocatePool(C.type, 16, C.nullBuffer ? nullptr : &Buffer), EFI_INVALID_PARAMETER) << C.error;
    EXPECT_EQ(Buffer, Sentinel) << C.error;
    sim::Firmware::PoolAudit Audit = Fw->audit();
    EXPECT_EQ(Audit.liveBuffers, 0u);
    // No buffer is live, yet the audit is not clean: a refused request counts against the driver
    // just as a leak does.
    EXPECT_FALSE(Audit.clean());
    EXPECT_TRUE(auditHas(C.error)) << auditText();
  }
}

// The audit keeps errors in call order, and the indexed checks at the end depend on it. Moving one
// of the FreePool calls means moving its expectation too.
TEST_F(BootServicesTest, AuditReportsEveryMisuseOfFreePool) {
  boot();
  VOID *A = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &A), EFI_SUCCESS);
  uint64_t NotPool = 0;

  EXPECT_EQ(bs()->FreePool(&NotPool), EFI_INVALID_PARAMETER);
  // Eight bytes into a live 32-byte buffer. The message must name the enclosing buffer, and the
  // refusal must leave it live, because the proper free below still has to succeed.
  EXPECT_EQ(bs()->FreePool(static_cast<uint8_t *>(A) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->FreePool(A), EFI_SUCCESS);
  // Reading A after the free works only because the firmware holds on to the memory. The poison
  // value makes a use after free visible to the driver's tests.
  EXPECT_EQ(static_cast<uint8_t *>(A)[0], 0xDF) << "freed memory is poisoned";
  EXPECT_EQ(bs()->FreePool(A), EFI_INVALID_PARAMETER);
  // The consumer has its own entry point, so the audit can tell who freed the buffer again.
  EXPECT_EQ(Fw->consumerFreePool(A), EFI_INVALID_PARAMETER);

  sim::Firmware::PoolAudit Audit = Fw->audit();
  EXPECT_EQ(Audit.liveBuffers, 0u);
  // Three bad pointers and two repeated frees make five errors; the one proper free adds none. The
  // assertion also guards the indexing below.
  ASSERT_EQ(Audit.errors.size(), 5u) << auditText();
  EXPECT_NE(Audit.errors[0].find("which is not a pool buffer"), std::string::npos);
  EXPECT_NE(Audit.errors[1].find("points inside the 32-byte buffer"), std::string::npos);
  EXPECT_NE(Audit.errors[2].find("null pointer"), std::string::npos);
  EXPECT_NE(Audit.errors[3].find("driver freed the 32-byte buffer"), std::string::npos);
  EXPECT_NE(Audit.errors[3].find("again (first freed by driver)"), std::string::npos);
  EXPECT_NE(Audit.errors[4].find("consumer freed the 32-byte buffer"), std::string::npos);
}

// Two buffers are overrun to cover both moments of detection: A when it is freed, B when the audit
// looks at buffers still live. The writes at offsets 10 and 12 land in guard space the firmware
// keeps behind each 10-byte buffer.
TEST_F(BootServicesTest, AuditCatchesWritesPastTheEnd) {
  boot();
  VOID *A = nullptr;
  VOID *B = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 10, &A), EFI_SUCCESS);
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 10, &B), EFI_SUCCESS);
  static_cast<uint8_t *>(A)[10] = 0;  // one byte too far, found when freed
  static_cast<uint8_t *>(B)[12] = 0;  // found by the audit while still live
  // The overrun does not change the status of the free; it shows up in the audit alone.
  EXPECT_EQ(bs()->FreePool(A), EFI_SUCCESS);
  EXPECT_TRUE(auditHas("written past the end: 10-byte buffer")) << auditText();
  EXPECT_TRUE(auditHas("found when driver freed it")) << auditText();
  sim::Firmware::PoolAudit Audit = Fw->audit();
  // B is never freed, so the audit also lists a leak, and the count looks at overrun messages
  // only. Two means that A, already reported when freed, is not reported a second time.
  EXPECT_EQ(std::count_if(Audit.errors.begin(), Audit.errors.end(),
                          [](const std::string &E) { return E.find("written past the end") != std::string::npos; }),
            2);
}

TEST_F(BootServicesTest, InjectedAllocationFailuresLeaveTheCallerPointerAlone) {
  // Allocation numbers start at 0, so 1 fails the second request. The size list works
  // independently and fails a request of exactly 100 bytes whatever its number.
  Config.failAllocations = {1};
  Config.failAllocationSizes = {100};
  boot();
  VOID *Sentinel = reinterpret_cast<VOID *>(0x5678);
  struct Step {
    UINTN size;
    EFI_STATUS expected;
  };
  // Request 0 succeeds, request 1 fails by number, request 2 has the same size and succeeds,
  // request 3 fails by size, and request 4 at 99 bytes shows that the size is matched exactly and
  // is not a limit.
  const Step Steps[] = {{8, EFI_SUCCESS},
                        {8, EFI_OUT_OF_RESOURCES},
                        {8, EFI_SUCCESS},
                        {100, EFI_OUT_OF_RESOURCES},
                        {99, EFI_SUCCESS}};
  std::vector<VOID *> Live;
  for (const Step &S : Steps) {
    VOID *Buffer = Sentinel;
    EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, S.size, &Buffer), S.expected) << S.size;
    if (S.expected == EFI_SUCCESS) {
      Live.push_back(Buffer);
    } else {
      EXPECT_EQ(Buffer, Sentinel);
    }
  }
  // Only the three successful steps left a buffer; an injected failure must not be counted as one.
  EXPECT_EQ(Fw->audit().liveBuffers, 3u);

  // The firmware's own allocations for the driver count too.
  Config.failAllocations = {0};
  // Cleared so that only the number can cause the failure below.
  Config.failAllocationSizes = {};
  // The new boot restarts the numbering and the audit: number 0 is now the handle array of
  // LocateHandleBuffer, and the three buffers left live above no longer count.
  boot();
  UINTN Count = 77;
  EFI_HANDLE *Handles = nullptr;
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&VolumeGuid), nullptr, &Count, &Handles),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Handles, nullptr);
  EXPECT_TRUE(Fw->audit().clean());
}

TEST_F(BootServicesTest, InstallProtocolInterfaceChecksItsArguments) {
  boot();
  static int First = 0;
  EFI_HANDLE Existing = nullptr;
  // A null handle on input asks for a new one. This first install supplies the existing handle
  // that the cases below need, with the badging protocol already on it.
  ASSERT_EQ(
      bs()->InstallProtocolInterface(&Existing, const_cast<EFI_GUID *>(&BadgingGuid), EFI_NATIVE_INTERFACE, &First),
      EFI_SUCCESS);
  ASSERT_NE(Existing, nullptr);

  uint64_t NotAHandle = 0;
  struct Case {
    const char *what;
    bool nullHandlePointer;
    EFI_HANDLE handle;
    const EFI_GUID *protocol;
    UINT32 type;
    EFI_STATUS expected;
  };
  // A protocol may sit on a handle only once, which the duplicate row breaks. The two successful
  // rows put the same protocol on different handles, which is allowed. EFI_NATIVE_INTERFACE is 0,
  // so type 1 is any other value.
  const Case Cases[] = {
      {"null handle pointer", true, nullptr, &HookGuid, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
      {"null protocol", false, nullptr, nullptr, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
      {"non-native interface type", false, nullptr, &HookGuid, 1, EFI_INVALID_PARAMETER},
      {"not a handle", false, &NotAHandle, &HookGuid, EFI_NATIVE_INTERFACE, EFI_INVALID_PARAMETER},
      {"protocol already on the handle", false, Existing, &BadgingGuid, EFI_NATIVE_INTERFACE,
       EFI_INVALID_PARAMETER},
      {"another protocol on an existing handle", false, Existing, &HookGuid, EFI_NATIVE_INTERFACE, EFI_SUCCESS},
      {"the image handle", false, Fw->imageHandle(), &HookGuid, EFI_NATIVE_INTERFACE, EFI_SUCCESS},
  };
  static int Interface = 0;
  for (const Case &C : Cases) {
    // The service may write through the handle pointer, so it gets a copy and the row keeps the
    // original for the comparison.
    EFI_HANDLE Handle = C.handle;
    size_t Before = Fw->installations().size();
    EFI_STATUS Status =
        bs()->InstallProtocolInterface(C.nullHandlePointer ? nullptr : &Handle, const_cast<EFI_GUID *>(C.protocol),
                                       static_cast<EFI_INTERFACE_TYPE>(C.type), &Interface);
    EXPECT_EQ(Status, C.expected) << C.what;
    EXPECT_EQ(Handle, C.handle) << C.what << ": an existing handle stays as it is";
    // Refused installs are logged as well, so the log grows by one for each case that reaches the
    // service.
    ASSERT_EQ(Fw->installations().size(), Before + 1) << C.what;
    EXPECT_EQ(Fw->installations().back().status, C.expected) << C.what;
  }
  // Only the two successful installs of the hook are there, on the handles asked for.
  std::vector<void *> Hooks = Fw->locateAll(HookGuid);
  // The same address appears twice because the list has one entry per handle, not per distinct
  // interface.
  EXPECT_EQ(Hooks, (std::vector<void *>{&Interface, &Interface}));
  VOID *Found = nullptr;
  // Asking the image handle directly shows that one of the two entries really is on it and not on
  // a newly made handle.
  EXPECT_EQ(bs()->HandleProtocol(Fw->imageHandle(), const_cast<EFI_GUID *>(&HookGuid), &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Interface);
}

TEST_F(BootServicesTest, InstallResultsInjectFailuresByCallNumber) {
  // Results are taken by call number. The third install has no entry and runs normally, so a list
  // needs to reach only as far as its last failure.
  Config.installResults = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES};
  boot();
  static int Primary = 0, Alt = 0, Third = 0;
  EFI_HANDLE H1 = nullptr, H2 = nullptr, H3 = nullptr;
  EXPECT_EQ(
      bs()->InstallProtocolInterface(&H1, const_cast<EFI_GUID *>(&BadgingGuid), EFI_NATIVE_INTERFACE, &Primary),
      EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallProtocolInterface(&H2, const_cast<EFI_GUID *>(&BadgingGuid), EFI_NATIVE_INTERFACE, &Alt),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs()->InstallProtocolInterface(&H3, const_cast<EFI_GUID *>(&BadgingGuid), EFI_NATIVE_INTERFACE, &Third),
            EFI_SUCCESS);
  EXPECT_NE(H1, nullptr);
  // A failed install must not hand out a handle: H2 stays null, as it was before the call.
  EXPECT_EQ(H2, nullptr);
  EXPECT_NE(H3, nullptr);
  EXPECT_NE(H1, H3);
  // The refused interface must not be found either, and the others keep their installation order.
  EXPECT_EQ(Fw->locateAll(BadgingGuid), (std::vector<void *>{&Primary, &Third}));

  const auto &I = Fw->installations();
  // The failed attempt keeps its place in the log, so an index here is the install's call number.
  ASSERT_EQ(I.size(), 3u);
  EXPECT_EQ(I[0].interface, &Primary);
  EXPECT_EQ(I[0].handle, H1);
  EXPECT_EQ(I[1].interface, &Alt);
  EXPECT_EQ(I[1].status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(SameGuid(I[2].protocol, BadgingGuid));
}

TEST_F(BootServicesTest, LocateProtocolAnswersInInstallationOrder) {
  boot();
  static int HookA = 0, HookB = 0;
  // These go in through the firmware object, as another driver's protocols would, and not through
  // the service under test.
  Fw->installProtocol(HookGuid, &HookA);
  Fw->installProtocol(HookGuid, &HookB);
  VOID *Interface = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(const_cast<EFI_GUID *>(&HookGuid), nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &HookA);

  // Preset to a non-null address so that the clearing on EFI_NOT_FOUND can be seen.
  // LocateHandleBuffer treats its output differently: there the caller's pointer is left alone.
  Interface = &HookB;
  EXPECT_EQ(bs()->LocateProtocol(const_cast<EFI_GUID *>(&BadgingGuid), nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);

  EXPECT_EQ(bs()->LocateProtocol(nullptr, nullptr, &Interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->LocateProtocol(const_cast<EFI_GUID *>(&HookGuid), nullptr, nullptr), EFI_INVALID_PARAMETER);

  int Key = 0;
  Interface = &HookB;
  // The hook is installed and would be found without a key, so the key alone causes the refusal.
  // Unlike the null arguments above, the test expects it to be noted as a fault.
  EXPECT_EQ(bs()->LocateProtocol(const_cast<EFI_GUID *>(&HookGuid), &Key, &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_TRUE(hasFault("registration key"));
}

TEST_F(BootServicesTest, LocateHandleBufferGivesTheCallerAPoolArray) {
  // The addresses are deliberately out of order, so publication order differs from address order
  // and a sorted result would fail.
  Config.publishedVolumes = {0xFFE60000, 0xFFA50000, 0xFFB00000};
  boot();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&VolumeGuid), nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  std::vector<void *> Volumes = Fw->locateAll(VolumeGuid);
  ASSERT_EQ(Volumes.size(), 3u);
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Fv = nullptr;
    // Handles are opaque, so each is resolved to its interface before it is compared with the
    // published list.
    ASSERT_EQ(bs()->HandleProtocol(Handles[I], const_cast<EFI_GUID *>(&VolumeGuid), &Fv), EFI_SUCCESS);
    EXPECT_EQ(Fv, Volumes[I]) << "handles come in publication order";
  }
  EXPECT_TRUE(auditHas("from LocateHandleBuffer on the driver's behalf")) << auditText();
  // The array belongs to the caller although the firmware allocated it; a driver that forgets this
  // call leaves a leak in the audit.
  EXPECT_EQ(bs()->FreePool(Handles), EFI_SUCCESS);
  EXPECT_TRUE(Fw->audit().clean()) << auditText();

  // No match: a count of 0, nothing allocated, the caller's pointer as it was.
  EFI_HANDLE *Sentinel = reinterpret_cast<EFI_HANDLE *>(0x4321);
  Handles = Sentinel;
  Count = 9;
  // Nothing has installed the hook in this boot. Count and Handles start with values other than
  // the expected outcome, so a service that left Count alone or cleared Handles would be noticed.
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&HookGuid), nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Handles, Sentinel);
  EXPECT_TRUE(Fw->audit().clean());
}

TEST_F(BootServicesTest, LocateHandleBufferRejectsWhatTheBoardDoesNotOffer) {
  boot();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_GUID *Fv2 = const_cast<EFI_GUID *>(&VolumeGuid);
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, Fv2, nullptr, nullptr, &Handles), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, Fv2, nullptr, &Count, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, nullptr, nullptr, &Count, &Handles), EFI_INVALID_PARAMETER);
  // 7 is outside the search types UEFI defines, which run from 0 to 2.
  EXPECT_EQ(bs()->LocateHandleBuffer(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), Fv2, nullptr, &Count, &Handles),
            EFI_INVALID_PARAMETER);
  // This check has to come before the next call. Invalid arguments give only an error status,
  // while the AllHandles request below records a fault.
  EXPECT_TRUE(Fw->faults().empty());
  // UEFI allows AllHandles without a protocol, so this is a valid request that the simulated
  // firmware does not support, and the status differs from the invalid ones.
  EXPECT_EQ(bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_UNSUPPORTED);
  EXPECT_TRUE(hasFault("ByProtocol only"));
  EXPECT_TRUE(Fw->audit().clean());
}

TEST_F(BootServicesTest, HandleProtocolChecksHandleAndProtocol) {
  boot();
  EFI_HANDLE Volume = nullptr;
  {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&VolumeGuid), nullptr, &Count, &Handles),
              EFI_SUCCESS);
    // The handle is copied out before the array is freed, since freed pool is overwritten. The
    // handle itself does not belong to the array and stays valid.
    Volume = Handles[0];
    bs()->FreePool(Handles);
  }
  uint64_t NotAHandle = 0;
  struct Case {
    const char *what;
    EFI_HANDLE handle;
    const EFI_GUID *protocol;
    bool nullInterface;
    EFI_STATUS expected;
  };
  // A genuine handle that lacks the protocol gives EFI_UNSUPPORTED; a null or unknown handle gives
  // EFI_INVALID_PARAMETER. The driver can therefore tell a missing protocol from a bad argument.
  const Case Cases[] = {
      {"the volume's protocol", Volume, &VolumeGuid, false, EFI_SUCCESS},
      {"a protocol the handle lacks", Volume, &BadgingGuid, false, EFI_UNSUPPORTED},
      {"null handle", nullptr, &VolumeGuid, false, EFI_INVALID_PARAMETER},
      {"not a handle", &NotAHandle, &VolumeGuid, false, EFI_INVALID_PARAMETER},
      {"null protocol", Volume, nullptr, false, EFI_INVALID_PARAMETER},
      {"null interface pointer", Volume, &VolumeGuid, true, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    // Starts non-null so that the clearing in the unsupported case is visible. For invalid
    // arguments the test makes no claim about the output.
    VOID *Interface = &NotAHandle;
    EXPECT_EQ(
        bs()->HandleProtocol(C.handle, const_cast<EFI_GUID *>(C.protocol), C.nullInterface ? nullptr : &Interface),
        C.expected)
        << C.what;
    if (C.expected == EFI_SUCCESS) {
      // Entry 0 matches because the handle above was also the first one returned.
      EXPECT_EQ(Interface, Fw->locateAll(VolumeGuid)[0]);
    } else if (C.expected == EFI_UNSUPPORTED) {
      EXPECT_EQ(Interface, nullptr);
    }
  }
}

// Failure injection for the volume lookups: HandleProtocol refused on the chosen volume's
// handle only, and LocateHandleBuffer finding nothing on the chosen calls only.
TEST_F(BootServicesTest, ChosenVolumeLookupsFail) {
  Config.failHandleProtocolVolumes = {0xFFE60000};
  // Calls are numbered from 0, so the second and fourth lookups fail and those between them must
  // recover.
  Config.failLocateHandleBufferCalls = {1, 3};
  boot();
  // The firmware's own list is not subject to the injected failures, so it supplies the expected
  // interfaces.
  std::vector<void *> Volumes = Fw->locateAll(VolumeGuid);
  ASSERT_EQ(Volumes.size(), 2u);
  const EFI_STATUS Expected[] = {EFI_SUCCESS, EFI_NOT_FOUND, EFI_SUCCESS, EFI_NOT_FOUND, EFI_SUCCESS};
  for (size_t Call = 0; Call < std::size(Expected); ++Call) {
    SCOPED_TRACE("LocateHandleBuffer call " + std::to_string(Call));
    EFI_HANDLE *Sentinel = reinterpret_cast<EFI_HANDLE *>(0x4321);
    EFI_HANDLE *Handles = Sentinel;
    UINTN Count = 9;
    ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&VolumeGuid), nullptr, &Count, &Handles),
              Expected[Call]);
    // An injected failure has to look like an ordinary search without a match: count 0 and the
    // caller's pointer untouched. There is no array to free, hence the continue.
    if (EFI_ERROR(Expected[Call])) {
      EXPECT_EQ(Count, 0u);
      EXPECT_EQ(Handles, Sentinel);
      continue;
    }
    ASSERT_EQ(Count, 2u);
    VOID *Fv = &Count;
    EXPECT_EQ(bs()->HandleProtocol(Handles[0], const_cast<EFI_GUID *>(&VolumeGuid), &Fv), EFI_SUCCESS);
    EXPECT_EQ(Fv, Volumes[0]) << "the volume at 0xFFA50000 answers";
    // Fv still holds the first volume's interface here, so the null below proves that the refused
    // call cleared it.
    EXPECT_EQ(bs()->HandleProtocol(Handles[1], const_cast<EFI_GUID *>(&VolumeGuid), &Fv), EFI_UNSUPPORTED);
    EXPECT_EQ(Fv, nullptr) << "the volume at 0xFFE60000 is refused";
    // Each successful lookup allocates a new array, and the clean audit after the loop needs every
    // one of them freed.
    EXPECT_EQ(bs()->FreePool(Handles), EFI_SUCCESS);
  }
  // Injected failures are planned, so they must not be logged as faults, or a test using them
  // could not check for driver mistakes.
  EXPECT_TRUE(Fw->faults().empty());
  EXPECT_TRUE(Fw->audit().clean()) << auditText();
}

TEST_F(BootServicesTest, ServicesBelongToTheNewestFirmwareAlive) {
  boot();
  // Kept from the first firmware so that the call below goes through the older table while a newer
  // instance exists.
  EFI_BOOT_SERVICES *OldServices = bs();
  auto Newer = std::make_unique<sim::Firmware>(Config, [this]() { return Flash.span(); });
  VOID *Buffer = nullptr;
  // The service functions take no firmware argument, so which instance serves a call depends on
  // which is alive, not on whose table was used. The buffer is therefore counted by Newer and not
  // by Fw.
  ASSERT_EQ(OldServices->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Newer->audit().liveBuffers, 1u);
  EXPECT_EQ(Fw->audit().liveBuffers, 0u);
  // Freed through Newer while it still exists, since that instance owns the buffer.
  EXPECT_EQ(Newer->consumerFreePool(Buffer), EFI_SUCCESS);
  Newer.reset();
  // With the newer one gone, the older one serves again.
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Fw->audit().liveBuffers, 1u);
  // The same variable now holds a buffer of the older firmware, which shows that destroying the
  // newer one handed the services back.
  EXPECT_EQ(bs()->FreePool(Buffer), EFI_SUCCESS);
}

TEST_F(BootServicesTest, EveryCallIsRecordedWithItsStatus) {
  boot();
  VOID *A = nullptr;
  VOID *Hook = nullptr;
  // The statuses of these four calls are not checked here because the log is what is under test;
  // it must hold them in this order.
  bs()->AllocatePool(EfiBootServicesData, 4, &A);
  bs()->LocateProtocol(const_cast<EFI_GUID *>(&HookGuid), nullptr, &Hook);
  bs()->FreePool(A);
  bs()->FreePool(A);
  const auto &Calls = Fw->calls();
  // Lookups that find nothing and refused frees are logged too, so four calls give four entries.
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[0].service, "AllocatePool");
  EXPECT_EQ(Calls[0].status, EFI_SUCCESS);
  EXPECT_NE(Calls[0].detail.find("4 bytes"), std::string::npos);
  EXPECT_EQ(Calls[1].service, "LocateProtocol");
  EXPECT_EQ(Calls[1].status, EFI_NOT_FOUND);
  // The detail text names the protocol asked for, so a failed lookup can be traced to its GUID.
  EXPECT_NE(Calls[1].detail.find("18430208-8F1A-43B0-8F58-1BB5C0DA00D1"), std::string::npos);
  EXPECT_EQ(Calls[2].service, "FreePool");
  // This is the second free of A; the log keeps each call's own status even when service and
  // pointer are the same.
  EXPECT_EQ(Calls[3].status, EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace fwtest
