// The SMM flash service on its own, over a flash code that records what it is asked to do:
// Write and Erase only queue, Execute(0) carries the queue out in order, failures as set, and
// the account of every call. The SMST that hands the service to a DXE driver on a capable
// platform, and the end of boot services as the route sees it.
#include "FirmwareFixture.h"
#include "uefi/FlashProtectionService.h"

namespace fwtest {
namespace {

using Member = sim::FlashProtectionService::Member;

// Does what it is told on a 6 MiB array, or fails from the Nth request on.
class RecordingFlash : public sim::FlashProtectionService::Flash {
 public:
  // Every byte starts at 0xFF, the erased state, so a write can clear any bit in it.
  RecordingFlash() : Bytes(WindowSize, 0xFF) {}
  // Offset is taken as the start of a block and is not rounded here, so the service has to align
  // it first. The request is logged before the failure check, so Done holds failed requests too.
  EFI_STATUS eraseBlock(uint64_t Offset) override {
    Done.push_back("erase " + std::to_string(Offset));
    if (Failing()) return EFI_DEVICE_ERROR;
    std::fill_n(Bytes.begin() + static_cast<std::ptrdiff_t>(Offset), 4096, 0xFF);
    return EFI_SUCCESS;
  }
  EFI_STATUS write(uint64_t Offset, std::span<const uint8_t> Data) override {
    Done.push_back("write " + std::to_string(Offset) + " " + std::to_string(Data.size()));
    if (Failing()) return EFI_DEVICE_ERROR;
    // AND models flash: a write can clear bits but not set them. 0x12 over 0xFF gives 0x12, while
    // 0xFF over 0x12 leaves 0x12 until the block is erased.
    for (size_t I = 0; I < Data.size(); ++I) Bytes[Offset + I] &= Data[I];
    return EFI_SUCCESS;
  }
  std::string account() override { return "did " + std::to_string(Done.size()); }
  // Counts the request as it answers, so it must be called exactly once per request. FailFrom is
  // the number that succeed first: with 1, the first request gives 1 > 1, false, and the second 2
  // > 1, true.
  bool Failing() { return ++Requests > FailFrom; }

