// Read, erase, program, the checks and the unprotect of an identified SPI part, called by
// symbol on the SPI board: the cycles they issue (chunks of at most 64 bytes that never cross
// a 256-byte boundary, erases only where the flash is not already erased, the status write
// only for a protected part) and what the part holds afterwards.
#include "SpiScenario.h"
#include "flash/FlashPart.h"

namespace {

using namespace spitest;

using VoidFn = void();
using ReadBytesFn = VOID(UINT64, UINT8 *, UINT32 *);
using ProgramBytesFn = EFI_STATUS(UINT64, const UINT8 *, UINT32 *);
using EraseBlockFn = EFI_STATUS(UINT64);
using BlockFn = VOID(UINT64);
using CheckBlankFn = BOOLEAN(UINT64, UINT8 *, EFI_STATUS *);
using CheckWrittenFn = BOOLEAN(UINT64, const UINT8 *, UINT32, UINT8 *, EFI_STATUS *);

// On the W25Q64 board the BIOS region is the top 6 MiB of the 8 MiB part: window offset o is
// linear 0x200000 + o. The block below is erased in the default image.
constexpr uint64_t Block = 0xFFB00000;
constexpr uint32_t BlockLinear = 0x300000;

// Identification and an open write window before the calls, so the BIOS region takes writes.
CallsFn Opened() {
  return [](sim::DriverImage &Image, sim::Firmware &) { Function<VoidFn>(Image, "BeginFlashWrites")(); };
}

std::vector<std::string> Without(const std::vector<std::string> &Lines, const std::string &Dropped) {
  std::vector<std::string> Out;
  for (const auto &L : Lines) {
    if (L != Dropped) Out.push_back(L);
  }
  return Out;
}

TEST(SpiProgramBytes, AChunkStopsAtThePageBoundaryAndAnOddAddressTakesOneByte) {
  struct Case {
    const char *What;
    uint64_t Address;
    uint32_t Length;
    uint32_t Left;
    std::vector<std::string> Cycles;
  } Cases[] = {
      {"16 bytes up to the page end", Block + 0xF0, 64, 48, {"write 16 @0x3000F0"}},
      {"an odd address: one byte", Block + 0x21, 10, 9, {"write 1 @0x300021"}},
      {"a short request inside a page", Block + 0x40, 10, 0, {"write 10 @0x300040"}},
      {"at most 64 bytes", Block + 0x100, 200, 136, {"write 64 @0x300100"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(SpiBoard("W25Q64"));
    std::vector<uint8_t> Data(C.Length);
    for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(0x30 + I);
    uint32_t Length = C.Length;
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) {
          Function<ProgramBytesFn>(Image, "SpiProgramBytes")(C.Address, Data.data(), &Length);
        },
        Opened());
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_EQ(Length, C.Left);
    // The write, then the part's busy wait and the verifying read of the same bytes.
    std::vector<std::string> Cycles = Lines(M.Cycles());
    ASSERT_FALSE(Cycles.empty());
    EXPECT_EQ(Cycles.front(), C.Cycles.front());
    EXPECT_EQ(Cycles.back(),
              "read " + std::to_string(C.Length - C.Left) + C.Cycles.front().substr(C.Cycles.front().find(' ', 6)));
    // The part holds the bytes handled, and nothing after them.
    uint64_t Offset = C.Address - WindowBase;
    for (uint32_t I = 0; I < C.Length - C.Left; ++I) EXPECT_EQ(Board.Flash()[Offset + I], Data[I]) << I;
    EXPECT_EQ(Board.Flash()[Offset + C.Length - C.Left], 0xFF);
  }
}

TEST(SpiProgramBytes, AllOnesAreNotProgrammedAndAByteWithNothingToDoIsNotTaken) {
  sim::Board Board(SpiBoard("W25Q64"));
  std::vector<uint8_t> Ones(64, 0xFF);
  uint32_t Length = 64;
  Marked M = Boot(
      Board,
      [&](sim::DriverImage &Image, sim::Firmware &) {
        Function<ProgramBytesFn>(Image, "SpiProgramBytes")(Block, Ones.data(), &Length);
      },
      Opened());
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_EQ(Length, 0u);
  EXPECT_TRUE(M.Cycles().empty());

  // A byte-programmed part: one byte a call; asked for nothing it programs nothing and leaves
  // the length at 0 instead of wrapping it around.
  sim::Board Sst(SpiBoard("SST25VF080B"));
  const uint64_t SstBlock = 0xFFF80000;  // linear 0x80000 of the 1 MiB part
  uint8_t Data[3] = {0x11, 0x22, 0x33};
  uint32_t Three = 3, Zero = 0;
  Marked S = Boot(
      Sst,
      [&](sim::DriverImage &Image, sim::Firmware &) {
        auto *Program = Function<ProgramBytesFn>(Image, "SpiProgramBytes");
        Program(SstBlock, Data, &Three);
        Program(SstBlock + 3, Data, &Zero);
      },
      [](sim::DriverImage &Image, sim::Firmware &) {
        Function<VoidFn>(Image, "BeginFlashWrites")();
        Function<BlockFn>(Image, "SpiUnprotectBlock")(0xFFF80000);
      });
  EXPECT_TRUE(Clean(S.Report));
  EXPECT_EQ(Three, 2u);
  EXPECT_EQ(Zero, 0u);
  EXPECT_EQ(Without(Lines(S.Cycles()), "read status"),
            (std::vector<std::string>{"write 1 @0x080000", "read 1 @0x080000"}));
  EXPECT_EQ(Sst.Device()[0x80000], 0x11);
  EXPECT_EQ(Sst.Device()[0x80001], 0xFF);
}

TEST(SpiReadBytes, OneChunkEndsAtThe256ByteBoundary) {
  sim::Board Board(SpiBoard("W25Q64"));
  Board.Flash()[0x1000F8] = 0xA5;
  std::vector<uint8_t> Buffer(100, 0);
  uint32_t Length = 100;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    Function<ReadBytesFn>(Image, "SpiReadBytes")(Block + 0xF8, Buffer.data(), &Length);
  });
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_EQ(Length, 92u);
  EXPECT_EQ(Lines(M.Cycles()), std::vector<std::string>{"read 8 @0x3000F8"});
  EXPECT_EQ(Buffer[0], 0xA5);
  EXPECT_EQ(Buffer[8], 0x00) << "nothing past the chunk is written";
}

