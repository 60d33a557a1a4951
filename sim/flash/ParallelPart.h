// What the board needs of a parallel NOR part in its flash window, whatever its command set
// (AmdPart, IntelPart), and the window that maps it.
//
// - The part answers single bus cycles at its own byte address: reads and writes of 8, 16 or
//   32 bits, stamped with the virtual time; what a cycle means is the part's command state.
// - Contents: one byte array of the part's size, erased 0xFF when new; loaded, saved and
//   snapshotted as a whole; generation() changes whenever the array does.
// - Before it changes its array for a program or erase the part asks the chipset's BIOS write
//   protection (the whole part is BIOS flash); refused, it changes nothing and returns to read
//   mode. With no protection attached (a part on the bench) every change lands.
// - The part keeps an account of the erases and programs it started or refused since it was last
//   asked (takeActivity): each erase one line, programs summed up in one line.
// - Fault settings: a part that stays busy (its operations never end) and one whose erase and
//   program fail (AMD: DQ5, the time limit exceeded; Intel: the error bit of the operation).
// - Cell faults (FlashCells.h): stuck bits and an incomplete erase, reported as the command set
//   reports a failed operation.
// - Power cut: the erase or program in flight leaves its cells partly changed (FlashCells.h);
//   the part is then off (read mode at the next power-up).
//
// ParallelWindow: the part in the 6 MiB window 0xFFA00000..4 GiB, its last byte at 0xFFFFFFFF.
// A part larger than the window shows its top 6 MiB. A smaller one decodes only its own address
// lines, so it shows again below its top copy, repeated every part size down to the window's
// base (modelling choice: how a part wired straight to the address bus behaves when the chipset
// decodes the whole window for it). Every access reaches the part at its exact width; an access
// that straddles two copies is a fault (reads all ones, writes are dropped).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bus/Device.h"
#include "chipset/BiosWriteProtect.h"
#include "flash/FlashCells.h"
#include "flash/ParallelCatalogue.h"

namespace sim {

enum class ParallelFault : uint8_t {
  None,
  StaysBusy,  // every erase or program it starts never ends
  Fails,      // erase and program never take: AMD DQ5 after the time limit, Intel error status
};

class ParallelPart {
 public:
  explicit ParallelPart(const ParallelPartRow &Row) : Row_(&Row) {}
  virtual ~ParallelPart();
  ParallelPart(const ParallelPart &) = delete;
  ParallelPart &operator=(const ParallelPart &) = delete;

  const ParallelPartRow &row() const { return *Row_; }
  uint32_t size() const { return Row_->Size; }

  virtual uint64_t read(uint32_t Address, unsigned Width, uint64_t NowNs) = 0;
  virtual void write(uint32_t Address, unsigned Width, uint64_t Value, uint64_t NowNs) = 0;
  // Power-up: read mode, no operation in flight (one cut off by power-off is lost).
  virtual void powerUp() = 0;
  // Lets an operation in flight finish now (power stays on after a boot), unless it never ends.
  virtual void finishOperation() = 0;
  virtual bool busy(uint64_t NowNs) = 0;
  // Power fails at NowNs: an operation in flight leaves its cells partly changed and ends.
  virtual void powerCut(uint64_t NowNs, uint64_t Seed) = 0;

  virtual const std::vector<uint8_t> &contents() const = 0;
  // Takes exactly the part's size.
  virtual void load(std::span<const uint8_t> Array) = 0;
  uint64_t generation() const { return Generation_; }

  // What the part did since the last call: "erase sector 0x660000 (64 KiB)", "erase 0x660000
  // refused: block locked", "program 0x662010-0x662011, 2 bytes in 1 program", ...
  std::vector<std::string> takeActivity();

  void setWriteProtect(BiosWriteProtect *Protect) { Protect_ = Protect; }
  void setFault(ParallelFault Fault) { Fault_ = Fault; }
  ParallelFault fault() const { return Fault_; }
  void setCellFaults(FlashCellFaults Faults) { Cells_ = std::move(Faults); }

 protected:
  // Asks the BIOS write protection and accounts the operation, started or refused.
  bool admits(BiosWriteProtect::Access Kind, uint32_t Address, uint32_t Length);
  // Accounts an operation the part itself refused (a locked block).
  void noteRefused(BiosWriteProtect::Access Kind, uint32_t Address, const char *Why);
  void changed() { ++Generation_; }
  void checkLoad(std::span<const uint8_t> Array) const;

  const ParallelPartRow *Row_;
  ParallelFault Fault_ = ParallelFault::None;
  FlashCellFaults Cells_;

  // What an erase (Length bytes from Address) or a program (Data, one or two bytes from
  // Address) leaves in Array with the cell faults, and whether the cells fall short of it.
  std::vector<uint8_t> operationResult(const std::vector<uint8_t> &Array, bool Erase, uint32_t Address,
                                       uint32_t Length, uint16_t Data, bool *ShortOfIt) const;
  // A cut at NowNs of that operation, started at StartNs to end at EndNs: its cells part way.
  void cutOperation(std::vector<uint8_t> &Array, bool Erase, uint32_t Address, uint32_t Length, uint16_t Data,
                    uint64_t StartNs, uint64_t EndNs, uint64_t NowNs, uint64_t Seed) const;

 private:
  void flushPrograms();

  BiosWriteProtect *Protect_ = nullptr;
  uint64_t Generation_ = 0;
  std::vector<std::string> Activity_;
  uint64_t Programs_ = 0, ProgrammedBytes_ = 0;
  uint32_t FirstProgram_ = 0, LastProgram_ = 0;
};

// A new part of that row (AmdPart or IntelPart). ByteMode: an S29GL strapped for bytes;
// PowerUpLocked: a P30 whose blocks come up locked.
std::unique_ptr<ParallelPart> makeParallelPart(const ParallelPartRow &Row, bool ByteMode = false,
                                               bool PowerUpLocked = false);

// The part's address a window offset reaches (window of WindowSize bytes ending at 4 GiB).
uint32_t parallelAddressOf(uint64_t WindowOffset, uint64_t WindowSize, uint32_t PartSize);
// The window's view of a part's array (what reads in read mode return).
std::vector<uint8_t> parallelWindowView(std::span<const uint8_t> Array, uint64_t WindowSize);
// A part's array built from a window image: the window's top at the part's top, all ones below
// when the part is larger; a smaller part takes the window's top part-size bytes.
std::vector<uint8_t> parallelArrayFromWindow(std::span<const uint8_t> Window, uint32_t PartSize);

class ParallelWindow : public MemoryDevice {
 public:
  ParallelWindow(ParallelPart &Part, uint64_t Base, uint64_t Size) : Part_(&Part), Base_(Base), Size_(Size) {}
  uint64_t read(uint64_t Offset, unsigned Width) override;
  void write(uint64_t Offset, unsigned Width, uint64_t Value) override;

 private:
  bool inOneCopy(uint64_t Offset, unsigned Width, const char *What, uint64_t Value);
  ParallelPart *Part_;
  uint64_t Base_;
  uint64_t Size_;
};

}  // namespace sim
