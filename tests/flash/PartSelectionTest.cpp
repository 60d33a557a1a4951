// Part selection and the slots shared by memory-mapped parts: which part a build's
// configuration accepts, with which address every place of the write window identifies, the
// window hooks, and the mapped read and checks as the flash window sees them.
#include "FlashScenario.h"

namespace {

using namespace flashtest;
using sim::AccessKind;
using sim::IdealFlashPart;

using VoidFn = void();
using IdentifyFn = void(UINT64);
using RewriteBlocksFn = EFI_STATUS(const UINT8 *, UINT64, UINT64);
using WriteInPlaceFn = EFI_STATUS(const UINT8 *, UINT64, UINT32, UINT64, UINT64);
using CheckBlankFn = BOOLEAN(UINT64, UINT8 *, EFI_STATUS *);
using CheckWrittenFn = BOOLEAN(UINT64, const UINT8 *, UINT32, UINT8 *, EFI_STATUS *);
using ReadBytesFn = void(UINT64, UINT8 *, UINT32 *);

// Both blocks lie inside the window, at offsets 0x51000 and 0x52000 from WindowBase. BlockB starts
// exactly 4096 bytes after BlockA, so they are neighbouring 4 KB blocks.
constexpr uint64_t BlockA = 0xFFA51000;
constexpr uint64_t BlockB = 0xFFA52000;

// Puts the ideal part on the board for the test identifier, reading Id.
void Offer(sim::DriverImage &Image, IdealFlashPart &Part, uint16_t Id) {
  // Both variables belong to the driver image, so this has to run inside a boot and before the
  // first identification. A test that skips it leaves the test identifier without a part to answer
  // with.
  Variable<FlashPart *>(Image, "TestFlashPart") = Part.record();
  Variable<UINT16>(Image, "TestFlashPartId") = Id;
}

// Returns the addresses the test identifier was asked with, in call order. It reads the image's
// variables, so call it from the boot body once the driver calls under test are done.
std::vector<uint64_t> IdentificationAddresses(sim::DriverImage &Image) {
  UINT32 Probes = Variable<UINT32>(Image, "TestFlashPartProbes");
  auto *Addresses = Image.Get<UINT64>("TestFlashPartAddresses");
  // The probe count may run past the recorded addresses, so the copy stops at 64 entries. With 12
  // probes it returns 12 addresses, with 100 it returns the first 64.
  return {Addresses, Addresses + std::min<UINT32>(Probes, 64)};
}

// Each row boots a fresh board and identifies once, then a second time only if nothing was
// selected. The rows with id 0xFFFF differ only in the image: the shipped list takes that id like
// any other, while the filter list must not match it against its own end marker.
TEST(IdentifyFlashPart, ShippedListAcceptsEveryIdTheFilterOnlyItsOwn) {
  struct Case {
    const char *What;
    const char *Image;
    bool Present;
    uint16_t Id;
    bool Accepted;
  } Cases[] = {
      {"shipped list, any id", TestPartImage, true, 0x1234, true},
      {"shipped list, id 0xFFFF", TestPartImage, true, 0xFFFF, true},
      {"shipped list, no part", TestPartImage, false, 0x1234, false},
      {"filter, its id", FilterImage, true, FilterAcceptedId, true},
      {"filter, another id", FilterImage, true, 0x1234, false},
      {"filter, id 0xFFFF is the terminator, never an entry", FilterImage, true, 0xFFFF, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(Config(C.Image));
    IdealFlashPart Part(Board.Flash());
    // These locals are filled by reference inside the boot body and checked after it, so the
    // report is known to be good before any of them is judged.
    FlashPart *Selected = nullptr;
    UINT16 Detected = 0;
    UINT32 ProbesAfterFirst = 0, ProbesAfterSecond = 0;
    sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      if (C.Present) Offer(Image, Part, C.Id);
      auto *Identify = Function<IdentifyFn>(Image, "IdentifyFlashPart");
      Identify(WindowBase);
      Selected = Variable<FlashPart *>(Image, "CurrentFlashPart");
      Detected = Variable<UINT16>(Image, "DetectedPartId");
      ProbesAfterFirst = Variable<UINT32>(Image, "TestFlashPartProbes");
      // Callers identify only while no part is selected; a failed or rejected identification
      // is not remembered, so the next one probes again.
      if (Selected == nullptr) Identify(WindowBase);
      ProbesAfterSecond = Variable<UINT32>(Image, "TestFlashPartProbes");
    });
    ASSERT_TRUE(Clean(Report));
    EXPECT_EQ(Selected, C.Accepted ? Part.record() : nullptr);
    // The detected id is kept even when the filter turns the part down: id 0x1234 on the filter
    // image leaves DetectedPartId at 0x1234 while CurrentFlashPart stays null. Only a missing part
    // leaves it at 0.
    EXPECT_EQ(Detected, C.Present ? C.Id : 0);
    EXPECT_EQ(ProbesAfterFirst, 1u);
    // An accepted part skips the second Identify call, so the count stays at 1. Every other row
    // probes again and reaches 2, which shows that a refusal is not cached.
    EXPECT_EQ(ProbesAfterSecond, C.Accepted ? 1u : 2u);
    EXPECT_TRUE(Part.operations().empty()) << "identification calls no slot";
  }
}

