// Logo selection on the board: every path of the decision order, the hook calls it makes,
// whether it rewrote LogoRecord (checked in the flash afterwards) and what the consumer got;
// then the same board over several boots.
#include "Scenario.h"
#include "codec/Compress.h"
#include "flash/IdealFlashPart.h"
#include "image/Bmp.h"
#include "image/Picture.h"

namespace {

using namespace scenario;

constexpr uint32_t RomHoleFileAt = RomHoleVolume + 0x48;
constexpr uint32_t RecordAt = RomHoleFileAt + 0x2010;
// DefaultLogoFile is not checksummed: its file checksum byte is 0xAA, the record's tag 0x55.
constexpr uint8_t DefaultTag = 0x55;

image::Bytes Logo() {
  return image::encodeBmp(image::makeGradient(64, 32, {0x10, 0x80, 0x20}, {0xE0, 0x20, 0x90}, false));
}

uint8_t Sum20(const image::Bytes &Data) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < 20; ++I) Sum = static_cast<uint8_t>(Sum + Data[I]);
  return Sum;
}

// A ROM hole holding the packed logo and a record with the given bytes (nullopt: erased).
struct RomHoleSetup {
  image::Bytes Packed = codec::compress(Logo(), codec::Variant::Tiano);
  std::optional<std::array<uint8_t, 8>> Record;
  bool RomHoleFile = true;
  bool DefaultLogoInRomHole = true;  // else the default logo file lies in the other volume only
};

std::array<uint8_t, 8> Record(uint8_t Tag, uint8_t Sum, uint8_t UseDefault) {
  return {Tag, Sum, UseDefault, 0, 0, 0, 0, 0};
}

RomHoleSetup WithRecord(std::array<uint8_t, 8> Bytes) {
  RomHoleSetup S;
  S.Record = Bytes;
  return S;
}

RomHoleSetup WithoutDefaultLogoFile(std::array<uint8_t, 8> Bytes) {
  RomHoleSetup S = WithRecord(Bytes);
  S.DefaultLogoInRomHole = false;
  return S;
}

RomHoleSetup NoRomHole() {
  RomHoleSetup S;
  S.RomHoleFile = false;
  return S;
}

std::vector<uint8_t> Window(const RomHoleSetup &S) {
  Flash F = Flash::Default();
  if (!S.RomHoleFile) {
    F.RomHole.Files.erase(F.RomHole.Files.begin());
    return F.Build();
  }
  if (!S.DefaultLogoInRomHole) {
    F.Alt.Files.push_back(Flash::File(F.RomHole, image::guids::DefaultLogoFile));
    F.RomHole.Files.pop_back();
  }
  image::Bytes &Data = Flash::File(F.RomHole, image::guids::RomHoleFile).Data;
  std::copy(S.Packed.begin(), S.Packed.end(), Data.begin());
  if (S.Record) std::copy(S.Record->begin(), S.Record->end(), Data.begin() + (0x2010 - 24));
  return F.Build();
}

sim::VariableSpec Variable(const std::u16string &Name, const char *Guid, image::Bytes Data) {
  sim::VariableSpec V;
  V.name = Name;
  std::memcpy(&V.guid, image::Guid::Parse(Guid)->Bytes.data(), sizeof(EFI_GUID));
  V.attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  V.data = std::move(Data);
  return V;
}
sim::VariableSpec BootFlow(image::Bytes Data) {
  return Variable(u"BootFlow", "EF152FB4-7B2F-427D-BDB4-7E0A05826E64", std::move(Data));
}
sim::VariableSpec RomHoleUpdated(image::Bytes Data) {
  return Variable(u"UpdateLogoRomHoleSuccessfully", "E102C8AA-0F10-4A0E-90A7-A6F816089BB7", std::move(Data));
}

struct Outcome {
  sim::BootReport Report;
  std::vector<sim::IdealFlashPart::Operation> Writes;  // erases and programs
  std::array<uint8_t, 8> RecordAfter{};
};

