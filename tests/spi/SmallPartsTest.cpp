// Parts too small for the ROM hole. The BIOS region ends at 4 GiB and the ROM-hole file lies
// some 5.7 MiB below it, so a part of 1, 2 or 4 MiB holds only the window's top and the window
// below it reads all ones: the driver finds no ROM hole, serves the default logos the part does
// hold and writes nothing. Its flash core works on such a part all the same: a block rewrite
// and an in-place program, called by symbol on blocks inside the part's window, send the part
// its family's commands (byte or page programming, the status write that lifts a power-up
// protection, the part's own erase opcode and unit) and change only the bytes asked for.
#include <algorithm>
#include <cstdio>

#include "SpiScenario.h"
#include "image/FlashImage.h"

namespace {

using namespace spitest;

using FindRomHoleFileFn = EFI_STATUS(UINT32 *);
using RewriteBlocksFn = EFI_STATUS(const UINT8 *, UINT64, UINT64);
using WriteInPlaceFn = EFI_STATUS(const UINT8 *, UINT64, UINT32, UINT64, UINT64);

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

TEST(SpiSmallParts, ABootFindsNoRomHoleServesTheLogosThePartHoldsAndWritesNothing) {
  struct Case {
    const char *Chip;
    uint32_t Size;
    bool RowThree;  // the part holds the volume of the table's other logos (0xFFE60000 up)
  } Cases[] = {
      {"SST25VF080B", 1 * MiB, false}, {"AT26DF081A", 1 * MiB, false}, {"M25PE80", 1 * MiB, false},
      {"SST25LF080A", 1 * MiB, false}, {"F25L008A", 1 * MiB, false},   {"25F160S33", 2 * MiB, true},
      {"Pm25LV032", 4 * MiB, true},
  };
  const image::Bytes Window = image::buildDefaultFlashImage();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Chip);
    sim::Board Board(SpiBoard(C.Chip));
    const std::vector<uint8_t> Loaded = Board.Device();
    ASSERT_EQ(Loaded.size(), C.Size);
    // Below the descriptor's 4 KiB the device holds as much of the window's top as fits.
    const size_t Bios = C.Size - 0x1000;
    EXPECT_TRUE(std::equal(Window.end() - static_cast<ptrdiff_t>(Bios), Window.end(), Loaded.begin() + 0x1000));

    EFI_STATUS RomHole = EFI_SUCCESS;
    UINT32 At = 0;
    sim::BootReport Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) {
      RomHole = Function<FindRomHoleFileFn>(Image, "FindRomHoleFile")(&At);
    });
    EXPECT_TRUE(Clean(Report));
    EXPECT_EQ(RomHole, EFI_NOT_FOUND);
    // No record to write: the driver never even asks the controller for the part.
    EXPECT_TRUE(Report.SpiCycles.empty()) << What(Report.SpiCycles.front());
    EXPECT_TRUE(Report.RefusedFlashWrites.empty());
    EXPECT_EQ(Board.Device(), Loaded);

    // The default table's logos, those whose files the part holds: the mark (row 1) lies in the
    // ROM-hole volume, row 3 in the volume near the top.
    std::vector<image::Bytes> Served;
    for (const auto &I : Report.Instances) {
      for (const auto &Call : I.Calls) {
        if (Call.Status == EFI_SUCCESS) Served.push_back(Call.Image);
      }
    }
    std::vector<image::Bytes> Want;
    if (C.RowThree) Want.push_back(image::rowLogoBmp(3));
    EXPECT_EQ(Served, Want);
  }
}

// What one driver call sent the part.
struct Sent {
  std::vector<std::pair<uint8_t, uint32_t>> Erases;   // opcode, address
  std::vector<std::pair<uint32_t, size_t>> Programs;  // address, bytes, in address order
  std::vector<std::string> StatusWrites;              // "<enable> 01 <value>"
  std::vector<std::string> Unarmed;                   // program or erase not right after 0x06
  std::vector<std::string> Ignored;                   // commands the part did not act on
};

Sent Summary(const std::vector<sim::SpiCommand> &Commands) {
  Sent S;
  for (size_t I = 0; I < Commands.size(); ++I) {
    const sim::SpiCommand &C = Commands[I];
    uint8_t Before = I > 0 ? Commands[I - 1].Opcode : 0;
    bool Erase = C.Opcode == 0x20 || C.Opcode == 0xD7 || C.Opcode == 0xD8 || C.Opcode == 0xDB || C.Opcode == 0x52;
    if (Erase) S.Erases.emplace_back(C.Opcode, C.Address);
    if (C.Opcode == 0x02) S.Programs.emplace_back(C.Address, C.Written.size());
    if ((Erase || C.Opcode == 0x02) && Before != 0x06) S.Unarmed.push_back(sim::describeSpiCommand(C));
    if (C.Opcode == 0x01) {
      char Line[16];
      std::snprintf(Line, sizeof Line, "%02X 01 %02X", Before, C.Written.empty() ? 0x100 : C.Written[0]);
      S.StatusWrites.push_back(Line);
    }
    // A part without SFDP does not know 0x5A; identification asks all the same.
    if (!C.Ignored.empty() && C.Opcode != 0x5A) S.Ignored.push_back(sim::describeSpiCommand(C));
  }
  std::sort(S.Programs.begin(), S.Programs.end());
  return S;
}

