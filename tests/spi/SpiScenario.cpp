/*
 * Boots SPI boards around a stretch of driver calls, cuts the report down to what those calls
 * caused, and turns controller cycles into text. AnsweredId hooks the loaded image's memory
 * accesses: every access still goes to the real functions, while chosen reads return a substitute
 * value. The hooks share the file-level variables below, so only one AnsweredId may exist at a
 * time.
 */
#include "SpiScenario.h"

#include <algorithm>
#include <optional>

#include "door/SimDoorAbi.h"
#include "image/FlashImage.h"

namespace spitest {

namespace {

// The stand-in's state: one image at a time.
SimDoorOps *Door = nullptr;
uint64_t (*RealRead)(void *, uint64_t, unsigned) = nullptr;
void (*RealWrite)(void *, uint64_t, unsigned, uint64_t) = nullptr;
uint32_t Answer = 0;
// The address and cycle word the driver wrote last; a later read of the data registers has to be
// matched against them.
uint32_t LastAddress = 0;
uint16_t LastCycle = 0;
std::optional<std::pair<unsigned, uint8_t>> Patch;

// The real read runs first, so the board sees the access even when its value is replaced. A patch
// at index 0x30, for example, matches the byte read at 0xFE010010 + 0x30 = 0xFE010040.
uint64_t AnsweringRead(void *Board, uint64_t Address, unsigned Width) {
  uint64_t Value = RealRead(Board, Address, Width);
  if (Address == Registers + 0x10 && Width == 4) return Answer;
  // Byte reads of the data after an SFDP read of the first 64 bytes.
  if (Patch && LastCycle == 0x3F0B && LastAddress == 0 && Width == 1 &&
      Address == Registers + 0x10 + Patch->first) {
    return Patch->second;
  }
  return Value;
}

void WatchingWrite(void *Board, uint64_t Address, unsigned Width, uint64_t Value) {
  if (Address == Registers + 0x06 && Width == 2) LastCycle = static_cast<uint16_t>(Value);
  if (Address == Registers + 0x08 && Width == 4) LastAddress = static_cast<uint32_t>(Value);
  RealWrite(Board, Address, Width, Value);
}

}  // namespace

sim::BoardConfig SpiBoard(const std::string &Chip) {
  sim::BoardConfig C;
  C.Flash = image::buildDefaultFlashImage();
  sim::SpiBoardConfig Spi;
  Spi.Chip = Chip;
  C.Spi = Spi;
  return C;
}

Marked Boot(sim::Board &Board, const CallsFn &Calls, const CallsFn &Setup) {
  Marked M;
  M.Report = checks::BootBetweenMarkers(Board, Calls, Setup);
  // The controller's cycles are counted through the report afterwards; the markers bound the
  // trace, and the cycles are those that started between the markers' times.
  std::optional<std::pair<size_t, size_t>> Range = checks::BetweenMarkers(M.Report.Trace);
  // BetweenMarkers has already recorded the failure; the ranges stay 0 to 0 and the accessors
  // return empty lists.
  if (!Range) return M;
  M.FirstTrace = Range->first;
  M.EndTrace = Range->second;
  // The range starts one past the begin marker and ends on the end marker: with markers at 4 and 9
  // it is [5, 9), and the times come from entries 4 and 9.
  const uint64_t BeginNs = M.Report.Trace[Range->first - 1].timeNs;
  const uint64_t EndNs = M.Report.Trace[Range->second].timeNs;
  const auto &Cy = M.Report.SpiCycles;
  // Both searches take the first start strictly after a marker's time, which relies on the cycles
  // being listed in order of start.
  M.FirstCycle = static_cast<size_t>(
      std::find_if(Cy.begin(), Cy.end(), [&](const sim::SpiCycle &C) { return C.StartNs > BeginNs; }) - Cy.begin());
  M.EndCycle = static_cast<size_t>(
      std::find_if(Cy.begin(), Cy.end(), [&](const sim::SpiCycle &C) { return C.StartNs > EndNs; }) - Cy.begin());
  const auto &Co = M.Report.SpiCommands;
  M.FirstCommand = static_cast<size_t>(
      std::find_if(Co.begin(), Co.end(), [&](const sim::SpiCommand &C) { return C.TimeNs > BeginNs; }) -
      Co.begin());
  M.EndCommand = static_cast<size_t>(
      std::find_if(Co.begin(), Co.end(), [&](const sim::SpiCommand &C) { return C.TimeNs > EndNs; }) - Co.begin());
  return M;
}

std::vector<sim::SpiCycle> Marked::Cycles() const {
  return {Report.SpiCycles.begin() + static_cast<ptrdiff_t>(FirstCycle),
          Report.SpiCycles.begin() + static_cast<ptrdiff_t>(EndCycle)};
}

std::vector<sim::SpiCommand> Marked::Commands() const {
  return {Report.SpiCommands.begin() + static_cast<ptrdiff_t>(FirstCommand),
          Report.SpiCommands.begin() + static_cast<ptrdiff_t>(EndCommand)};
}

std::vector<sim::TraceEntry> Marked::Trace() const {
  return {Report.Trace.begin() + static_cast<ptrdiff_t>(FirstTrace),
          Report.Trace.begin() + static_cast<ptrdiff_t>(EndTrace)};
}

std::string What(const sim::SpiCycle &C) {
  static const char *const Names[] = {"read",          "?1",           "write",
                                      "erase 4 KiB",   "erase 64 KiB", "read SFDP",
                                      "read JEDEC id", "write status", "read status"};
  // The bound keeps unknown types out of the nine-entry table.
  std::string Line = C.Type < 9 ? Names[C.Type] : "type " + std::to_string(C.Type);
  if (C.Type == 0 || C.Type == 2 || C.Type == 5) Line += " " + std::to_string(C.Bytes);
  // Types 6 to 8 carry no address. Type 2 with 256 bytes at 0x1000 gives "write 256 @0x001000".
  if (C.Type <= 5) {
    char At[16];
    std::snprintf(At, sizeof At, " @0x%06X", C.Address);
    Line += At;
  }
  if (C.Result == sim::SpiCycle::Outcome::Error) Line += " (error)";
  return Line;
}

std::vector<std::string> Lines(const std::vector<sim::SpiCycle> &Cycles) {
  std::vector<std::string> Out;
  for (const auto &C : Cycles) Out.push_back(What(C));
  return Out;
}

AnsweredId::AnsweredId(sim::DriverImage &Image, uint32_t Id) : Image_(Image) {
  Door = Image_.Get<SimDoorOps>(SIM_DOOR_SYMBOL);
  if (Door == nullptr) {
    ADD_FAILURE() << "the image has no door";
    return;
  }
  // Saved before the hooks go in; otherwise the hooks would call themselves.
  RealRead = Door->MemRead;
  RealWrite = Door->MemWrite;
  Answer = Id;
  Patch.reset();
  Door->MemRead = AnsweringRead;
  Door->MemWrite = WatchingWrite;
}

AnsweredId::~AnsweredId() {
  // Door is null when the constructor found none, and then there is nothing to restore.
  if (Door != nullptr) {
    Door->MemRead = RealRead;
    Door->MemWrite = RealWrite;
  }
  Door = nullptr;
  Patch.reset();
}

void AnsweredId::Set(uint32_t Id) { Answer = Id; }

// Call it after construction, which clears the patch; a second call replaces the first.
void AnsweredId::PatchSfdp(unsigned Index, uint8_t Value) { Patch = std::make_pair(Index, Value); }

}  // namespace spitest