// One boot of Board with the ideal flash part selected; its record has the mapped checks, so
// every erase and program is verified through the flash window as on a part read as memory.
Outcome BootOnce(sim::Board &Board) {
  Outcome O;
  sim::IdealFlashPart Part(Board.Flash(), 256, sim::IdealFlashPart::Checks::Mapped);
  O.Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { ASSERT_TRUE(Part.install(Image)); });
  for (const auto &Op : Part.operations()) {
    if (Op.kind == sim::IdealFlashPart::Kind::EraseBlock || Op.kind == sim::IdealFlashPart::Kind::ProgramBytes) {
      O.Writes.push_back(Op);
    }
  }
  std::copy_n(Board.Flash().begin() + (RecordAt - WindowBase), 8, O.RecordAfter.begin());
  return O;
}

std::vector<std::string> PrimaryServed(const sim::BootReport &R) { return Served(Instance(R, "PrimaryBadging")); }

// The consumer's first image from the primary instance is the ROM-hole logo.
bool ShowsRomHoleLogo(const sim::BootReport &R) {
  const sim::BadgingReport &P = Instance(R, "PrimaryBadging");
  return !P.Calls.empty() && P.Calls[0].Status == EFI_SUCCESS && P.Calls[0].Image == Logo();
}

const std::vector<std::string> DefaultLogos = {"row1", "row3"};

TEST(Selection, EveryPathOfTheDecisionOrder) {
  RomHoleSetup Same;  // a record that matches the flash
  uint8_t Sum = Sum20(Same.Packed);
  struct Case {
    const char *What;
    RomHoleSetup Setup;
    std::vector<sim::VariableSpec> Variables;
    sim::HookMode Hook;
    bool RecordWritten;
    std::optional<std::array<uint8_t, 8>> RecordAfter;
    size_t HookCalls;  // over the whole consumer loop
    bool RomHoleLogo;  // else the default logos
  } Cases[] = {
      {"BootFlow is 2",
       WithRecord(Record(0x00, 0x00, 0)),
       {BootFlow({2, 0, 0, 0})},
       sim::HookMode::Record,
       false,
       {},
       0,
       false},
      {"RomHoleFile missing", NoRomHole(), {}, sim::HookMode::Record, false, {}, 0, false},
      {"UpdateLogoRomHoleSuccessfully present, not 0xAA",
       WithRecord(Record(0x00, 0x00, 0)),
       {RomHoleUpdated({0x00})},
       sim::HookMode::Record,
       false,
       {},
       0,
       false},
      {"default logo changed",
       WithRecord(Record(0x12, Sum, 0)),
       {},
       sim::HookMode::Record,
       true,
       Record(DefaultTag, Sum, 1),
       3,
       false},
      {"default and ROM-hole logo changed",
       WithRecord(Record(0x12, 0x34, 0)),
       {},
       sim::HookMode::Record,
       true,
       Record(DefaultTag, Sum, 1),
       3,
       false},
      {"only the ROM-hole logo changed",
       WithRecord(Record(DefaultTag, 0x34, 1)),
       {},
       sim::HookMode::Record,
       true,
       Record(DefaultTag, Sum, 0),
       3,
       true},
      {"no change, UseDefault not 0",
       WithRecord(Record(DefaultTag, Sum, 1)),
       {},
       sim::HookMode::Record,
       false,
       {},
       3,
       false},
      {"no change, UseDefault 0",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {},
       sim::HookMode::Record,
       false,
       {},
       4,
       true},
      {"UpdateLogoRomHoleSuccessfully 0xAA lets the selection go on",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {RomHoleUpdated({0xAA})},
       sim::HookMode::Record,
       false,
       {},
       4,
       true},
      // Variables larger than the buffer fail the read and count as absent.
      {"BootFlow of 8 bytes counts as absent",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {BootFlow({2, 0, 0, 0, 0, 0, 0, 0})},
       sim::HookMode::Record,
       false,
       {},
       4,
       true},
      {"UpdateLogoRomHoleSuccessfully of 2 bytes counts as absent",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {RomHoleUpdated({0x00, 0x00})},
       sim::HookMode::Record,
       false,
       {},
       4,
       true},
      {"another value at the hook's offset 0: never called",
       WithRecord(Record(DefaultTag, 0x34, 1)),
       {},
       sim::HookMode::OtherValue,
       true,
       Record(DefaultTag, Sum, 0),
       0,
       true},
      // Only the value 2 forces the default logos, read as a whole u32.
      {"BootFlow 1",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {BootFlow({1, 0, 0, 0})},
       sim::HookMode::Record,
       false,
       {},
       4,
       true},
      {"BootFlow 3",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {BootFlow({3, 0, 0, 0})},
       sim::HookMode::Record,
       false,
       {},
       4,
       true},
      {"BootFlow 0x102",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {BootFlow({2, 1, 0, 0})},
       sim::HookMode::Record,
       false,
       {},
       4,
       true},
      // A smaller variable is read into the low bytes of the zeroed u32.
      {"BootFlow of 1 byte holding 2",
       WithRecord(Record(DefaultTag, Sum, 0)),
       {BootFlow({2})},
       sim::HookMode::Record,
       false,
       {},
       0,
       false},
      // The default logo file is looked up in the ROM-hole volume only: elsewhere it is no
      // change, and a record written for a changed ROM hole gets the tag 0.
      {"DefaultLogoFile outside the ROM-hole volume, the ROM hole changed: tag 0",
       WithoutDefaultLogoFile(Record(DefaultTag, 0x34, 1)),
       {},
       sim::HookMode::Record,
       true,
       Record(0x00, Sum, 0),
       3,
       true},
      {"DefaultLogoFile outside the ROM-hole volume, nothing else changed",
       WithoutDefaultLogoFile(Record(0x12, Sum, 1)),
       {},
       sim::HookMode::Record,
       false,
       {},
       3,
       false},
  };
  for (const Case &K : Cases) {
    sim::BoardConfig C = Config(Window(K.Setup));
    C.Firmware.variables = K.Variables;
    C.Hook.Mode = K.Hook;
    std::vector<uint8_t> Before = C.Flash;
    sim::Board Board(C);
    Outcome O = BootOnce(Board);
    ASSERT_TRUE(Clean(O.Report)) << K.What;
    EXPECT_EQ(!O.Writes.empty(), K.RecordWritten) << K.What;
    if (K.RecordAfter) {
      EXPECT_EQ(O.RecordAfter, *K.RecordAfter) << K.What;
    } else {
      EXPECT_EQ(Board.Flash(), Before) << K.What << ": the flash is unchanged";
    }
    EXPECT_EQ(O.Report.HookCalls.size(), K.HookCalls) << K.What;
    if (K.RomHoleLogo) {
      EXPECT_TRUE(ShowsRomHoleLogo(O.Report)) << K.What;
    } else {
      EXPECT_EQ(PrimaryServed(O.Report), DefaultLogos) << K.What;
    }
  }
}