// The program commands that put Bytes at Linear: one per byte that is not 0xFF on a byte part,
// one per 64-byte chunk that holds such a byte on a page part (Linear 64-byte aligned).
std::vector<std::pair<uint32_t, size_t>> ProgramsOf(const uint8_t *Bytes, size_t Length, uint32_t Linear,
                                                    bool BytePart) {
  std::vector<std::pair<uint32_t, size_t>> Out;
  size_t Unit = BytePart ? 1 : 64;
  for (size_t At = 0; At < Length; At += Unit) {
    size_t N = std::min(Unit, Length - At);
    if (std::any_of(Bytes + At, Bytes + At + N, [](uint8_t B) { return B != 0xFF; }))
      Out.emplace_back(Linear + static_cast<uint32_t>(At), N);
  }
  return Out;
}

TEST(SpiSmallParts, TheFlashCoreRewritesABlockAndProgramsInPlaceWithTheFamilysCommands) {
  struct Case {
    const char *What;
    const char *Chip;
    std::string StatusWrite;  // of the first call, which lifts the power-up protection; empty: none
    uint8_t EraseOpcode;
    uint32_t EraseUnit;  // 256: the part's page erase; 64 KiB: the sector is saved and put back
    bool BytePart;
  } Cases[] = {
      {"SST: byte program, protection lifted by a status write armed with 0x50", "SST25VF080B", "50 01 00", 0x20,
       4 * KiB, true},
      {"ESMT: as SST", "F25L008A", "50 01 00", 0x20, 4 * KiB, true},
      {"Atmel: every sector unprotected by status 0, armed with 0x06", "AT26DF081A", "06 01 00", 0x20, 4 * KiB,
       false},
      {"M25PE: sixteen page erases", "M25PE80", "", 0xDB, 256, false},
      {"PMC: 4 KiB erase 0xD7", "Pm25LV032", "", 0xD7, 4 * KiB, false},
      {"Intel 25F: 64 KiB sectors only", "25F160S33", "", 0xD8, 64 * KiB, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = SpiBoard(C.Chip);
    // Two saves and restores of a 64 KiB sector, each polling the part through its erase, take
    // more accesses than the default watchdog allows one boot.
    Config.AccessBudget = 16000000;
    sim::Board Board(Config);
    std::vector<uint8_t> &Device = Board.Device();
    const uint32_t Size = static_cast<uint32_t>(Device.size());
    // Linear addresses of the window's blocks: the BIOS region ends at the part's end.
    auto Linear = [&](uint64_t Address) { return static_cast<uint32_t>(Address - (0x100000000ULL - Size)); };

    // The top 64 KiB hold data in every 256-byte page, with erased bytes among them.
    constexpr uint64_t Sector = 0xFFFF0000;
    for (uint32_t I = 0; I < 0x10000; ++I) {
      Device[Linear(Sector) + I] = I % 7 == 3 ? 0xFF : static_cast<uint8_t>(I * 13 + 1);
    }
    const std::vector<uint8_t> Loaded = Device;

    // The block rewritten with one byte changed (bits set and cleared: an erase is needed).
    constexpr uint64_t Block = 0xFFFF4000;
    constexpr uint32_t Changed = 0x123;
    std::vector<uint8_t> New(Loaded.begin() + Linear(Block), Loaded.begin() + Linear(Block) + 4096);
    New[Changed] ^= 0xA5;
    // Eight bytes programmed into an erased block.
    constexpr uint64_t InPlace = 0xFFFE8010;
    const uint8_t Bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

    EFI_STATUS Status[4] = {EFI_ABORTED, EFI_ABORTED, EFI_ABORTED, EFI_ABORTED};
    uint64_t Between[3] = {};
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      auto *Rewrite = Function<RewriteBlocksFn>(Image, "RewriteBlocks");
      auto *Write = Function<WriteInPlaceFn>(Image, "WriteInPlace");
      auto *Mark = Function<void(UINT16, UINT8)>(Image, "IoWrite8");
      Status[0] = Rewrite(New.data(), Block, New.size());
      Mark(0x84, 1);
      Status[1] = Rewrite(New.data(), Block, New.size());
      Mark(0x84, 2);
      Status[2] = Write(Bytes, InPlace, 8, InPlace & ~0xFFFULL, InPlace & ~0xFFFULL);
      Mark(0x84, 3);
      Status[3] = Write(Bytes, InPlace, 8, InPlace & ~0xFFFULL, InPlace & ~0xFFFULL);
    });
    EXPECT_TRUE(Clean(M.Report));
    for (EFI_STATUS S : Status) EXPECT_EQ(S, EFI_SUCCESS);

    // The commands of each call, split at the marks between them.
    for (const auto &E : M.Trace()) {
      if (E.kind == sim::AccessKind::IoWrite && E.address == 0x84 && E.value >= 1 && E.value <= 3)
        Between[E.value - 1] = E.timeNs;
    }
    std::vector<sim::SpiCommand> Each[4];
    for (const auto &Command : M.Commands()) {
      size_t Call = static_cast<size_t>(std::upper_bound(Between, Between + 3, Command.TimeNs) - Between);
      Each[Call].push_back(Command);
    }

    // The block rewrites, first and second alike: the flash core erases and programs every
    // block it is given (only the record writer above it compares first).
    std::vector<std::pair<uint8_t, uint32_t>> Erases;
    std::vector<std::pair<uint32_t, size_t>> Programs;
    if (C.EraseUnit == 64 * KiB) {
      Erases = {{C.EraseOpcode, Linear(Sector)}};
      // The sector's other blocks put back from the saved copy, then the block from New.
      std::vector<uint8_t> After(Loaded.begin() + Linear(Sector), Loaded.begin() + Linear(Sector) + 0x10000);
      std::copy(New.begin(), New.end(), After.begin() + (Block - Sector));
      Programs = ProgramsOf(After.data(), After.size(), Linear(Sector), C.BytePart);
    } else {
      for (uint32_t At = 0; At < 4096; At += C.EraseUnit) Erases.emplace_back(C.EraseOpcode, Linear(Block) + At);
      Programs = ProgramsOf(New.data(), New.size(), Linear(Block), C.BytePart);
    }
    for (int Call = 0; Call < 2; ++Call) {
      SCOPED_TRACE(Call == 0 ? "first block rewrite" : "second, identical block rewrite");
      Sent S = Summary(Each[Call]);
      EXPECT_EQ(S.Erases, Erases);
      EXPECT_EQ(S.Programs, Programs);
      EXPECT_EQ(S.Unarmed, std::vector<std::string>{});
      EXPECT_EQ(S.Ignored, std::vector<std::string>{});
      // The power-up protection is lifted once, by the first block's unprotect; the part then
      // reads unprotected for the rest of the boot.
      std::vector<std::string> StatusWrites;
      if (Call == 0 && !C.StatusWrite.empty()) StatusWrites.push_back(C.StatusWrite);
      EXPECT_EQ(S.StatusWrites, StatusWrites);
    }
    // The in-place programs: no erase; the eight bytes as one chunk, or one command a byte.
    for (int Call = 2; Call < 4; ++Call) {
      SCOPED_TRACE(Call == 2 ? "first in-place program" : "second, identical in-place program");
      Sent S = Summary(Each[Call]);
      EXPECT_TRUE(S.Erases.empty());
      EXPECT_EQ(S.Programs, ProgramsOf(Bytes, 8, Linear(InPlace), C.BytePart));
      EXPECT_EQ(S.Unarmed, std::vector<std::string>{});
      EXPECT_EQ(S.Ignored, std::vector<std::string>{});
      EXPECT_TRUE(S.StatusWrites.empty());
    }

    // The device differs from the one loaded only in the byte changed and the eight bytes.
    std::vector<uint8_t> Want = Loaded;
    Want[Linear(Block) + Changed] = New[Changed];
    std::copy(Bytes, Bytes + 8, Want.begin() + Linear(InPlace));
    EXPECT_TRUE(Board.Device() == Want);
    for (size_t I = 0; I < Want.size(); ++I) {
      if (Board.Device()[I] != Want[I]) {
        ADD_FAILURE() << "first unexpected byte at linear 0x" << std::hex << I;
        break;
      }
    }
  }

  // A part that answers only the older read-id commands: the controller's identification cycle
  // sends 0x9F, which it does not answer, so no part is identified and nothing is written.
  sim::Board Lf(SpiBoard("SST25LF080A"));
  std::vector<uint8_t> &Device = Lf.Device();
  for (uint32_t I = 0; I < 0x10000; ++I) Device[0xF0000 + I] = static_cast<uint8_t>(I * 13 + 1);
  const std::vector<uint8_t> Loaded = Device;
  std::vector<uint8_t> New(Loaded.begin() + 0xF4000, Loaded.begin() + 0xF5000);
  New[0x123] ^= 0xA5;
  const uint8_t Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EFI_STATUS Rewritten = EFI_ABORTED, Written = EFI_ABORTED;
  Marked M = Boot(Lf, [&](sim::DriverImage &Image, sim::Firmware &) {
    Rewritten = Function<RewriteBlocksFn>(Image, "RewriteBlocks")(New.data(), 0xFFFF4000, New.size());
    Written = Function<WriteInPlaceFn>(Image, "WriteInPlace")(Bytes, 0xFFFE8010, 8, 0xFFFE8000, 0xFFFE8000);
  });
  EXPECT_TRUE(Clean(M.Report));
  EXPECT_EQ(Rewritten, EFI_DEVICE_ERROR);
  EXPECT_EQ(Written, EFI_DEVICE_ERROR);
  for (const auto &C : M.Commands()) EXPECT_EQ(C.Opcode, 0x9F) << sim::describeSpiCommand(C);
  EXPECT_TRUE(Lf.Device() == Loaded);
}

}  // namespace
