// An ideal flash part: test equipment that stands in for a real part behind the driver's
// FlashPart interface until the SPI and parallel chip models exist. It is a host-side record
// of slots (host functions with the slot types) that act directly on the board's flash array:
//
// - EraseBlock sets the 4 KiB block that holds the address to 0xFF.
// - ProgramBytes clears bits (new = old AND data), at most up to the end of the current page of
//   ProgramPageSize bytes per call, as a page-programmed part does; the driver's loop calls
//   again for the rest.
// - The part sits behind the chipset, and its whole window is BIOS region: an erase or program
//   lands only when the board's BIOS write protection admits it (BIOSWE set, see
//   chipset/BiosWriteProtect.h); a refused one changes nothing, still takes its bytes off the
//   length, and is marked refused in the record.
// - Checks::Own: CheckBlank / CheckWritten read the array, not the bus: they are the part's own
//   checks, with the fault injection below. Checks::Mapped: install() puts the image's
//   MappedCheckBlank / MappedCheckWritten in those slots, as the record of a part that reads as
//   memory has them; the driver's checks then read through the flash window (in the bus trace)
//   and are not in the part's own record.
// - Protection and device write enable do nothing but are recorded.
// - Neither its operations nor its own checks appear in the bus trace or take virtual time; the
//   part keeps its own record of every call instead.
//
// Faults it can be told to show: erases that do not take, blank checks and comparisons that
// fail a number of times first, bits that will not program, program calls that handle nothing.
//
// Slots have no argument to find their part by, so one ideal part is active at a time: the
// newest one not yet destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/DriverImage.h"
#include "flash/FlashPart.h"

namespace sim {

class IdealFlashPart {
 public:
  static constexpr uint64_t WindowBase = 0xFFA00000ULL;
  static constexpr uint32_t BlockSize = 4096;

  enum class Kind {
    ReadBytes,
    EraseBlock,
    ProgramBytes,
    CheckBlank,
    CheckWritten,
    UnprotectBlock,
    ProtectBlock,
    EnableDeviceWrites,
    DisableDeviceWrites,
    ConvertPointers,
  };

  struct Operation {
    Kind kind;
    uint64_t address = 0;
    uint32_t length = 0;   // bytes asked for (read, program, comparison)
    uint32_t handled = 0;  // bytes the call took off the length (read, program)
    bool passed = true;    // checks: the result; others: false when the address left the window
    bool refused = false;  // erase, program: BIOS control kept the change from the array

    bool operator==(const Operation &) const = default;
  };

  struct Faults {
    std::set<uint64_t> erasesThatDoNotTake;    // block addresses whose erase leaves them as they are
    unsigned blankChecksFailing = 0;           // the next N blank checks report failure
    unsigned comparisonsFailing = 0;           // the next N comparisons report failure
    std::map<uint64_t, uint8_t> stuckBits;     // by address: bits that stay 1 whatever is programmed
    unsigned programCallsWithoutProgress = 0;  // the next N program calls handle no byte
  };

  // Whose checks the record's CheckBlank and CheckWritten slots hold.
  enum class Checks { Own, Mapped };

  // Flash: the board's 6 MiB array (Board::Flash()), byte 0 at WindowBase.
  explicit IdealFlashPart(std::vector<uint8_t> &Flash, uint32_t ProgramPageSize = 256,
                          Checks CheckSlots = Checks::Own);
  ~IdealFlashPart();
  IdealFlashPart(const IdealFlashPart &) = delete;
  IdealFlashPart &operator=(const IdealFlashPart &) = delete;

  FlashPart *record() { return &Record_; }
  Faults &faults() { return Faults_; }

  // Makes this part the selected part of a loaded image, as a debugger would set the variable:
  // writes CurrentFlashPart through its symbol (and, with Checks::Mapped, takes the image's
  // mapped checks into the record). False when the image lacks a symbol it needs.
  bool install(DriverImage &Image);
  // An AfterEntry for Board::Boot that installs this part and then runs Then, when given. For a
  // tool that boots with the ideal part; tests that must know the install took call install.
  Board::AfterEntryFn installer(Board::AfterEntryFn Then = {});

  const std::vector<Operation> &operations() const { return Operations_; }
  std::vector<Operation> operations(Kind Only) const;
  void clearOperations() { Operations_.clear(); }

  // One line per operation, e.g. "erase 0xFFA51000", "program 0xFFA51000 +256",
  // "check blank 0xFFA51000: failed".
  static std::string describe(const Operation &Op);
  std::string report() const;

 private:
  static IdealFlashPart *Active;
  static IdealFlashPart &Part();

  // The array index of an address range, or false when it leaves the window.
  bool index(uint64_t Address, uint64_t Length, size_t *Index) const;

  static VOID SlotReadBytes(UINT64 Address, UINT8 *Buffer, UINT32 *Length);
  static EFI_STATUS SlotEraseBlock(UINT64 Address);
  static EFI_STATUS SlotProgramBytes(UINT64 Address, const UINT8 *Buffer, UINT32 *Length);
  static BOOLEAN SlotCheckBlank(UINT64 Address, UINT8 *ErrorFlag, EFI_STATUS *Status);
  static BOOLEAN SlotCheckWritten(UINT64 Address, const UINT8 *Buffer, UINT32 Length, UINT8 *ErrorFlag,
                                  EFI_STATUS *Status);
  static VOID SlotUnprotectBlock(UINT64 Address);
  static VOID SlotProtectBlock(UINT64 Address);
  static VOID SlotEnableDeviceWrites();
  static VOID SlotDisableDeviceWrites();
  static EFI_STATUS SlotConvertPointers(EFI_RUNTIME_SERVICES *RuntimeServices);

  // Whether BIOS control lets an erase or program reach the array now; a refusal is kept by
  // the board's protection.
  bool Admitted(Kind What, uint64_t Address, uint64_t Length) const;

  std::vector<uint8_t> *Flash_;
  Checks Checks_;
  FlashPart Record_;
  Faults Faults_;
  std::vector<Operation> Operations_;
  IdealFlashPart *Previous_;
};

}  // namespace sim