// The driver's walk takes the first header carrying the name, whatever its state; the
// firmware's volume protocol passes over a deleted file. A deleted copy of the default logo
// file ahead of the valid one: the driver's tag comes from the deleted copy, so it finds the
// default logo changed, while the image the consumer gets is the valid copy's.
TEST(Selection, ADeletedDefaultLogoFileAheadOfTheValidOneGivesTheTagNotTheImage) {
  RomHoleSetup S = WithRecord(Record(DefaultTag, Sum20(RomHoleSetup().Packed), 0));  // matches the valid copy
  sim::BoardConfig C = Config(Window(S));
  Flash F = Flash::Default();
  image::FileSpec Deleted = image::rawSectionFile(image::guids::DefaultLogoFile, Payload("old1"));
  Deleted.DataChecksum = true;  // a file checksum byte other than the valid copy's 0xAA
  Deleted.State = 0xE8;         // header and data valid, then deleted (bits clear as they are set)
  image::Bytes DeletedFile = image::encodeFile(Deleted);
  const uint8_t DeletedTag = static_cast<uint8_t>(~DeletedFile[0x11]);
  ASSERT_NE(DeletedTag, DefaultTag);
  // The deleted copy sits right after the ROM hole, the valid copy follows it.
  image::Bytes Valid = image::encodeFile(Flash::File(F.RomHole, image::guids::DefaultLogoFile));
  uint32_t DeletedAt = RomHoleFileAt + 0x10000;
  uint32_t ValidAt = DeletedAt + ((static_cast<uint32_t>(DeletedFile.size()) + 7) & ~7U);
  Put(C.Flash, DeletedAt, DeletedFile);
  Put(C.Flash, ValidAt, Valid);
  sim::Board Board(C);
  Outcome O = BootOnce(Board);
  ASSERT_TRUE(Clean(O.Report));
  EXPECT_EQ(O.RecordAfter, Record(DeletedTag, Sum20(S.Packed), 1)) << "the tag of the deleted copy";
  EXPECT_EQ(PrimaryServed(O.Report), DefaultLogos) << "row 1 is the valid copy's image, not \"old1\"";
}

