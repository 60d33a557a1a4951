// Erase of one 4 KiB block on parts whose erase commands clear more: the S29GL's 128 KiB
// sectors, the P30's four erase steps that span 128 KiB (into the next main block when the
// block does not start its own), and the AMD-style parts erasing through a 4 KiB SectorSize
// inside their 8 to 64 KiB sectors. The requested block reads erased, every other byte the
// commands reached holds what it held; without pool memory for the copy nothing is erased.
// With the AMD-style record's own SectorSize the erase is the reset alone.
#include <algorithm>

#include "ParallelScenario.h"
#include "flash/FlashPart.h"

namespace {

using namespace partest;

// A pattern that programs: every byte differs from its neighbours and none is 0xFF.
void Fill(std::vector<uint8_t> &Flash, size_t From, size_t Count) {
  for (size_t I = 0; I < Count; ++I) Flash[From + I] = static_cast<uint8_t>((From + I) * 7 % 251);
}

// Data at both ends of every 4 KiB block of a range (a block the restore missed shows), and in
// the whole requested block.
void FillReach(std::vector<uint8_t> &Flash, size_t From, size_t Count, size_t Block) {
  for (size_t At = From; At < From + Count; At += 0x1000) {
    Fill(Flash, At, 0x40);
    Fill(Flash, At + 0x1000 - 0x40, 0x40);
  }
  Fill(Flash, Block, 0x1000);
}

struct Case {
  const char *What;
  const char *Chip;
  bool ByteMode;
  const char *Slot;
  uint64_t Block;      // window offset of the requested block
  size_t From, Count;  // the filled range: everything the commands could reach
  bool RouteSector;    // erase through the protected route's record (SectorSize 4096)
  bool Erased;         // the requested block reads erased afterwards
  std::vector<size_t> FailSizes;
  bool RestErased = false;  // the board's image erased around the block first
};

TEST(ParallelErase, OnlyTheRequestedBlockChangesWhereverTheCommandsReach) {
  Case Cases[] = {
      {"S29GL words, a block inside a 128 KiB sector",
       S29GlWord,
       false,
       "S29GlEraseBlock",
       0x52000,
       0x40000,
       0x20000,
       false,
       true,
       {}},
      {"S29GL bytes, the sector's last block",
       S29GlWord,
       true,
       "S29GlEraseBlock",
       0x5F000,
       0x40000,
       0x20000,
       false,
       true,
       {}},
      {"P30, steps reaching into the next main block",
       P30Chip,
       false,
       "IntelStyleEraseBlock",
       0x52000,
       0x40000,
       0x40000,
       false,
       true,
       {}},
      {"P30, the top blocks: no step above 4 GiB",
       P30Chip,
       false,
       "IntelStyleEraseBlock",
       0x5FF000,
       0x5C0000,
       0x40000,
       false,
       true,
       {}},
      {"M29W160 top boot, a 4 KiB SectorSize in the 16 KiB boot sector",
       M29W160T,
       false,
       "AmdStyleEraseBlock",
       0x5FD000,
       0x5F0000,
       0x10000,
       true,
       true,
       {}},
      {"M29W160 top boot, a 4 KiB SectorSize in a 64 KiB sector",
       M29W160T,
       false,
       "AmdStyleEraseBlock",
       0x5D2000,
       0x5D0000,
       0x10000,
       true,
       true,
       {}},
      {"MX29LV640 bottom boot, a 4 KiB SectorSize in a 64 KiB sector",
       Mx29Lv640B,
       false,
       "AmdStyleEraseBlock",
       0x52000,
       0x50000,
       0x10000,
       true,
       true,
       {}},
      {"SST 39VF, 4 KiB sectors",
       Sst39Vf,
       false,
       "AmdStyleEraseBlock",
       0x5D2000,
       0x5D0000,
       0x10000,
       true,
       true,
       {}},
      {"M29W160, the record's own SectorSize",
       M29W160T,
       false,
       "AmdStyleEraseBlock",
       0x5D2000,
       0x5D0000,
       0x10000,
       false,
       false,
       {}},
      {"S29GL without pool for the copy",
       S29GlWord,
       false,
       "S29GlEraseBlock",
       0x52000,
       0x40000,
       0x20000,
       false,
       false,
       {0x20000}},
      // Nothing else in the sector to keep: the erase is safe without a copy.
      {"S29GL without pool, the rest of the sector erased",
       S29GlWord,
       false,
       "S29GlEraseBlock",
       0x52000,
       0x52000,
       0x1000,
       false,
       true,
       {0x20000},
       true},
      {"P30 without pool for the copy",
       P30Chip,
       false,
       "IntelStyleEraseBlock",
       0x52000,
       0x40000,
       0x40000,
       false,
       false,
       {0x40000}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = ParallelBoard(C.Chip, C.ByteMode);
    QuietRecord(Config);
    if (C.RestErased) std::fill(Config.Flash.begin() + 0x40000, Config.Flash.begin() + 0x60000, 0xFF);
    FillReach(Config.Flash, C.From, C.Count, C.Block);
    Config.Firmware.failAllocationSizes = C.FailSizes;
    Config.AccessBudget = 40000000;
    sim::Board Board(Config);
    std::vector<uint8_t> Before = Board.Flash();
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) {
          if (C.RouteSector) {
            Variable<FlashPart *>(Image, "CurrentFlashPart") = Image.Get<FlashPart>("ProtectedUpdatePart");
          }
          Function<EFI_STATUS(UINT64)>(Image, C.Slot)(WindowBase + C.Block);
        },
        [&](sim::DriverImage &Image, sim::Firmware &) { Function<void()>(Image, "BeginFlashWrites")(); });
    EXPECT_TRUE(Clean(M.Report));
    size_t Above = std::count_if(M.Calls.begin(), M.Calls.end(), [](const sim::TraceEntry &E) {
      return E.kind == sim::AccessKind::MemWrite && E.address >= 0x100000000ULL;
    });
    EXPECT_EQ(Above, 0u) << "no command above 4 GiB, where no flash is";
    std::vector<size_t> Changed = Differences(Before, Board.Flash());
    size_t Span = WindowSpan(C.Chip);
    if (C.Erased) {
      EXPECT_FALSE(Changed.empty());
      std::vector<size_t> Outside;
      for (size_t At : Changed) {
        if (At % Span / 0x1000 != C.Block % Span / 0x1000) Outside.push_back(At);
      }
      EXPECT_TRUE(Outside.empty()) << Outside.size()
                                   << " bytes outside the block changed, the first at window offset 0x" << std::hex
                                   << Outside.front();
      EXPECT_TRUE(std::all_of(Board.Flash().begin() + static_cast<long>(C.Block),
                              Board.Flash().begin() + static_cast<long>(C.Block) + 0x1000,
                              [](uint8_t B) { return B == 0xFF; }));
    } else {
      EXPECT_TRUE(Changed.empty());
    }
  }
}