// Two families that both recognise the flash: the one earlier in the list is selected and
// the later one is never asked; the write then goes to the winner.
TEST(IdentifyFlashPart, TheFirstIdentifierThatAnswersWins) {
  struct Case {
    const char *What;
    bool First, Second;
    int Winner;  // 0: none, 1: first, 2: second
    UINT32 SecondProbes;
  } Cases[] = {
      {"both answer", true, true, 1, 0},
      {"only the second answers", false, true, 2, 1},
      {"neither answers", false, false, 0, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Board Board(Config(TwoPartsImage));
    // Both parts sit on the same flash, so only the record pointer tells which identifier won.
    IdealFlashPart FirstPart(Board.Flash());
    IdealFlashPart SecondPart(Board.Flash());
    FlashPart *Selected = nullptr;
    UINT32 FirstProbes = 0, SecondProbes = 0;
    sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      if (C.First) Variable<FlashPart *>(Image, "FirstTestPart") = FirstPart.record();
      if (C.Second) Variable<FlashPart *>(Image, "SecondTestPart") = SecondPart.record();
      Function<IdentifyFn>(Image, "IdentifyFlashPart")(WindowBase);
      Selected = Variable<FlashPart *>(Image, "CurrentFlashPart");
      FirstProbes = Variable<UINT32>(Image, "FirstTestPartProbes");
      SecondProbes = Variable<UINT32>(Image, "SecondTestPartProbes");
    });
    ASSERT_TRUE(Clean(Report));
    // Winner indexes this array, so its order must match the numbering in Case: 0 gives null, 1
    // the first part, 2 the second.
    FlashPart *Expected[] = {nullptr, FirstPart.record(), SecondPart.record()};
    EXPECT_EQ(Selected, Expected[C.Winner]);
    // The first identifier is asked in every row, whether it answers or not. The second is asked
    // only after the first has declined, hence 0, 1 and 1 probes for it.
    EXPECT_EQ(FirstProbes, 1u);
    EXPECT_EQ(SecondProbes, C.SecondProbes) << "identifiers after the winner never run";
  }
}