size_t TimerReads(const std::vector<sim::TraceEntry> &Trace) {
  size_t N = 0;
  for (const auto &E : Trace) N += E.kind == sim::AccessKind::IoRead && E.address == 0x1808;
  return N;
}

TEST(SpiEraseBlock, ErasesOnlyWhatIsNotErasedOneCycleASector) {
  // An erased 4 KiB block: read in full, no erase, no delay.
  {
    sim::Board Board(SpiBoard("W25Q64"));
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) { Function<EraseBlockFn>(Image, "SpiEraseBlock")(Block); },
        Opened());
    EXPECT_TRUE(Clean(M.Report));
    std::vector<std::string> Reads;
    for (uint32_t Chunk = 0; Chunk < 4096; Chunk += 64) {
      char Line[32];
      std::snprintf(Line, sizeof Line, "read 64 @0x%06X", BlockLinear + Chunk);
      Reads.push_back(Line);
    }
    EXPECT_EQ(Lines(M.Cycles()), Reads);
    EXPECT_EQ(TimerReads(M.Trace()), 0u);
  }
  // A written one: the compare stops at the first written byte, one 4 KiB erase, the busy wait,
  // a one-byte check, the delay; the neighbours keep their bytes.
  {
    sim::Board Board(SpiBoard("W25Q64"));
    Board.Flash()[0x100010] = 0x00;
    Board.Flash()[0x0FFFFF] = 0x12;
    Board.Flash()[0x101000] = 0x34;
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) { Function<EraseBlockFn>(Image, "SpiEraseBlock")(Block); },
        Opened());
    EXPECT_TRUE(Clean(M.Report));
    std::vector<std::string> Cycles = Without(Lines(M.Cycles()), "read status");
    EXPECT_EQ(Cycles, (std::vector<std::string>{"read 64 @0x300000", "erase 4 KiB @0x300000", "read 1 @0x300000"}));
    EXPECT_GT(TimerReads(M.Trace()), 0u);
    EXPECT_EQ(Board.Flash()[0x100010], 0xFF);
    EXPECT_EQ(Board.Flash()[0x0FFFFF], 0x12);
    EXPECT_EQ(Board.Flash()[0x101000], 0x34);
  }
}

TEST(SpiEraseBlock, APartWith256ByteSectorsErasesEachSectorThatIsNotErased) {
  sim::Board Board(SpiBoard("M25PE80"));
  // The 1 MiB part's BIOS region ends at 4 GiB: window offset o is linear o - 0x500000.
  constexpr uint64_t PeBlock = 0xFFF80000;
  for (int Sector = 0; Sector < 16; ++Sector) {
    if (Sector % 4 != 3) Board.Flash()[PeBlock - WindowBase + Sector * 256 + 0x80] = static_cast<uint8_t>(Sector);
  }
  Marked M = Boot(
      Board,
      [&](sim::DriverImage &Image, sim::Firmware &) { Function<EraseBlockFn>(Image, "SpiEraseBlock")(PeBlock); },
      Opened());
  EXPECT_TRUE(Clean(M.Report));
  std::vector<std::string> Erases;
  for (const auto &C : M.Cycles()) {
    if (C.Type == 3) Erases.push_back(What(C));
  }
  std::vector<std::string> Want;
  for (int Sector = 0; Sector < 16; ++Sector) {
    char Line[32];
    std::snprintf(Line, sizeof Line, "erase 4 KiB @0x%06X", 0x80000 + Sector * 256);
    if (Sector % 4 != 3) Want.push_back(Line);
  }
  EXPECT_EQ(Erases, Want);
  // The controller sent the page-erase opcode the capabilities named.
  size_t PageErases = 0;
  for (const auto &C : M.Commands()) PageErases += C.Opcode == 0xDB;
  EXPECT_EQ(PageErases, 12u);
  for (int I = 0; I < 4096; ++I) EXPECT_EQ(Board.Flash()[PeBlock - WindowBase + I], 0xFF) << I;
}