TEST(ParallelErase, EachFamilySendsItsEraseCommandsAtTheirWidth) {
  struct Cycles {
    const char *What;
    const char *Chip;
    bool ByteMode;
    const char *Slot;
    bool RouteSector;
    std::vector<std::string> First;  // the first window writes of the call, at 0xFFA52000
  } Cases[] = {
      {"S29GL words",
       S29GlWord,
       false,
       "S29GlEraseBlock",
       false,
       {"w8 0xFFA52000 0xF0", "w16 0xFFA52AAA 0x00AA", "w16 0xFFA52554 0x0055", "w16 0xFFA52AAA 0x0080",
        "w16 0xFFA52AAA 0x00AA", "w16 0xFFA52554 0x0055", "w16 0xFFA52000 0x0030"}},
      {"S29GL bytes",
       S29GlWord,
       true,
       "S29GlEraseBlock",
       false,
       {"w8 0xFFA52000 0xF0", "w8 0xFFA52AAA 0xAA", "w8 0xFFA52555 0x55", "w8 0xFFA52AAA 0x80",
        "w8 0xFFA52AAA 0xAA", "w8 0xFFA52555 0x55", "w8 0xFFA52000 0x30"}},
      {"P30 first step",
       P30Chip,
       false,
       "IntelStyleEraseBlock",
       false,
       {"w8 0xFFA52000 0xFF", "w8 0xFFA52000 0x50", "w8 0xFFA52000 0x20", "w8 0xFFA52000 0xD0",
        "w8 0xFFA52000 0x70"}},
      {"AMD-style, 4 KiB SectorSize",
       Sst39Vf,
       false,
       "AmdStyleEraseBlock",
       true,
       {"w8 0xFFA52AAA 0xAA", "w8 0xFFA52555 0x55", "w8 0xFFA52AAA 0xF0", "w8 0xFFA52AAA 0xAA",
        "w8 0xFFA52555 0x55", "w8 0xFFA52AAA 0x80", "w8 0xFFA52AAA 0xAA", "w8 0xFFA52555 0x55",
        "w8 0xFFA52000 0x30", "w8 0xFFA52AAA 0xAA", "w8 0xFFA52555 0x55", "w8 0xFFA52AAA 0xF0"}},
      {"AMD-style, shipped SectorSize: the reset only",
       M29W160B,
       false,
       "AmdStyleEraseBlock",
       false,
       {"w8 0xFFA52AAA 0xAA", "w8 0xFFA52555 0x55", "w8 0xFFA52AAA 0xF0"}},
  };
  for (const Cycles &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::BoardConfig Config = ParallelBoard(C.Chip, C.ByteMode);
    // The small parts show the image's top in the window again below it: 0xFFA52000 is the
    // window's 0x452000 on a 2 MiB part.
    Fill(Config.Flash, 0x52000, 0x1000);
    Fill(Config.Flash, 0x452000, 0x1000);
    Fill(Config.Flash, 0x252000, 0x1000);
    sim::Board Board(Config);
    Marked M = Boot(
        Board,
        [&](sim::DriverImage &Image, sim::Firmware &) {
          if (C.RouteSector) {
            Variable<FlashPart *>(Image, "CurrentFlashPart") = Image.Get<FlashPart>("ProtectedUpdatePart");
          }
          Function<EFI_STATUS(UINT64)>(Image, C.Slot)(WindowBase + 0x52000);
        },
        [&](sim::DriverImage &Image, sim::Firmware &) { Function<void()>(Image, "BeginFlashWrites")(); });
    EXPECT_TRUE(Clean(M.Report));
    std::vector<std::string> Writes = WindowWrites(M.Calls);
    if (Writes.size() > C.First.size() && std::string(C.What).find("only") == std::string::npos)
      Writes.resize(C.First.size());
    EXPECT_EQ(Writes, C.First);
  }
}

}  // namespace