// Each row performs a whole write twice, once with an accepted id and once with a rejected one.
// While no part is selected, each step of the write that needs one identifies again with the
// address it is working on, so the list of probe addresses traces the steps in order. A change
// that adds, drops or reorders such a step in the driver changes the expected list.
TEST(PartSelection, EveryPlaceIdentifiesWithItsOwnAddressWhileNoPartIsAccepted) {
  // Neither the record nor the zero-filled block contains 0xFF, so an erased window that was never
  // programmed cannot compare equal to them.
  const std::vector<uint8_t> Record = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> Block(4096, 0x00);
  struct Case {
    const char *What;
    std::function<EFI_STATUS(sim::DriverImage &)> Write;
    std::vector<uint64_t> Addresses;
  } Cases[] = {
      {"WriteInPlace",
       [&](sim::DriverImage &I) {
         // The data goes to BlockB + 0x10 while both block arguments are BlockB, so the expected
         // list can tell steps that use the block start from steps that use the data address.
         return Function<WriteInPlaceFn>(I, "WriteInPlace")(Record.data(), BlockB + 0x10, 8, BlockB, BlockB);
       },
       // Begin; unprotect; before programming the block start; each comparison the address;
       // protect; End.
       {WindowBase, BlockB, BlockB, BlockB + 0x10, BlockB + 0x10, BlockB + 0x10, BlockB, WindowBase}},
      {"RewriteBlocks",
       [&](sim::DriverImage &I) {
         return Function<RewriteBlocksFn>(I, "RewriteBlocks")(Block.data(), BlockA, 4096);
       },
       // Begin; unprotect; erase and three checks; program and three comparisons; protect; End.
       {WindowBase, BlockA, BlockA, BlockA, BlockA, BlockA, BlockA, BlockA, BlockA, BlockA, BlockA, WindowBase}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    for (bool Accepted : {false, true}) {
      SCOPED_TRACE(Accepted ? "part accepted" : "part rejected");
      sim::Board Board(Config(FilterImage));
      IdealFlashPart Part(Board.Flash());
      EFI_STATUS Status = EFI_SUCCESS;
      std::vector<uint64_t> Addresses;
      sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
        // Both ids are offered to the filter image, so the part answers in either case and only
        // the filter decides between them.
        Offer(Image, Part, Accepted ? FilterAcceptedId : 0x1234);
        Status = C.Write(Image);
        Addresses = IdentificationAddresses(Image);
      });
      ASSERT_TRUE(Clean(Report));
      if (Accepted) {
        // Identified once, by the window's opening, and kept.
        EXPECT_EQ(Addresses, std::vector<uint64_t>{WindowBase});
        EXPECT_EQ(Status, EFI_SUCCESS);
        EXPECT_FALSE(Part.operations().empty());
      } else {
        EXPECT_EQ(Addresses, C.Addresses);
        EXPECT_EQ(Status, EFI_DEVICE_ERROR) << "nothing could be written or verified";
        EXPECT_TRUE(Part.operations().empty()) << "a rejected part is never called";
      }
    }
  }
}

// Values come out in bus order, so comparing them with a list checks the order of the hooks as
// well as how often they ran.
std::vector<uint64_t> HookWrites(const std::vector<sim::TraceEntry> &Trace) {
  std::vector<uint64_t> Values;
  for (const auto &E : Only(Trace, AccessKind::IoWrite, HookPort)) Values.push_back(E.value);
  return Values;
}

// Begin and End are each called twice in a row to show that the hooks follow the change of state
// and not the calls. The open flag is sampled after each of the four calls.
TEST(WriteWindow, HooksRunOnlyWhenTheWindowOpensAndCloses) {
  for (bool PartPresent : {true, false}) {
    SCOPED_TRACE(PartPresent ? "part present" : "no part");
    sim::Board Board(Config(FilterImage));
    IdealFlashPart Part(Board.Flash());
    std::vector<UINT8> Open;
    sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      if (PartPresent) Offer(Image, Part, FilterAcceptedId);
      auto *Begin = Function<VoidFn>(Image, "BeginFlashWrites");
      auto *End = Function<VoidFn>(Image, "EndFlashWrites");
      // This is a reference into the driver image, so each push_back below records the flag as the
      // preceding call left it.
      UINT8 &WindowOpen = Variable<UINT8>(Image, "WriteWindowOpen");
      Begin();
      Open.push_back(WindowOpen);
      Begin();
      Open.push_back(WindowOpen);
      End();
      Open.push_back(WindowOpen);
      End();
      Open.push_back(WindowOpen);
    });
    ASSERT_TRUE(Clean(Report));
    std::vector<sim::TraceEntry> Trace = Calls(Report);
    if (PartPresent) {
      EXPECT_EQ(HookWrites(Trace), (std::vector<uint64_t>{0xA1, 0xA2, 0xC1}));
      EXPECT_EQ(Open, (std::vector<UINT8>{1, 1, 0, 0}));
      // The open hooks run before the register is touched, the close hooks after the part's
      // device writes are disabled, which is the window's last step.
      EXPECT_TRUE(Trace[0].kind == AccessKind::IoWrite && Trace[0].address == HookPort) << Text(Trace);
      // The part is called on every Begin and End, repeated ones included, although the hooks ran
      // just once for opening and once for closing.
      EXPECT_EQ(Lines(Part.operations()),
                (std::vector<std::string>{"enable device writes", "enable device writes", "disable device writes",
                                          "disable device writes"}));
    } else {
      // Without a part the window never closes for the hooks, and does not open twice.
      EXPECT_EQ(HookWrites(Trace), (std::vector<uint64_t>{0xA1, 0xA2}));
      EXPECT_EQ(Open, (std::vector<UINT8>{1, 1, 1, 1}));
    }
  }
}

