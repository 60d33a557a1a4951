// Loops that depend on progress end on any register or flash content: a controller that never
// finishes a cycle costs one full wait and the boot still ends, serves its logo and writes
// nothing; addresses that do not translate end the comparison, the descriptor read and the
// verified program with a failure instead of asking for the same chunk forever.
#include "SpiScenario.h"
#include "flash/FlashPart.h"

namespace {

using namespace spitest;

// Identification and every erase wait on the PM timer; with the power-management block elsewhere
// each delay ends after its bound and the record is still written through the controller.
TEST(SpiProgress, APmTimerThatNeverCountsEndsEveryDelayAndTheRecordIsWritten) {
  sim::BoardConfig Config = SpiBoard("W25Q64");
  Config.PmTimerAbsent = true;
  sim::Board Board(Config);
  std::vector<uint8_t> Before = Board.Device();
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(Clean(Report));
  size_t Changed = 0;
  for (size_t I = 0; I < Before.size(); ++I) Changed += Before[I] != Board.Device()[I];
  EXPECT_GT(Changed, 0u) << "the record reached the part";
  EXPECT_LE(Changed, 8u);
}

TEST(SpiProgress, AControllerThatNeverFinishesCostsOneWaitAndTheBootEnds) {
  sim::BoardConfig Config = SpiBoard("W25Q64");
  Config.Spi->ControllerNeverDone = true;
  Config.Trace = false;  // the one full wait is 0x4000000 status reads
  Config.AccessBudget = 0x4000000 + 2000000;
  sim::Board Board(Config);
  std::vector<uint8_t> Before = Board.Device();
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(Clean(Report));
  // The first cycle, the JEDEC id read, ran on and no later start was taken: nothing was sent.
  ASSERT_EQ(Report.SpiCycles.size(), 1u);
  EXPECT_EQ(Report.SpiCycles[0].Type, 6);
  EXPECT_TRUE(Report.SpiCommands.empty());
  EXPECT_EQ(Board.Device(), Before);
  // The consumer still received the logo.
  ASSERT_FALSE(Report.Instances.empty());
  ASSERT_FALSE(Report.Instances[0].Calls.empty());
  EXPECT_EQ(Report.Instances[0].Calls[0].Status, EFI_SUCCESS);
}

}  // namespace

namespace {

using namespace spitest;

using CompareFn = BOOLEAN(UINT64, const UINT8 *, UINT32, BOOLEAN);
using ReadDescriptorFn = EFI_STATUS(UINT32, UINT32, UINT8 *);
using ProgramBytesFn = EFI_STATUS(UINT64, const UINT8 *, UINT32 *);
using ProgramAndVerifyFn = BOOLEAN(UINT64, const UINT8 *, UINT32);
using EraseBlockFn = EFI_STATUS(UINT64);

TEST(SpiProgress, AnAddressThatDoesNotTranslateEndsEveryLoopWithAFailure) {
  sim::Board Board(SpiBoard("W25Q64"));
  // Host memory, so that the caller's comparison can read it as memory: its address plus the
  // BIOS region's end wraps to a linear address beyond the device.
  std::vector<uint8_t> Elsewhere(4096, 0x00);
  const uint64_t Nowhere = reinterpret_cast<uintptr_t>(Elsewhere.data());
  ASSERT_GT(static_cast<uint32_t>(Nowhere + 0x800000), 0x7FFFFFu);
  BOOLEAN Same = TRUE, Verified = TRUE;
  EFI_STATUS Descriptor = EFI_SUCCESS, Erase = EFI_SUCCESS;
  uint32_t Length = 16;
  std::vector<uint8_t> Data(16, 0x42);
  uint8_t Buffer[4] = {};
  Marked M = Boot(
      Board,
      [&](sim::DriverImage &Image, sim::Firmware &) {
        Same = Function<CompareFn>(Image, "SpiCompare")(Nowhere, nullptr, 16, TRUE);
        Function<ProgramBytesFn>(Image, "SpiProgramBytes")(Nowhere, Data.data(), &Length);
        Verified = Function<ProgramAndVerifyFn>(Image, "ProgramAndVerify")(Nowhere, Data.data(), 16);
        Erase = Function<EraseBlockFn>(Image, "SpiEraseBlock")(Nowhere);
        // The descriptor region made unreachable: the accepted range ends below it.
        Variable<uint64_t>(Image, "CachedFlashEnd") = 0x100;
        Descriptor = Function<ReadDescriptorFn>(Image, "SpiReadDescriptor")(0xEFC, 4, Buffer);
      },
      [](sim::DriverImage &Image, sim::Firmware &) {
        Function<void()>(Image, "BeginFlashWrites")();
        Function<void(UINT64)>(Image, "SpiUnprotectBlock")(WindowBase);  // computes the translation
      });
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_FALSE(Same);
  EXPECT_EQ(Length, 16u) << "nothing was programmed";
  EXPECT_FALSE(Verified);
  EXPECT_EQ(Erase, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Descriptor, EFI_INVALID_PARAMETER);
  // Not one read, write or erase cycle: the calls gave up at the translation.
  for (const auto &C : M.Cycles()) ADD_FAILURE() << What(C);
}

TEST(SpiProgress, ABootWhoseRecordDoesNotTranslateEndsWithoutWriting) {
  // A descriptor-less W25Q64 taken for a 1 MiB part: the device is taken to end 1 MiB below
  // 4 GiB, and the ROM hole lies below that.
  sim::BoardConfig Config = SpiBoard("W25Q64");
  Config.Spi->Descriptor = false;
  sim::Board Board(Config);
  std::vector<uint8_t> Before = Board.Device();
  Marked M = Boot(Board, [](sim::DriverImage &Image, sim::Firmware &) {
    AnsweredId Answer(Image, 0x14208C);
    Function<void(UINT64)>(Image, "IdentifyFlashPart")(WindowBase);
  });
  EXPECT_TRUE(Clean(M.Report));
  // The record write ran: the write window was opened through the BIOS control register.
  size_t Opened = 0;
  for (const auto &E : M.Report.Trace)
    Opened += E.kind == sim::AccessKind::IoWrite && E.address == 0xCF8 && E.value == 0x8000FDDC;
  EXPECT_GT(Opened, 0u);
  for (const auto &C : M.Report.SpiCycles) {
    EXPECT_TRUE(C.Type != 2 && C.Type != 3 && C.Type != 4 && C.Type != 7) << What(C);
  }
  EXPECT_EQ(Board.Device(), Before);
  ASSERT_FALSE(M.Report.Instances.empty());
  ASSERT_FALSE(M.Report.Instances[0].Calls.empty());
  EXPECT_EQ(M.Report.Instances[0].Calls[0].Status, EFI_SUCCESS);
}

TEST(SpiProgress, APartThatStaysBusyEndsEveryWaitAndTheRecordStaysUnwritten) {
  sim::BoardConfig Config = SpiBoard("W25Q64");
  Config.Spi->PartStaysBusy = true;
  Config.Trace = false;
  Config.AccessBudget = 400000000;
  sim::Board Board(Config);
  std::vector<uint8_t> Before = Board.Device();
  sim::BootReport Report = Board.Boot();
  EXPECT_TRUE(Clean(Report));
  EXPECT_EQ(Board.Device(), Before);
  ASSERT_FALSE(Report.Instances.empty());
  ASSERT_FALSE(Report.Instances[0].Calls.empty());
  EXPECT_EQ(Report.Instances[0].Calls[0].Status, EFI_SUCCESS);
}

}  // namespace