TEST(Selection, BootFlowTwoNeverTouchesTheRecordOrTheHook) {
  RomHoleSetup S;  // a new ROM-hole logo and an erased record: would be a change
  sim::BoardConfig C = Config(Window(S));
  C.Firmware.variables = {BootFlow({2, 0, 0, 0})};
  sim::Board Board(C);
  Outcome O = BootOnce(Board);
  ASSERT_TRUE(Clean(O.Report));
  for (const sim::TraceEntry &E : O.Report.Trace) {
    bool InRomHole = E.address >= RomHoleFileAt && E.address < RomHoleFileAt + 0x10000;
    EXPECT_FALSE(E.kind == sim::AccessKind::MemRead && InRomHole) << sim::formatTraceEntry(E);
  }
  EXPECT_TRUE(O.Writes.empty());
}

TEST(Selection, MissingHookDeliversNoLogoOnTheChangeDetectionPaths) {
  uint8_t Sum = Sum20(RomHoleSetup().Packed);
  for (auto Record8 : {Record(DefaultTag, 0x34, 0), Record(DefaultTag, Sum, 0)}) {
    sim::BoardConfig C = Config(Window(WithRecord(Record8)));
    C.Hook.Mode = sim::HookMode::Absent;
    std::vector<uint8_t> Before = C.Flash;
    sim::Board Board(C);
    Outcome O = BootOnce(Board);
    ASSERT_TRUE(Clean(O.Report));
    const sim::BadgingReport &P = Instance(O.Report, "PrimaryBadging");
    ASSERT_EQ(P.Calls.size(), 1u);
    EXPECT_EQ(P.Calls[0].Status, EFI_NOT_FOUND) << "the hook lookup's status";
    EXPECT_EQ(P.Calls[0].InstanceOut, 0u);
    EXPECT_EQ(Board.Flash(), Before);
  }
}

// The hook sees the choice byte: 0xFF when nothing changed (first call), 0 before the
// ROM-hole logo is loaded on the no-change path.
TEST(Selection, HookSeesTheChoiceByte) {
  uint8_t Sum = Sum20(RomHoleSetup().Packed);
  sim::Board Board(Config(Window(WithRecord(Record(DefaultTag, Sum, 0)))));
  Outcome O = BootOnce(Board);
  ASSERT_TRUE(Clean(O.Report));
  ASSERT_EQ(O.Report.HookCalls.size(), 4u);  // two calls of GetImage, two hook calls each
  EXPECT_EQ(O.Report.HookCalls[0].ChoiceIn, 0xFF);
  EXPECT_EQ(O.Report.HookCalls[1].ChoiceIn, 0x00);
  for (const sim::LogoHook::Call &Call : O.Report.HookCalls) {
    EXPECT_EQ(Call.Function, 7u);
    EXPECT_EQ(Call.SubFunction, 1u);
  }
  const sim::BadgingReport &P = Instance(O.Report, "PrimaryBadging");
  ASSERT_EQ(P.Calls.size(), 2u);
  EXPECT_EQ(P.Calls[1].Status, EFI_NOT_FOUND) << "the ROM hole holds one image";
}

// A hook that answers 1 when only the ROM hole changed: the record says UseDefault 1, this
// call still shows the ROM-hole logo, the next call takes the default path.
TEST(Selection, HookChangingTheChoiceIsWrittenToTheRecord) {
  uint8_t Sum = Sum20(RomHoleSetup().Packed);
  sim::BoardConfig C = Config(Window(WithRecord(Record(DefaultTag, 0x34, 0))));
  C.Hook.Mode = sim::HookMode::Set;
  C.Hook.SetTo = 1;
  sim::Board Board(C);
  Outcome O = BootOnce(Board);
  ASSERT_TRUE(Clean(O.Report));
  EXPECT_EQ(O.RecordAfter, Record(DefaultTag, Sum, 1));
  EXPECT_TRUE(ShowsRomHoleLogo(O.Report));
  const sim::BadgingReport &P = Instance(O.Report, "PrimaryBadging");
  ASSERT_GE(P.Calls.size(), 2u);
  // The second call starts at instance 1 on the default path: row 1.
  EXPECT_EQ(P.Calls[1].Status, EFI_SUCCESS);
  EXPECT_TRUE(SameName(P.Calls[1].FileName, image::guids::DefaultLogoFile));
}