// The byte reads a mapped slot made, as addresses.
std::vector<uint64_t> ByteReads(const std::vector<sim::TraceEntry> &Trace) {
  std::vector<uint64_t> Addresses;
  for (const auto &E : Trace) {
    // Anything but a one-byte memory read fails the test here. The address is still collected, so
    // a match with the expected list also means the slot made no other access.
    EXPECT_TRUE(E.kind == AccessKind::MemRead && E.width == 1) << sim::formatTraceEntry(E);
    Addresses.push_back(E.address);
  }
  return Addresses;
}

// Covers From up to but not including From + Count: Consecutive(BlockB, 4) ends at BlockB + 3, and
// a count of 0 gives an empty list.
std::vector<uint64_t> Consecutive(uint64_t From, size_t Count) {
  std::vector<uint64_t> Addresses(Count);
  for (size_t I = 0; I < Count; ++I) Addresses[I] = From + I;
  return Addresses;
}

// The number of reads shows where the scan stopped. A programmed byte at offset 100 is the 101st
// byte read, so 101 reads are expected, while a blank block takes all 4096. Offset 4096 is the
// first byte of BlockB and must not change the result.
TEST(MappedSlots, CheckBlankReadsOneBlockBytewiseAndStopsAtTheFirstProgrammedByte) {
  struct Case {
    const char *What;
    int64_t Offset;  // from the block; -1: none
    uint8_t Value;
    bool Blank;
    size_t Reads;
  } Cases[] = {
      {"erased", -1, 0, true, 4096},
      {"a byte at 100", 100, 0xFE, false, 101},
      {"the last byte", 4095, 0x00, false, 4096},
      {"the first byte of the next block is not looked at", 4096, 0x00, true, 4096},
  };
  for (const Case &C : Cases) {
    for (bool WithOutputs : {true, false}) {
      SCOPED_TRACE(std::string(C.What) + (WithOutputs ? "" : ", null outputs"));
      sim::Board Board(Config());
      // The flash vector is indexed from the window base, so offset 100 lands at index 0x51000 +
      // 100 = 0x51064.
      if (C.Offset >= 0) Board.Flash()[BlockA - WindowBase + C.Offset] = C.Value;
      // The starting values are ones the slot does not produce here: 2 is neither TRUE nor FALSE,
      // and 0xEE and EFI_NOT_READY are not among the expected outputs. An output left unwritten
      // therefore shows up.
      BOOLEAN Result = 2;
      UINT8 Flag = 0xEE;
      EFI_STATUS Status = EFI_NOT_READY;
      sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
        Result = Function<CheckBlankFn>(Image, "MappedCheckBlank")(BlockA, WithOutputs ? &Flag : nullptr,
                                                                   WithOutputs ? &Status : nullptr);
      });
      ASSERT_TRUE(Clean(Report));
      EXPECT_EQ(Result, C.Blank ? TRUE : FALSE);
      EXPECT_EQ(ByteReads(Calls(Report)), Consecutive(BlockA, C.Reads));
      // The flag is the inverse of the return value: 1 marks a block that is not blank. With null
      // outputs the slot must still return the right result and make the same reads, and the
      // locals keep their starting values.
      EXPECT_EQ(Flag, WithOutputs ? (C.Blank ? 0 : 1) : 0xEE);
      EXPECT_EQ(Status, WithOutputs ? (C.Blank ? EFI_SUCCESS : EFI_DEVICE_ERROR) : EFI_NOT_READY);
    }
  }
}

