// Identification of SPI parts: every row of the four lists, answered as the part's JEDEC id on
// the W25Q64 board, gives the record, size, name, erase opcode, sector and page size of its
// family; template changes stay in the family template for later identifications in the same
// driver life; an id no list holds changes no state at all; and the catalogue parts the board
// carries are found through the controller's own JEDEC-id cycle.
#include <cstring>

#include "SpiPartTable.h"
#include "SpiScenario.h"
#include "flash/FlashPart.h"

namespace {

using namespace spitest;

using IdentifyFn = void(UINT64);

// The SPI module state and the selection, as the image holds them.
struct State {
  bool Selected = false;  // CurrentFlashPart is the SPI record
  bool Null = true;       // CurrentFlashPart is null
  uint32_t FlashSize = 0, JedecId = 0;
  uint16_t DetectedId = 0;
  std::string Name;
  uint32_t Page = 0, Sector = 0;
  std::vector<uint8_t> Active;                  // ActiveSpiTemplate, 24 bytes
  std::vector<uint8_t> Vf, Lf, Generic, Atmel;  // the four family templates
  std::vector<uint8_t> NameBuffer;              // PartNameBuffer
  bool operator==(const State &) const = default;
};

std::vector<uint8_t> Bytes(sim::DriverImage &Image, const char *Name, size_t Size) {
  auto *P = Image.Get<uint8_t>(Name);
  if (P == nullptr) {
    ADD_FAILURE() << "the image has no " << Name;
    return {};
  }
  return {P, P + Size};
}

State Capture(sim::DriverImage &Image) {
  State S;
  FlashPart *Current = Variable<FlashPart *>(Image, "CurrentFlashPart");
  FlashPart &Spi = Variable<FlashPart>(Image, "SpiFlashPart");
  S.Null = Current == nullptr;
  S.Selected = Current == &Spi;
  S.FlashSize = Variable<uint32_t>(Image, "SpiFlashSize");
  S.JedecId = Variable<uint32_t>(Image, "SpiJedecId");
  S.DetectedId = Variable<uint16_t>(Image, "DetectedPartId");
  S.Name = Spi.PartName != nullptr ? std::string(Spi.PartName) : "<null>";
  S.Page = Spi.ProgramPageSize;
  S.Sector = Spi.SectorSize;
  S.Active = Bytes(Image, "ActiveSpiTemplate", 24);
  S.Vf = Bytes(Image, "Sst25VfTemplate", 24);
  S.Lf = Bytes(Image, "Sst25LfTemplate", 24);
  S.Generic = Bytes(Image, "GenericSpiTemplate", 24);
  S.Atmel = Bytes(Image, "AtmelTemplate", 24);
  S.NameBuffer = Bytes(Image, "PartNameBuffer", 48);
  return S;
}

uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | static_cast<uint32_t>(B[At + 3]) << 24;
}

// Identifies once with Id answered, captures the state, and leaves no part selected so that
// the rest of the boot identifies the board's own part.
State IdentifyAs(sim::Board &Board, uint32_t Id, State *Before = nullptr, uint32_t *Vscc = nullptr) {
  State After;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    if (Before != nullptr) *Before = Capture(Image);
    {
      AnsweredId Answer(Image, Id);
      Function<IdentifyFn>(Image, "IdentifyFlashPart")(WindowBase);
    }
    After = Capture(Image);
    Variable<FlashPart *>(Image, "CurrentFlashPart") = nullptr;
  });
  EXPECT_TRUE(Clean(M.Report));
  if (Vscc != nullptr) {
    *Vscc = 0;
    // The last capability write of the identification (0 when none was made).
    for (const auto &E : M.Trace()) {
      if (E.kind == sim::AccessKind::MemWrite && E.address == Registers + 0xC4)
        *Vscc = static_cast<uint32_t>(E.value);
    }
  }
  return After;
}

TEST(SpiIdentify, EveryListedPartIsRecognisedWithItsFamilysSettings) {
  sim::Board Board(SpiBoard("W25Q64"));
  Board.Config().Trace = true;
  for (const ExpectedPart &P : ListedParts()) {
    SCOPED_TRACE(P.Name + std::string(" id 0x") + [&] {
      char T[16];
      std::snprintf(T, sizeof T, "%06X", P.Id);
      return std::string(T);
    }());
    State S = IdentifyAs(Board, P.Id);
    EXPECT_TRUE(S.Selected);
    EXPECT_EQ(S.Name, P.Name);
    EXPECT_EQ(S.FlashSize, P.Size);
    EXPECT_EQ(S.Sector, P.Sector);
    EXPECT_EQ(S.Page, P.Page);
    EXPECT_EQ(S.JedecId, P.Id);
    EXPECT_EQ(S.DetectedId, P.Id & 0xFFFF);
    ASSERT_EQ(S.Active.size(), 24u);
    EXPECT_EQ(S.Active[4], P.EraseOpcode);         // entry 2's opcode
    EXPECT_EQ(S.Active[12], P.WriteStatusEnable);  // entry 6's opcode
    EXPECT_EQ(Le32(S.Active, 16), P.Page);
    EXPECT_EQ(Le32(S.Active, 20), P.Sector);
  }
}

TEST(SpiIdentify, AnIdNoListHoldsChangesNoStateAndSelectsNothing) {
  sim::Board Board(SpiBoard("W25Q64"));
  for (uint32_t Id : UnlistedIds()) {
    SCOPED_TRACE(Id);
    State Before;
    uint32_t Vscc = 0xDEAD;
    State After = IdentifyAs(Board, Id, &Before, &Vscc);
    EXPECT_TRUE(After.Null);
    EXPECT_EQ(After, Before);
    EXPECT_EQ(Vscc, 0u) << "no component capabilities are programmed";
  }
}

