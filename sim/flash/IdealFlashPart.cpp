/*
 * Serves the flash slots straight from a byte vector and logs the calls. The slots are static, so
 * each finds the live object through Part(). Those that touch cells check the range with index,
 * and erase and program also ask Admitted before changing the array. Constructing an object makes
 * it the one the slots reach, and install then points a loaded image at its record. The object
 * must therefore outlive the image's use of that record, and the vector must outlive the object.
 */
#include "flash/IdealFlashPart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "chipset/BiosWriteProtect.h"

namespace sim {

IdealFlashPart *IdealFlashPart::Active = nullptr;

// Flash is kept by pointer, so tests and slots see the same bytes. A page size of 0 becomes 1,
// because SlotProgramBytes takes a remainder by it.
IdealFlashPart::IdealFlashPart(std::vector<uint8_t> &Flash, uint32_t ProgramPageSize, Checks CheckSlots)
    : Flash_(&Flash),
      Checks_(CheckSlots),
      Record_{SlotReadBytes,
              SlotEraseBlock,
              SlotProgramBytes,
              SlotCheckBlank,
              SlotCheckWritten,
              SlotUnprotectBlock,
              SlotProtectBlock,
              SlotEnableDeviceWrites,
              SlotDisableDeviceWrites,
              SlotConvertPointers,
              ProgramPageSize == 0 ? 1 : ProgramPageSize,
              BlockSize,
              "ideal flash part"},
      Previous_(Active) {
  // Previous_ took the old value in the initializer list, so Active may be overwritten here.
  Active = this;
}

// Hands the slots back to the part that was active at construction. If a newer part is active,
// Active stays as it is.
IdealFlashPart::~IdealFlashPart() {
  if (Active == this) {
    Active = Previous_;
  }
}

IdealFlashPart &IdealFlashPart::Part() {
  if (Active == nullptr) {
    std::fprintf(stderr, "ideal flash part: a slot was called with no ideal part alive\n");
    std::abort();
  }
  return *Active;
}

// Every symbol is looked up before anything is written, so a false return leaves both the record
// and the image's selected part unchanged.
bool IdealFlashPart::install(DriverImage &Image) {
  auto *Current = Image.Get<FlashPart *>("CurrentFlashPart");
  if (Current == nullptr) {
    return false;
  }
  if (Checks_ == Checks::Mapped) {
    auto CheckBlank = reinterpret_cast<FlashCheckBlankSlot>(Image.Symbol("MappedCheckBlank"));
    auto CheckWritten = reinterpret_cast<FlashCheckWrittenSlot>(Image.Symbol("MappedCheckWritten"));
    if (CheckBlank == nullptr || CheckWritten == nullptr) {
      return false;
    }
    Record_.CheckBlank = CheckBlank;
    Record_.CheckWritten = CheckWritten;
  }
  *Current = &Record_;
  return true;
}

Board::AfterEntryFn IdealFlashPart::installer(Board::AfterEntryFn Then) {
  // The closure holds this object's address, so the part must still be alive when the boot runs
  // it. Then runs whether or not the install succeeded.
  return [this, Then = std::move(Then)](DriverImage &Image, Firmware &Fw) {
    install(Image);
    if (Then) Then(Image, Fw);
  };
}

std::vector<IdealFlashPart::Operation> IdealFlashPart::operations(Kind Only) const {
  std::vector<Operation> Selected;
  for (const Operation &Op : Operations_) {
    if (Op.kind == Only) Selected.push_back(Op);
  }
  return Selected;
}

// Compares by subtraction so that a huge Address or Length cannot overflow a sum. With the 6 MiB
// array, 0xFFFFF000 has offset 0x5FF000 and 0x1000 bytes left: a length of 4096 fits and 4097 does
// not. Index is not written on failure.
bool IdealFlashPart::index(uint64_t Address, uint64_t Length, size_t *Index) const {
  if (Address < WindowBase || Address - WindowBase > Flash_->size() ||
      Length > Flash_->size() - (Address - WindowBase)) {
    return false;
  }
  *Index = static_cast<size_t>(Address - WindowBase);
  return true;
}

bool IdealFlashPart::Admitted(Kind What, uint64_t Address, uint64_t Length) const {
  BiosWriteProtect *Protect = BiosWriteProtect::For(*Flash_);
  if (Protect == nullptr) {
    return true;  // no chipset in front of the array
  }
  auto Access = What == Kind::EraseBlock ? BiosWriteProtect::Access::Erase : BiosWriteProtect::Access::Write;
  return Protect->admits(Access, Address, Length);
}

VOID IdealFlashPart::SlotReadBytes(UINT64 Address, UINT8 *Buffer, UINT32 *Length) {
  IdealFlashPart &P = Part();
  // The requested length is logged now, because a successful read sets the caller's length to 0.
  Operation Op{Kind::ReadBytes, Address, *Length, 0, true};
  size_t At = 0;
  if (P.index(Address, *Length, &At)) {
    std::copy_n(P.Flash_->begin() + static_cast<ptrdiff_t>(At), *Length, Buffer);
    Op.handled = *Length;
    *Length = 0;
  } else {
    Op.passed = false;  // nothing copied; the length is left for the caller to see
  }
  P.Operations_.push_back(Op);
}

EFI_STATUS IdealFlashPart::SlotEraseBlock(UINT64 Address) {
  IdealFlashPart &P = Part();
  // Rounds down to the block start: 0xFFA51234 has the remainder 0x234 and gives 0xFFA51000. The
  // log keeps the address as passed, while erasesThatDoNotTake is matched against the rounded one.
  uint64_t Block = Address - (Address - WindowBase) % BlockSize;
  Operation Op{Kind::EraseBlock, Address, 0, 0, true};
  size_t At = 0;
  if (!P.index(Block, BlockSize, &At)) {
    Op.passed = false;
  } else if (!P.Admitted(Kind::EraseBlock, Block, BlockSize)) {
    Op.refused = true;
  } else if (P.Faults_.erasesThatDoNotTake.count(Block) == 0) {
    std::fill_n(P.Flash_->begin() + static_cast<ptrdiff_t>(At), BlockSize, uint8_t{0xFF});
  }
  P.Operations_.push_back(Op);
  // An erase that was told not to take still returns success and is logged as passed; a later
  // blank check is what reveals it.
  return Op.passed && !Op.refused ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS IdealFlashPart::SlotProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length) {
  IdealFlashPart &P = Part();
  Operation Op{Kind::ProgramBytes, Address, *Length, 0, true};
  // This fault comes before the range and protection checks. The caller's length stays as it was,
  // and the entry shows 0 handled with passed still true.
  if (P.Faults_.programCallsWithoutProgress != 0) {
    --P.Faults_.programCallsWithoutProgress;
    P.Operations_.push_back(Op);
    return EFI_DEVICE_ERROR;
  }
  // Up to the end of the page that holds the address, as a page program does.
  uint32_t Page = P.Record_.ProgramPageSize;
  // With 256-byte pages, an address at offset 0x10F0 is 240 bytes into its page and leaves room
  // for 16. A request for 100 bytes then handles 16 and leaves 84 in the length.
  uint32_t Room = Page - static_cast<uint32_t>((Address - WindowBase) % Page);
  uint32_t Count = std::min(*Length, Room);
  size_t At = 0;
  if (!P.index(Address, Count, &At)) {
    Op.passed = false;
  } else if (!P.Admitted(Kind::ProgramBytes, Address, Count)) {
    Op.refused = true;
  } else {
    for (uint32_t I = 0; I < Count; ++I) {
      auto Stuck = P.Faults_.stuckBits.find(Address + I);
      // The bits in Keep are forced to 1 in the data, so the AND cannot clear them: old 0xFF, data
      // 0x00 and Keep 0x01 leave 0x01. A stuck bit does not change the returned status.
      uint8_t Keep = Stuck == P.Faults_.stuckBits.end() ? 0 : Stuck->second;
      (*P.Flash_)[At + I] &= static_cast<uint8_t>(Buffer[I] | Keep);
    }
  }
  // The contract: at least one byte off the length per call, also when nothing could be done.
  Count = std::max<uint32_t>(Count, *Length == 0 ? 0 : 1);
  *Length -= Count;
  // This counts bytes taken off the length, not bytes changed, so it is also nonzero for a refused
  // or outside call that asked for data.
  Op.handled = Count;
  P.Operations_.push_back(Op);
  return Op.passed && !Op.refused ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Gives one result in the three forms a check slot returns; either output pointer may be null.
static BOOLEAN Report(bool Passed, UINT8 *ErrorFlag, EFI_STATUS *Status) {
  if (ErrorFlag != nullptr) *ErrorFlag = Passed ? 0 : 1;
  if (Status != nullptr) *Status = Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  return Passed ? TRUE : FALSE;
}

BOOLEAN IdealFlashPart::SlotCheckBlank(UINT64 Address, UINT8 *ErrorFlag, EFI_STATUS *Status) {
  IdealFlashPart &P = Part();
  // Starts as failed, so an injected failure and a range outside the window both report not blank.
  // Unlike the erase, the address is not rounded: the check covers 4096 bytes from exactly where
  // it points.
  Operation Op{Kind::CheckBlank, Address, BlockSize, 0, false};
  size_t At = 0;
  if (P.Faults_.blankChecksFailing != 0) {
    --P.Faults_.blankChecksFailing;
  } else if (P.index(Address, BlockSize, &At)) {
    auto First = P.Flash_->begin() + static_cast<ptrdiff_t>(At);
    Op.passed = std::all_of(First, First + BlockSize, [](uint8_t B) { return B == 0xFF; });
  }
  P.Operations_.push_back(Op);
  return Report(Op.passed, ErrorFlag, Status);
}

BOOLEAN IdealFlashPart::SlotCheckWritten(UINT64 Address, const UINT8 *Buffer, UINT32 Length, UINT8 *ErrorFlag,
                                         EFI_STATUS *Status) {
  IdealFlashPart &P = Part();
  Operation Op{Kind::CheckWritten, Address, Length, 0, false};
  size_t At = 0;
  // An injected failure is used up before the range is looked at, so a call with an outside
  // address consumes one too.
  if (P.Faults_.comparisonsFailing != 0) {
    --P.Faults_.comparisonsFailing;
  } else if (P.index(Address, Length, &At)) {
    // A length of 0 inside the window compares equal and passes.
    Op.passed = std::equal(Buffer, Buffer + Length, P.Flash_->begin() + static_cast<ptrdiff_t>(At));
  }
  P.Operations_.push_back(Op);
  return Report(Op.passed, ErrorFlag, Status);
}

VOID IdealFlashPart::SlotUnprotectBlock(UINT64 Address) {
  Part().Operations_.push_back({Kind::UnprotectBlock, Address, 0, 0, true});
}

VOID IdealFlashPart::SlotProtectBlock(UINT64 Address) {
  Part().Operations_.push_back({Kind::ProtectBlock, Address, 0, 0, true});
}

// Giving just the kind leaves the other fields at their defaults, so the entry has address 0 and
// counts as passed.
VOID IdealFlashPart::SlotEnableDeviceWrites() { Part().Operations_.push_back({Kind::EnableDeviceWrites}); }

VOID IdealFlashPart::SlotDisableDeviceWrites() { Part().Operations_.push_back({Kind::DisableDeviceWrites}); }

EFI_STATUS IdealFlashPart::SlotConvertPointers(EFI_RUNTIME_SERVICES *) {
  Part().Operations_.push_back({Kind::ConvertPointers});
  return EFI_SUCCESS;
}

std::string IdealFlashPart::describe(const Operation &Op) {
  // The longest line, a refused program with a sixteen-digit address and two ten-digit counts, has
  // 89 characters and fits with its terminator.
  char Line[96];
  auto Address = static_cast<unsigned long long>(Op.address);
  const char *Outcome = Op.passed ? "passed" : "failed";
  const char *Refused = Op.refused ? " (refused: BIOS write enable clear)" : "";
  switch (Op.kind) {
    case Kind::ReadBytes:
      std::snprintf(Line, sizeof(Line), "read 0x%08llX +%u%s", Address, Op.length, Op.passed ? "" : " (outside)");
      break;
    case Kind::EraseBlock:
      // An address outside the window takes priority over the refusal text, since passed is tested
      // first.
      std::snprintf(Line, sizeof(Line), "erase 0x%08llX%s", Address, Op.passed ? Refused : " (outside)");
      break;
    case Kind::ProgramBytes:
      std::snprintf(Line, sizeof(Line), "program 0x%08llX +%u (of %u)%s", Address, Op.handled, Op.length,
                    Op.passed ? Refused : " (outside)");
      break;
    case Kind::CheckBlank:
      std::snprintf(Line, sizeof(Line), "check blank 0x%08llX: %s", Address, Outcome);
      break;
    case Kind::CheckWritten:
      std::snprintf(Line, sizeof(Line), "check written 0x%08llX +%u: %s", Address, Op.length, Outcome);
      break;
    case Kind::UnprotectBlock:
      std::snprintf(Line, sizeof(Line), "unprotect 0x%08llX", Address);
      break;
    case Kind::ProtectBlock:
      std::snprintf(Line, sizeof(Line), "protect 0x%08llX", Address);
      break;
    case Kind::EnableDeviceWrites:
      std::snprintf(Line, sizeof(Line), "enable device writes");
      break;
    case Kind::DisableDeviceWrites:
      std::snprintf(Line, sizeof(Line), "disable device writes");
      break;
    case Kind::ConvertPointers:
      std::snprintf(Line, sizeof(Line), "convert pointers");
      break;
  }
  return Line;
}

std::string IdealFlashPart::report() const {
  std::string Text;
  for (const Operation &Op : Operations_) {
    Text += describe(Op);
    Text += '\n';
  }
  return Text;
}

}  // namespace sim