// The differing byte is read before the scan stops, so a difference at index 3 costs 4 reads.
// Length 0 counts as equal, reports success and reads nothing from the flash.
TEST(MappedSlots, CheckWrittenComparesBytewiseUpToTheFirstDifference) {
  const std::vector<uint8_t> Flash = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  struct Case {
    const char *What;
    std::vector<uint8_t> Buffer;
    bool Equal;
    size_t Reads;
  } Cases[] = {
      {"equal", Flash, true, 8},
      {"differs at 3", {0x10, 0x20, 0x30, 0x41, 0x50, 0x60, 0x70, 0x80}, false, 4},
      {"length 0", {}, true, 0},
  };
  for (const Case &C : Cases) {
    for (bool WithOutputs : {true, false}) {
      SCOPED_TRACE(std::string(C.What) + (WithOutputs ? "" : ", null outputs"));
      sim::Board Board(Config());
      std::copy(Flash.begin(), Flash.end(), Board.Flash().begin() + (BlockB - WindowBase));
      BOOLEAN Result = 2;
      UINT8 Flag = 0xEE;
      EFI_STATUS Status = EFI_NOT_READY;
      sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
        Result = Function<CheckWrittenFn>(Image, "MappedCheckWritten")(
            BlockB, C.Buffer.data(), static_cast<UINT32>(C.Buffer.size()), WithOutputs ? &Flag : nullptr,
            WithOutputs ? &Status : nullptr);
      });
      ASSERT_TRUE(Clean(Report));
      EXPECT_EQ(Result, C.Equal ? TRUE : FALSE);
      EXPECT_EQ(ByteReads(Calls(Report)), Consecutive(BlockB, C.Reads));
      EXPECT_EQ(Flag, WithOutputs ? (C.Equal ? 0 : 1) : 0xEE);
      EXPECT_EQ(Status, WithOutputs ? (C.Equal ? EFI_SUCCESS : EFI_DEVICE_ERROR) : EFI_NOT_READY);
    }
  }
}

// Length is both input and output: it goes in as the number of bytes wanted and must come back as
// 0, meaning nothing is left to read.
TEST(MappedSlots, ReadBytesCopiesBytewiseAndTakesTheWholeLength) {
  for (UINT32 Asked : {8u, 1u, 0u}) {
    SCOPED_TRACE("length " + std::to_string(Asked));
    sim::Board Board(Config());
    // The pattern 0xA0 to 0xA7 differs from erased flash and from the buffer's fill, so every
    // copied byte can be recognised.
    for (size_t I = 0; I < 8; ++I) Board.Flash()[BlockB - WindowBase + I] = static_cast<uint8_t>(0xA0 + I);
    // The buffer is one byte longer than the longest read, so a copy that runs over its length
    // would overwrite the 0xEE at index 8.
    std::vector<UINT8> Buffer(9, 0xEE);
    UINT32 Length = Asked;
    sim::BootReport Report = Boot(Board, [&](sim::DriverImage &Image, sim::Firmware &) {
      Function<ReadBytesFn>(Image, "MappedReadBytes")(BlockB, Buffer.data(), &Length);
    });
    ASSERT_TRUE(Clean(Report));
    EXPECT_EQ(Length, 0u);
    EXPECT_EQ(ByteReads(Calls(Report)), Consecutive(BlockB, Asked));
    // For length 1 only Buffer[0] becomes 0xA0 and the other eight bytes stay 0xEE; for length 0
    // all nine do.
    for (size_t I = 0; I < 9; ++I) EXPECT_EQ(Buffer[I], I < Asked ? 0xA0 + I : 0xEE) << I;
  }
}

}  // namespace
