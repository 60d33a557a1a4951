#include "BoardChecks.h"

#include <algorithm>

namespace checks {

::testing::AssertionResult Clean(const sim::BootReport &Report) {
  if (!Report.LoadError.empty()) return ::testing::AssertionFailure() << Report.LoadError;
  if (!Report.Faults.empty()) return ::testing::AssertionFailure() << "fault: " << Report.Faults.front();
  if (!Report.Pool.clean()) {
    auto Failure = ::testing::AssertionFailure() << "pool audit: " << Report.Pool.liveBuffers << " live buffers";
    for (const std::string &Error : Report.Pool.errors) Failure << "; " << Error;
    return Failure;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult OnlyFlashWindowReads(const sim::BootReport &Report) {
  for (const sim::TraceEntry &E : Report.Trace) {
    bool Memory = E.kind == sim::AccessKind::MemRead || E.kind == sim::AccessKind::MemWrite;
    if (!Memory) continue;
    // Window writes are flash command cycles (the parallel-part probes send them).
    bool Window = E.address >= 0xFFA00000ULL && E.address + E.width <= 0x100000000ULL;
    bool SpiRegisters = E.address >= 0xFE010000ULL && E.address + E.width <= 0xFE011000ULL;
    bool TopSwap = E.kind == sim::AccessKind::MemRead && E.address == 0xFDC33414ULL;
    if (!Window && !SpiRegisters && !TopSwap) {
      return ::testing::AssertionFailure()
             << "access outside the flash window and the chipset's registers: " << sim::formatTraceEntry(E);
    }
  }
  return ::testing::AssertionSuccess();
}

size_t Accesses(const sim::BootReport &Report, sim::AccessKind Kind, uint64_t Address) {
  return static_cast<size_t>(std::count_if(Report.Trace.begin(), Report.Trace.end(), [&](const sim::TraceEntry &E) {
    return E.kind == Kind && E.address == Address;
  }));
}

}  // namespace checks