// A hook that answers 0 when the default logo changed: the record says UseDefault 0, this
// call still takes the default path, the next call (instance 2) finds no change and asks the
// ROM hole, which has no image at that instance; the next boot shows the ROM-hole logo.
TEST(Selection, HookChoosingTheRomHoleOnADefaultChangeStillServesTheDefaultLogoThisCall) {
  uint8_t Sum = Sum20(RomHoleSetup().Packed);
  sim::BoardConfig C = Config(Window(WithRecord(Record(0x12, Sum, 1))));
  C.Hook.Mode = sim::HookMode::Set;
  C.Hook.SetTo = 0;
  sim::Board Board(C);
  Outcome O = BootOnce(Board);
  ASSERT_TRUE(Clean(O.Report));
  EXPECT_EQ(O.RecordAfter, Record(DefaultTag, Sum, 0));
  const sim::BadgingReport &P = Instance(O.Report, "PrimaryBadging");
  ASSERT_EQ(P.Calls.size(), 2u);
  EXPECT_EQ(P.Calls[0].Status, EFI_SUCCESS);
  EXPECT_TRUE(SameName(P.Calls[0].FileName, image::guids::DefaultLogoFile));
  EXPECT_EQ(P.Calls[0].InstanceOut, 2u);
  EXPECT_EQ(P.Calls[1].Status, EFI_NOT_FOUND);
  EXPECT_EQ(P.Calls[1].EndHookCall - P.Calls[1].FirstHookCall, 2u) << "no change, UseDefault 0: two hook calls";

  Outcome Next = BootOnce(Board);
  ASSERT_TRUE(Clean(Next.Report));
  EXPECT_TRUE(Next.Writes.empty());
  EXPECT_TRUE(ShowsRomHoleLogo(Next.Report));
}

// A ROM-hole file whose header lies so close to 4 GiB that its record would lie beyond the
// window counts as no ROM hole: the default logos, no hook, no write, no access past 4 GiB.
TEST(Selection, ARomHoleWhoseRecordWouldLiePastFourGigabytesCountsAsMissing) {
  constexpr uint32_t RomHoleAt = 0xFFFFE000;  // record at 4 GiB + 0x10
  Flash F = Flash::Default();
  F.RomHole.Header.FvLength = 0x100000000ULL - RomHoleVolume;
  F.RomHole.Files.clear();
  F.RomHole.Files.push_back(image::rawSectionFile(image::guids::DefaultLogoFile, Payload("row1")));
  // A filler up to the ROM hole (the other volume lies inside its data), then the ROM hole
  // up to the top of the window.
  uint32_t FillerAt = RomHoleVolume + 0x48 + 0x60;
  F.RomHole.Files.push_back(image::rawFile(image::guids::LogoRow0File, image::Bytes(RomHoleAt - FillerAt - 24, 0)));
  image::Bytes Hole(0x2000 - 24, 0xFF);
  image::Bytes Packed = codec::compress(Logo(), codec::Variant::Tiano);
  ASSERT_LE(Packed.size(), Hole.size());
  std::copy(Packed.begin(), Packed.end(), Hole.begin());
  F.RomHole.Files.push_back(image::rawFile(image::guids::RomHoleFile, Hole));
  std::vector<uint8_t> Full(WindowSize, 0xFF);
  Put(Full, RomHoleVolume, image::buildVolume(F.RomHole));
  Put(Full, AltLogoVolume, image::buildVolume(F.Alt));
  ASSERT_EQ(std::memcmp(&Full[RomHoleAt - WindowBase], image::guids::RomHoleFile.Bytes.data(), 16), 0);

  sim::BoardConfig C = Config(Full);
  std::vector<uint8_t> Before = C.Flash;
  sim::Board Board(C);
  Outcome O = BootOnce(Board);
  ASSERT_TRUE(Clean(O.Report));
  EXPECT_TRUE(OnlyFlashWindowReads(O.Report));
  EXPECT_TRUE(O.Report.HookCalls.empty());
  EXPECT_TRUE(O.Writes.empty());
  EXPECT_EQ(Board.Flash(), Before);
  EXPECT_EQ(PrimaryServed(O.Report), DefaultLogos);
}