TEST(SpiUnprotectBlock, WritesTheStatusOnlyWhenAProtectBitOfThePartIsSet) {
  struct Case {
    const char *What;
    const char *Chip;
    std::optional<uint8_t> Status;
    uint64_t Address;
    std::vector<std::string> Cycles;
  } Cases[] = {
      {"status-register protect only", "W25Q64", 0x80, Block, {"read status"}},
      {"block protect bit 4", "W25Q64", 0x10, Block, {"read status", "write status", "read status"}},
      {"Atmel, every sector protected at power-up",
       "AT26DF081A",
       {},
       0xFFF80000,
       {"read status", "write status", "read status"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = SpiBoard(C.Chip);
    Config.Spi->Status = C.Status;
    sim::Board Board(Config);
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) { Function<BlockFn>(Image, "SpiUnprotectBlock")(C.Address); },
        Opened());
    EXPECT_TRUE(Clean(M.Report));
    std::vector<std::string> Cycles = Lines(M.Cycles());
    // The busy wait after the status write may read the status more than once.
    while (Cycles.size() > C.Cycles.size() && Cycles.back() == "read status") Cycles.pop_back();
    EXPECT_EQ(Cycles, C.Cycles);
  }

  // Once unprotected, an Atmel part reads 0x10 (WP# not asserted): its mask leaves bit 4 out,
  // so the second block costs one status read.
  sim::Board Atmel(SpiBoard("AT26DF081A"));
  Marked M = Boot(
      Atmel,
      [&](sim::DriverImage &Image, sim::Firmware &) { Function<BlockFn>(Image, "SpiUnprotectBlock")(0xFFF81000); },
      [](sim::DriverImage &Image, sim::Firmware &F) {
        Opened()(Image, F);
        Function<BlockFn>(Image, "SpiUnprotectBlock")(0xFFF80000);
      });
  EXPECT_EQ(Lines(M.Cycles()), std::vector<std::string>{"read status"});
}

TEST(SpiChecks, ReadTheWindowUnlessTopSwapIsOnAndNeverTheRegisterInVirtualMode) {
  struct Case {
    const char *What;
    uint32_t TopSwap;
    bool Virtual;
    size_t ReadCycles;
    size_t WindowReads;
    size_t TopSwapReads;
  } Cases[] = {
      {"top swap off: memory reads", 0, false, 0, 4096, 1},
      {"top swap on: read cycles", 1, false, 64, 0, 1},
      {"virtual mode: memory reads, register not read", 1, true, 0, 4096, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = SpiBoard("W25Q64");
    Config.Spi->TopSwap = C.TopSwap;
    sim::Board Board(Config);
    BOOLEAN Blank = FALSE;
    UINT8 Flag = 7;
    EFI_STATUS Status = EFI_ABORTED;
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) {
          Blank = Function<CheckBlankFn>(Image, "SpiCheckBlank")(Block, &Flag, &Status);
        },
        [&](sim::DriverImage &Image, sim::Firmware &) {
          Function<void(UINT64)>(Image, "IdentifyFlashPart")(WindowBase);
          if (C.Virtual) Variable<uint8_t>(Image, "InVirtualMode") = 1;
        });
    EXPECT_TRUE(Clean(M.Report));
    EXPECT_TRUE(Blank);
    EXPECT_EQ(Flag, 0);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(M.Cycles().size(), C.ReadCycles);
    size_t Window = 0, TopSwap = 0;
    for (const auto &E : M.Trace()) {
      if (E.kind != sim::AccessKind::MemRead) continue;
      Window += E.address >= Block && E.address < Block + 4096 && E.width == 1;
      TopSwap += E.address == 0xFDC33414 && E.width == 4;
    }
    EXPECT_EQ(Window, C.WindowReads);
    EXPECT_EQ(TopSwap, C.TopSwapReads);
  }

  // A failed comparison: EFI_NOT_READY and the error flag; null pointers are allowed.
  sim::Board Board(SpiBoard("W25Q64"));
  Board.Flash()[0x100005] = 0x5A;
  std::vector<uint8_t> Expected(16, 0xFF);
  BOOLEAN Written = TRUE, Blank = TRUE, Quiet = TRUE;
  UINT8 Flag = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    Written = Function<CheckWrittenFn>(Image, "SpiCheckWritten")(Block, Expected.data(), 16, &Flag, &Status);
    Blank = Function<CheckBlankFn>(Image, "SpiCheckBlank")(Block, nullptr, nullptr);
    Quiet = Function<CheckWrittenFn>(Image, "SpiCheckWritten")(Block, Expected.data(), 5, nullptr, nullptr);
  });
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_FALSE(Written);
  EXPECT_FALSE(Blank);
  EXPECT_TRUE(Quiet);
  EXPECT_EQ(Flag, 1);
  EXPECT_EQ(Status, EFI_NOT_READY);
}

}  // namespace