  std::vector<uint8_t> Bytes;
  std::vector<std::string> Done;
  size_t Requests = 0;
  // The largest size_t, which Requests can't exceed, so nothing fails unless a test lowers it.
  size_t FailFrom = ~size_t{0};
};

std::vector<std::string> Account(const sim::FlashProtectionService &S) {
  std::vector<std::string> Lines;
  for (const auto &C : S.calls()) Lines.push_back(sim::describeFlashProtectionCall(C));
  return Lines;
}

TEST(FlashProtectionService, WriteAndEraseOnlyQueueExecuteCarriesThemOutInOrder) {
  RecordingFlash Flash;
  sim::FlashProtectionService Service(Flash);
  sim::FlashProtectionInterface *I = Service.interface();
  std::vector<uint8_t> Data = {0x12, 0x34, 0x56};
  EXPECT_EQ(I->Erase(I, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(I->Write(I, 0x1000, Data.size(), Data.data()), EFI_SUCCESS);
  // Had the service kept only the pointer, Execute would write 0x00 and the check for 0x12 at
  // 0x1000 below would fail.
  Data[0] = 0x00;  // the request was copied when it was handed over
  EXPECT_TRUE(Flash.Done.empty()) << "nothing happens before Execute";
  EXPECT_EQ(Service.queued(), 2u);
  EXPECT_EQ(I->Execute(I, 0), EFI_SUCCESS);
  // 0x1234 is rounded down to its 4 KiB block, 0x1000, which is 4096 in decimal. The account below
  // still shows the offset as the caller gave it.
  EXPECT_EQ(Flash.Done, (std::vector<std::string>{"erase 4096", "write 4096 3"})) << "the erase takes the block";
  EXPECT_EQ(Flash.Bytes[0x1000], 0x12);
  EXPECT_EQ(Service.queued(), 0u);
  EXPECT_EQ(I->Execute(I, 0), EFI_SUCCESS) << "nothing queued, nothing to do";
  // The bracketed text comes from the flash's own account(), a running total. That is why the
  // second Execute still says "did 2" although it ran nothing.
  EXPECT_EQ(Account(Service), (std::vector<std::string>{
                                  "Erase @0x001234 -> EFI_SUCCESS", "Write @0x001000 3 -> EFI_SUCCESS",
                                  "Execute(0) ran 2 [did 2] -> EFI_SUCCESS", "Execute(0) [did 2] -> EFI_SUCCESS"}));
  EXPECT_TRUE(Service.faults().empty());
}

TEST(FlashProtectionService, ExecuteFailsAsSetAndDropsTheQueue) {
  struct Case {
    const char *What;
    // The cases show how the settings work: the listed statuses are used up one per Execute, then
    // the flag decides whether all later ones fail with the last status. In the second case the
    // flag is false, so round three succeeds.
    sim::FlashProtectionSettings Settings;
    std::vector<EFI_STATUS> Results;  // of three Write + Execute rounds
    size_t Carried;                   // requests the flash code ran
  } Cases[] = {
      {"no failures", {}, {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}, 3},
      {"the first two fail",
       {{EFI_DEVICE_ERROR, EFI_NOT_READY}, false, EFI_DEVICE_ERROR},
       {EFI_DEVICE_ERROR, EFI_NOT_READY, EFI_SUCCESS},
       1},
      {"always", {{}, true, EFI_ACCESS_DENIED}, {EFI_ACCESS_DENIED, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    RecordingFlash Flash;
    sim::FlashProtectionService Service(Flash, C.Settings);
    sim::FlashProtectionInterface *I = Service.interface();
    const uint8_t Byte = 0x00;
    for (EFI_STATUS Expected : C.Results) {
      EXPECT_EQ(I->Write(I, 0x20, 1, &Byte), EFI_SUCCESS);
      EXPECT_EQ(I->Execute(I, 0), Expected);
      EXPECT_EQ(Service.queued(), 0u) << "a failed Execute loses its request";
    }
    // Also shows that dropped requests don't come back: after two failures the third round carries
    // out only its own write, giving 1 rather than 3.
    EXPECT_EQ(Flash.Done.size(), C.Carried) << "a failing Execute carries out nothing";
  }
}

TEST(FlashProtectionService, AFailingRequestStopsTheRestAndGivesItsStatus) {
  RecordingFlash Flash;
  Flash.FailFrom = 1;
  sim::FlashProtectionService Service(Flash);
  sim::FlashProtectionInterface *I = Service.interface();
  const uint8_t Byte = 0x00;
  I->Write(I, 0, 1, &Byte);
  I->Write(I, 1, 1, &Byte);
  I->Write(I, 2, 1, &Byte);
  EXPECT_EQ(I->Execute(I, 0), EFI_DEVICE_ERROR);
  // The first write succeeds, the second is logged and then fails, and the third never reaches the
  // flash. carriedOut counts the failing request as well, hence 2 there too.
  EXPECT_EQ(Flash.Done.size(), 2u);
  EXPECT_EQ(Service.calls().back().carriedOut, 2u);
}

TEST(FlashProtectionService, RequestsOutsideTheWindowOrWithoutBytesPoisonTheNextExecute) {
  const uint8_t Byte = 0x00;
  // The bounds are tight: two bytes at 0x5FFFFF end one past the window, and an erase at 0x600000
  // is the first offset outside. The wrapped offset is 0xFFFFFFFFFFFFF000; adding a 4096-byte
  // block gives 0, so a check on the end alone would let it through.
  struct Case {
    const char *What;
    std::function<EFI_STATUS(sim::FlashProtectionInterface *)> Hand;
  } Cases[] = {
      {"a write past the window", [&](auto *I) { return I->Write(I, WindowSize - 1, 2, &Byte); }},
      {"a write of nothing", [&](auto *I) { return I->Write(I, 0, 0, &Byte); }},
      {"a null buffer", [&](auto *I) { return I->Write(I, 0, 1, nullptr); }},
      {"an erase past the window", [&](auto *I) { return I->Erase(I, WindowSize); }},
      {"an offset wrapped below the window", [&](auto *I) { return I->Erase(I, ~uint64_t{0} - 0xFFF); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    RecordingFlash Flash;
    sim::FlashProtectionService Service(Flash);
    sim::FlashProtectionInterface *I = Service.interface();
    // A valid request goes in first, so the empty log below proves that it is dropped along with
    // the bad one.
    EXPECT_EQ(I->Erase(I, 0), EFI_SUCCESS);
    EXPECT_EQ(C.Hand(I), EFI_INVALID_PARAMETER);
    EXPECT_EQ(I->Execute(I, 0), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(Flash.Done.empty()) << "nothing of a poisoned queue is carried out";
    EXPECT_EQ(I->Erase(I, 0), EFI_SUCCESS);
    EXPECT_EQ(I->Execute(I, 0), EFI_SUCCESS) << "the next queue is clean";
  }
}

TEST(FlashProtectionService, ForeignInterfacesAndUnknownExecuteValuesAreRefused) {
  RecordingFlash Flash;
  sim::FlashProtectionService Service(Flash);
  sim::FlashProtectionInterface *I = Service.interface();
  // The copy holds the same function pointers, so only its address tells it apart from the
  // service's own interface.
  sim::FlashProtectionInterface Other = *I;
  EXPECT_EQ(I->Erase(&Other, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service.queued(), 0u);
  EXPECT_EQ(I->Erase(I, 0), EFI_SUCCESS);
  EXPECT_EQ(I->Execute(I, 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Flash.Done.empty());
  // Stops the test before faults()[0] is read from an empty list. The count of one also shows that
  // the foreign interface above was refused without a fault.
  ASSERT_EQ(Service.faults().size(), 1u);
  EXPECT_NE(Service.faults()[0].find("only 0"), std::string::npos);
}

using SmmTest = FirmwareTest;

// On a capable platform the SMM base hands its SMST to a DXE driver too, and the service is
// found there at its GUID; elsewhere outside SMM nothing is written.
TEST_F(SmmTest, ACapablePlatformHandsOutTheSmstWithTheFlashService) {
  constexpr EFI_GUID ServiceGuid = sim::platform::FlashProtectionService;
  constexpr EFI_GUID SmmBase2Guid = sim::platform::SmmBase2Protocol;
  for (bool Capable : {false, true}) {
    SCOPED_TRACE(Capable ? "capable" : "plain");
    // Config has to be set before boot(), which builds a new Firmware from it on each pass.
    Config.smm = sim::SmmMode::Outside;
    Config.smstOutsideSmm = Capable;
    boot();
    // Hides the fixture's Flash in this scope. The firmware still reads the fixture's guarded
    // window; only the service works on this one.
    RecordingFlash Flash;
    sim::FlashProtectionService Service(Flash);
    Fw->installSmmProtocol(ServiceGuid, Service.interface());
    VOID *Interface = nullptr;
    ASSERT_EQ(bs()->LocateProtocol(const_cast<EFI_GUID *>(&SmmBase2Guid), nullptr, &Interface), EFI_SUCCESS);
    auto *Base = static_cast<EFI_SMM_BASE2_PROTOCOL *>(Interface);
    EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
    EXPECT_EQ(Base->GetSmstLocation(Base, &Smst), Capable ? EFI_SUCCESS : EFI_UNSUPPORTED);
    if (!Capable) {
      // Smst was set to null before the call, so this alone can't tell an untouched pointer from
      // one written as null.
      EXPECT_EQ(Smst, nullptr);
      continue;
    }
    ASSERT_NE(Smst, nullptr);
    VOID *Found = nullptr;
    EXPECT_EQ(Smst->SmmLocateProtocol(&ServiceGuid, nullptr, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, Service.interface());
  }
}

TEST_F(SmmTest, EndingBootServicesNullsTheSystemTablesMemberOnly) {
  boot();
  // Must be taken before endBootServices(), because bs() reads the pointer from the system table,
  // where it is null afterwards.
  EFI_BOOT_SERVICES *Cached = bs();
  UINT32 Crc = Fw->systemTable()->Hdr.CRC32;
  Fw->endBootServices();
  EXPECT_EQ(Fw->systemTable()->BootServices, nullptr);
  // The header's CRC32 covers the table's contents, so clearing a member calls for a new value.
  EXPECT_NE(Fw->systemTable()->Hdr.CRC32, Crc);
  VOID *Buffer = nullptr;
  EXPECT_EQ(Cached->AllocatePool(EfiBootServicesData, 16, &Buffer), EFI_SUCCESS) << "cached pointers still work";
  EXPECT_EQ(Cached->FreePool(Buffer), EFI_SUCCESS);
}

}  // namespace
}  // namespace fwtest