TEST(Selection, ANewRomHoleLogoIsShownAndRecordedThenFoundUnchanged) {
  RomHoleSetup S;
  S.Record = Record(DefaultTag, 0x34, 0);  // the record of an older ROM-hole logo
  sim::Board Board(Config(Window(S)));
  Outcome First = BootOnce(Board);
  ASSERT_TRUE(Clean(First.Report));
  EXPECT_TRUE(ShowsRomHoleLogo(First.Report));
  EXPECT_EQ(First.RecordAfter, Record(DefaultTag, Sum20(S.Packed), 0));
  EXPECT_FALSE(First.Writes.empty());

  Outcome Second = BootOnce(Board);
  ASSERT_TRUE(Clean(Second.Report));
  EXPECT_TRUE(Second.Writes.empty()) << "nothing changed since the record was written";
  EXPECT_TRUE(ShowsRomHoleLogo(Second.Report));
  const sim::BadgingReport &P = Instance(Second.Report, "PrimaryBadging");
  ASSERT_GE(P.Calls.size(), 1u);
  EXPECT_EQ(P.Calls[0].EndHookCall - P.Calls[0].FirstHookCall, 2u) << "no change, UseDefault 0: two hook calls";
}

// A ROM-hole logo the decoder refuses (its compressed size now runs past the data, as flash
// damaged under it would leave it) is not a boot without a logo: the consumer's loop gets the
// default logos, on the path that finds nothing changed and on the one that finds the ROM
// hole changed alike, and the record is still kept.
TEST(Selection, ARomHoleLogoThatNoLongerDecodesGivesTheDefaultLogos) {
  RomHoleSetup Damaged;
  Damaged.Packed[3] = 0x7F;  // compressed size 0x7F......: more than the ROM hole holds
  const uint8_t Sum = Sum20(Damaged.Packed);
  struct Case {
    const char *What;
    std::array<uint8_t, 8> Record;
    bool RecordWritten;
  } Cases[] = {
      {"the record matches the damaged logo", Record(DefaultTag, Sum, 0), false},
      {"the record is of an older logo", Record(DefaultTag, static_cast<uint8_t>(Sum + 1), 0), true},
  };
  for (const Case &K : Cases) {
    RomHoleSetup S = Damaged;
    S.Record = K.Record;
    sim::Board Board(Config(Window(S)));
    Outcome O = BootOnce(Board);
    ASSERT_TRUE(Clean(O.Report)) << K.What << ": no pool left behind by the refused logo";
    EXPECT_EQ(PrimaryServed(O.Report), DefaultLogos) << K.What;
    EXPECT_EQ(!O.Writes.empty(), K.RecordWritten) << K.What;
    EXPECT_EQ(O.RecordAfter, Record(DefaultTag, Sum, 0)) << K.What;
  }
}

TEST(Selection, ARecordRewriteThatDoesNotTakeIsDetectedAgainOnEveryBoot) {
  RomHoleSetup S;
  S.Record = Record(DefaultTag, 0x34, 0);
  sim::Board Board(Config(Window(S)));
  for (int BootNumber = 0; BootNumber < 3; ++BootNumber) {
    Outcome O;
    sim::IdealFlashPart Part(Board.Flash());
    Part.faults().erasesThatDoNotTake.insert(RecordAt & ~0xFFFULL);
    O.Report = Board.Boot([&](sim::DriverImage &Image, sim::Firmware &) { ASSERT_TRUE(Part.install(Image)); });
    ASSERT_TRUE(Clean(O.Report));
    EXPECT_FALSE(Part.operations(sim::IdealFlashPart::Kind::EraseBlock).empty()) << "boot " << BootNumber;
    EXPECT_TRUE(ShowsRomHoleLogo(O.Report)) << "boot " << BootNumber;
    std::copy_n(Board.Flash().begin() + (RecordAt - WindowBase), 8, O.RecordAfter.begin());
    // Programming over the unerased block only clears bits: the new sum does not arrive.
    EXPECT_NE(O.RecordAfter[1], Sum20(S.Packed)) << "boot " << BootNumber;
  }
}

}  // namespace