// Two identifications in one driver life, each with its own answered id.
std::pair<State, State> IdentifyTwice(uint32_t First, uint32_t Second, uint32_t *SecondVscc) {
  sim::Board Board(SpiBoard("W25Q64"));
  State A, B;
  Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
    auto *Identify = Function<IdentifyFn>(Image, "IdentifyFlashPart");
    AnsweredId Answer(Image, First);
    Identify(WindowBase);
    A = Capture(Image);
    Variable<FlashPart *>(Image, "CurrentFlashPart") = nullptr;
    Answer.Set(Second);
    Identify(WindowBase);
    B = Capture(Image);
    Variable<FlashPart *>(Image, "CurrentFlashPart") = nullptr;
  });
  EXPECT_TRUE(Clean(M.Report));
  *SecondVscc = 0;
  for (const auto &E : M.Trace()) {
    if (E.kind == sim::AccessKind::MemWrite && E.address == Registers + 0xC4)
      *SecondVscc = static_cast<uint32_t>(E.value);
  }
  return {A, B};
}

TEST(SpiIdentify, TemplateChangesStayInTheFamilyTemplateForLaterIdentifications) {
  uint32_t Vscc = 0;
  // An 8 MiB SST 25VF part raises the family's page size; a 1 MiB one found later keeps it.
  auto [Big, Small] = IdentifyTwice(0x4B25BF, 0x8E25BF, &Vscc);
  EXPECT_EQ(Big.Page, 256u);
  EXPECT_EQ(Small.FlashSize, 0x100000u);
  EXPECT_EQ(Small.Page, 256u);
  EXPECT_EQ(Le32(Small.Vf, 16), 256u);

  // ESMT 25L B clears the write-status enable; a 25L T part found later composes its
  // capabilities without bit 3: erase size 4 KiB only (ESMT adds no manufacturer bits).
  auto [B, T] = IdentifyTwice(0x16218C, 0x14208C, &Vscc);
  EXPECT_EQ(B.Vf[12], 0x00);
  EXPECT_EQ(T.Active[12], 0x00);
  EXPECT_EQ(Vscc & 0xFF, 0x01u) << std::hex << Vscc;

  // The generic list writes erase opcode and sector into its template: after a PMC part (0xD7,
  // 4 KiB), a row that keeps the opcode (AMIC 25L) takes 0xD7 too.
  auto [Pmc, Amic] = IdentifyTwice(0x469D7F, 0x15377F, &Vscc);
  EXPECT_EQ(Pmc.Active[4], 0xD7);
  EXPECT_EQ(Amic.Active[4], 0xD7);
  EXPECT_EQ(Amic.Sector, 0x1000u);
  // And an STM 25P part at 16 MiB leaves 256 KiB sectors for the kept-opcode Spansion row's
  // own sector size to replace.
  auto [Stm, Spansion] = IdentifyTwice(0x182020, 0x172001, &Vscc);
  EXPECT_EQ(Stm.Sector, 0x40000u);
  EXPECT_EQ(Spansion.Sector, 0x10000u);
  EXPECT_EQ(Spansion.Active[4], 0xD8);
}

TEST(SpiIdentify, CataloguePartsAreFoundThroughTheJedecIdCycle) {
  struct Case {
    const char *Chip;
    const char *Name;  // null: no list holds the part
    uint32_t Size;
  } Cases[] = {
      {"W25Q64", "Winbond 25X/Q Series", 0x800000},
      {"MX25L6406", "MXIC 25L/U Series", 0x800000},
      {"GD25Q64", "GigaDevice 25Q Series", 0x800000},
      {"M25P64", "STM/Micron/Numonyx 25P Series", 0x800000},
      {"M25PE80", "STM/Numonyx 25PE Series", 0x100000},
      {"SST25VF080B", "SST 25VF Series", 0x100000},
      {"SST25VF064C", "SST 25VF Series", 0x800000},
      {"AT26DF081A", "ATMEL 26DF081/25DF081", 0x100000},
      {"AT25DF641", "ATMEL 26DF641/25DF641", 0x800000},
      {"EN25Q64", "EON 25F/Q/S/QH Series", 0x800000},
      {"S25FL064P", "Spansion 25FL Series", 0x800000},
      {"Pm25LV032", "PMC 25LV/LQ Series", 0x400000},
      {"F25L008A", "ESMT 25L T Series", 0x100000},
      {"25F160S33", "Intel/Numonyx 25F160/320", 0x200000},
      // The SST 25LF part answers only the older read-id commands; the JEDEC-id cycle reads
      // nothing from it.
      {"SST25LF080A", nullptr, 0},
      {"IS25LP064", nullptr, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Chip);
    sim::Board Board(SpiBoard(C.Chip));
    State S;
    Marked M = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Function<IdentifyFn>(Image, "IdentifyFlashPart")(WindowBase);
      S = Capture(Image);
    });
    EXPECT_TRUE(Clean(M.Report));
    if (C.Name == nullptr) {
      EXPECT_TRUE(S.Null);
      continue;
    }
    EXPECT_TRUE(S.Selected);
    EXPECT_EQ(S.Name, C.Name);
    EXPECT_EQ(S.FlashSize, C.Size);
    // One JEDEC-id cycle per identifier tried, each of 3 bytes, and nothing is written to the part.
    std::vector<std::string> Ids;
    for (const auto &Cy : M.Cycles()) {
      if (Cy.Type == 6) Ids.push_back(What(Cy));
    }
    EXPECT_FALSE(Ids.empty());
    for (const auto &Cy : M.Cycles()) EXPECT_NE(Cy.Type, 2) << What(Cy);
  }
}

}  // namespace
