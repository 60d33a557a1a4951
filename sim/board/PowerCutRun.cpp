#include "board/PowerCutRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "flash/ParallelCatalogue.h"
#include "flash/SpiCatalogue.h"
#include "image/RomHole.h"

namespace sim {

bool RecordMatches(const std::vector<uint8_t> &Window);

namespace {

constexpr uint64_t BiosControlSelect = 0x8000FDDC;  // PCI 0:31.5 register 0xDC through port 0xCF8
constexpr uint32_t Block = 4096;

// What the runs share, worked out from the reference boot.
struct Plan {
  BoardConfig Start;  // the board as the reference started, its device built
  std::vector<uint8_t> Before;
  uint32_t BlockOffset = 0;
  uint8_t Record[3] = {};
  uint32_t RecordOffset = 0;          // in the part
  std::vector<uint32_t> LogoOffsets;  // the part's offsets of the stream's bytes inside the block
  unsigned BootsAfter = 3;
};

bool Served(const BootReport &R) {
  for (const BadgingReport &I : R.Instances) {
    for (const GetImageCall &C : I.Calls) {
      if (!EFI_ERROR(C.Status) && !C.Image.empty()) return true;
    }
  }
  return false;
}

bool Watchdog(const BootReport &R) {
  return std::any_of(R.Faults.begin(), R.Faults.end(),
                     [](const std::string &F) { return F.rfind("watchdog:", 0) == 0; });
}

PowerCutOutcome RunCut(const Plan &P, uint64_t At) {
  PowerCutOutcome O;
  O.At = At;
  BoardConfig C = P.Start;
  C.Trace = false;
  C.PowerCutAt = At;
  C.PowerCutSeed = At;
  Board B(std::move(C));
  O.InSmm = B.Boot().PowerCutInSmm;
  const std::vector<uint8_t> AfterCut = B.Device();
  for (uint32_t I = 0; I < Block; ++I) {
    uint32_t At2 = P.BlockOffset + I;
    if (At2 >= P.RecordOffset && At2 < P.RecordOffset + 8) continue;
    if (AfterCut[At2] != P.Before[At2]) O.BlockChanged = true;
  }
  B.Config().PowerCutAt.reset();
  std::vector<uint8_t> Last;
  for (unsigned I = 0; I < P.BootsAfter; ++I) {
    Last = B.Device();
    BootReport R = B.Boot();
    if (I == 0) O.Served = Served(R);
    if (Watchdog(R)) O.Hang = true;
    if (!R.Clean() && !Watchdog(R)) O.Faults = true;
  }
  const std::vector<uint8_t> &Final = B.Device();
  for (size_t I = 0; I < Final.size(); ++I) {
    if ((I < P.BlockOffset || I >= P.BlockOffset + Block) && Final[I] != P.Before[I]) ++O.Outside;
  }
  for (uint32_t Offset : P.LogoOffsets) {
    if (Final[Offset] != P.Before[Offset]) O.LogoDamaged = true;
  }
  if (Last == Final && RecordMatches(B.Flash())) {
    image::RomHoleView View = image::readRomHole(B.Flash());
    O.Recovered = true;
    O.AsIntended = std::equal(P.Record, P.Record + 3, View.Record->Bytes);
  }
  return O;
}

// A cut's outcome through a pipe: fixed fields, no pointers.
struct Wire {
  uint64_t At;
  uint64_t Outside;
  uint16_t Flags;
};

Wire ToWire(const PowerCutOutcome &O) {
  uint16_t F = static_cast<uint16_t>(O.Hang | O.Faults << 1 | O.Served << 2 | O.Recovered << 3 | O.AsIntended << 4 |
                                     O.LogoDamaged << 5 | O.BlockChanged << 6 | O.InSmm << 7 | O.Crash << 8);
  return {O.At, O.Outside, F};
}

PowerCutOutcome FromWire(const Wire &W) {
  PowerCutOutcome O;
  O.At = W.At;
  O.Outside = W.Outside;
  O.Hang = W.Flags & 1;
  O.Faults = W.Flags & 2;
  O.Served = W.Flags & 4;
  O.Recovered = W.Flags & 8;
  O.AsIntended = W.Flags & 16;
  O.LogoDamaged = W.Flags & 32;
  O.BlockChanged = W.Flags & 64;
  O.InSmm = W.Flags & 128;
  O.Crash = W.Flags & 256;
  return O;
}

// A child process that runs Work and exits, writing outcomes into a pipe whose read end is
// returned in ReadFd; the child closes the read ends in Inherited, which belong to its siblings.
pid_t ForkReporter(int &ReadFd, const std::vector<int> &Inherited,
                   const std::function<void(const std::function<void(const PowerCutOutcome &)> &)> &Work) {
  int Fds[2];
  if (pipe(Fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_t Child = fork();
  if (Child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (Child == 0) {
    close(Fds[0]);
    for (int Fd : Inherited) close(Fd);
    Work([&](const PowerCutOutcome &O) {
      Wire W = ToWire(O);
      if (write(Fds[1], &W, sizeof W) != static_cast<ssize_t>(sizeof W)) _exit(3);
    });
    _exit(0);
  }
  close(Fds[1]);
  ReadFd = Fds[0];
  return Child;
}

// The next outcome a child reported, or false once it has closed its end (or died).
bool ReadOutcome(int Fd, PowerCutOutcome &Out) {
  Wire W;
  for (;;) {
    ssize_t N = read(Fd, &W, sizeof W);
    if (N == static_cast<ssize_t>(sizeof W)) {
      Out = FromWire(W);
      return true;
    }
    if (N < 0 && errno == EINTR) continue;
    return false;
  }
}

// Runs the cuts of Points in a child process, reading back what it reports; a cut whose child
// dies is a crash, and a new child takes the cuts after it.
void RunWorker(const Plan &P, const std::vector<uint64_t> &Points, std::vector<PowerCutOutcome> &Out,
               const std::function<void()> &Done) {
  size_t Next = 0;
  while (Next < Points.size()) {
    int Read = -1;
    pid_t Child = ForkReporter(Read, {}, [&](const auto &Report) {
      for (size_t I = Next; I < Points.size(); ++I) Report(RunCut(P, Points[I]));
    });
    PowerCutOutcome O;
    while (ReadOutcome(Read, O)) {
      Out.push_back(O);
      ++Next;
      if (Done) Done();
    }
    close(Read);
    int Status = 0;
    waitpid(Child, &Status, 0);
    if (Next < Points.size()) {
      PowerCutOutcome Crash;
      Crash.At = Points[Next];
      Crash.Crash = true;
      Out.push_back(Crash);
      ++Next;
      if (Done) Done();
    }
  }
}

}  // namespace

bool RecordMatches(const std::vector<uint8_t> &Window) {
  image::RomHoleView V = image::readRomHole(Window);
  if (!V.Record || !V.Sum || V.Record->RomHoleSum() != *V.Sum) return false;
  // Without a default logo file there is no tag to compare: the driver sees no change of it.
  return !V.DefaultLogoChecksum || V.Record->DefaultLogoTag() == image::defaultLogoTag(*V.DefaultLogoChecksum);
}

std::vector<uint64_t> spreadCuts(uint64_t First, uint64_t Last, size_t Most) {
  std::vector<uint64_t> Points;
  if (Last < First || Most == 0) return Points;
  uint64_t Count = Last - First + 1;
  if (Count <= Most) {
    for (uint64_t A = First; A <= Last; ++A) Points.push_back(A);
    return Points;
  }
  if (Most == 1) return {First};
  for (size_t K = 0; K < Most; ++K) {
    Points.push_back(First + static_cast<uint64_t>((static_cast<unsigned __int128>(K) * (Count - 1)) / (Most - 1)));
  }
  return Points;
}

PowerCutReport runPowerCuts(const PowerCutSettings &Settings) {
  PowerCutReport Report;
  Plan P;
  P.BootsAfter = std::max(1u, Settings.BootsAfter);
  {
    BoardConfig C = Settings.Board;
    C.Trace = true;
    C.PowerCutAt.reset();
    Board B(std::move(C));
    P.Start = B.Config();
    P.Before = B.Device();
    BootReport R = B.Boot();
    Report.BootAccesses = R.boardAccesses();
    Report.SmmAccesses = Report.BootAccesses - R.Accesses;
    if (!R.Clean()) {
      Report.Error = "the boot without a cut is not clean";
      return Report;
    }
    if (R.Trace.size() != R.Accesses) {
      Report.Error = "the reference boot's trace does not hold every access";
      return Report;
    }
    bool Seen = false;
    for (size_t I = 0; I < R.Trace.size(); ++I) {
      const TraceEntry &E = R.Trace[I];
      if (E.kind == AccessKind::IoWrite && E.address == 0xCF8 && E.value == BiosControlSelect) {
        // Trace entry I is the driver's access I + 1; the cut counts the SMM code's as well.
        if (!Seen) Report.RewriteFirst = R.boardAccess(I + 1);
        Report.RewriteLast = R.boardAccess(I + 1);
        Seen = true;
      }
    }
    const std::vector<uint8_t> &After = B.Device();
    std::vector<size_t> Changed;
    for (size_t I = 0; I < After.size(); ++I) {
      if (After[I] != P.Before[I]) Changed.push_back(I);
    }
    if (!Seen || Changed.empty()) {
      Report.Error = "the boot without a cut wrote nothing";
      return Report;
    }
    P.BlockOffset = static_cast<uint32_t>(Changed.front() & ~size_t{Block - 1});
    if ((Changed.back() & ~size_t{Block - 1}) != P.BlockOffset) {
      Report.Error = "the boot without a cut changed more than one block";
      return Report;
    }
    image::RomHoleView View = image::readRomHole(B.Flash());
    if (!View.Record || !View.RomHole) {
      Report.Error = "no ROM-hole record";
      return Report;
    }
    std::copy(View.Record->Bytes, View.Record->Bytes + 3, P.Record);
    Report.ReferenceRewritten = View.Sum && View.DefaultLogoChecksum && View.Record->RomHoleSum() == *View.Sum &&
                                View.Record->DefaultLogoTag() == image::defaultLogoTag(*View.DefaultLogoChecksum);
    // The window's view and the part's offsets agree in the low twelve bits; the record's own
    // block tells the difference between them.
    const uint32_t BlockWindow = View.RecordAddress & ~(Block - 1);
    P.RecordOffset = P.BlockOffset + (View.RecordAddress - BlockWindow);
    if (View.Data.size() >= 8) {
      uint32_t Stream = 8 + (View.Data[0] | View.Data[1] << 8 | View.Data[2] << 16 | uint32_t(View.Data[3]) << 24);
      uint64_t First = View.RomHole->DataAddress, End = uint64_t{First} + Stream;
      for (uint64_t A = std::max<uint64_t>(First, BlockWindow); A < End && A < uint64_t{BlockWindow} + Block; ++A) {
        P.LogoOffsets.push_back(P.BlockOffset + static_cast<uint32_t>(A - BlockWindow));
      }
    }
    Report.BlockOffset = P.BlockOffset;
    Report.LogoBytesInBlock = static_cast<uint32_t>(P.LogoOffsets.size());
  }

  std::vector<uint64_t> Points = spreadCuts(Report.RewriteFirst, Report.RewriteLast, Settings.MostCuts);
  unsigned Workers = std::max(1u, Settings.Workers);
  std::vector<std::vector<uint64_t>> Shares(Workers);
  for (size_t I = 0; I < Points.size(); ++I) Shares[I % Workers].push_back(Points[I]);

  // One process per share; each reports through its own pipe, read here in turn.
  std::vector<PowerCutOutcome> All;
  size_t Done = 0;
  auto Tick = [&] {
    ++Done;
    if (Settings.Progress) Settings.Progress(Done, Points.size());
  };
  if (Workers == 1) {
    RunWorker(P, Points, All, Tick);
  } else {
    // The workers run side by side: a child per share, each forked before any is read.
    std::vector<pid_t> Children;
    std::vector<int> Reads;
    for (unsigned W = 0; W < Workers; ++W) {
      int Read = -1;
      Children.push_back(ForkReporter(Read, Reads, [&](const auto &Report) {
        std::vector<PowerCutOutcome> Mine;
        RunWorker(P, Shares[W], Mine, {});
        for (const PowerCutOutcome &O : Mine) Report(O);
      }));
      Reads.push_back(Read);
    }
    for (unsigned W = 0; W < Workers; ++W) {
      PowerCutOutcome O;
      while (ReadOutcome(Reads[W], O)) {
        All.push_back(O);
        Tick();
      }
      close(Reads[W]);
      int Status = 0;
      waitpid(Children[W], &Status, 0);
    }
  }
  std::sort(All.begin(), All.end(), [](const PowerCutOutcome &A, const PowerCutOutcome &B) { return A.At < B.At; });
  Report.Cuts = std::move(All);
  return Report;
}

BoardConfig recordRewriteBoard(const std::string &Chip, std::vector<uint8_t> Window, bool ViaSmm) {
  image::RomHoleView View = image::readRomHole(Window);
  if (View.RomHole) {
    const uint32_t Base = View.WindowBase;
    const uint32_t FileEnd = View.RomHole->HeaderAddress + View.RomHole->Size;
    for (uint32_t A = View.RecordAddress + image::romhole::RecordSpan; A < FileEnd; ++A) {
      uint8_t &B = Window[A - Base];
      if (B == 0xFF) B = static_cast<uint8_t>(0x40 + A % 61);
    }
  }
  BoardConfig C;
  C.Flash = std::move(Window);
  // A rewrite on a part with 256 KiB sectors takes millions of accesses.
  C.AccessBudget = 32000000;
  if (const SpiPartRow *Row = findSpiPart(Chip)) {
    C.Spi = SpiBoardConfig{};
    C.Spi->Chip = Row->Name;
  } else if (const ParallelPartRow *Row = findParallelPart(Chip)) {
    C.Parallel = ParallelBoardConfig{};
    C.Parallel->Chip = Row->Name;
  } else {
    throw std::invalid_argument("no part '" + Chip + "' in the SPI or parallel catalogue");
  }
  if (ViaSmm) {
    if (!C.Spi) throw std::invalid_argument("the SMM flash service drives SPI parts; '" + Chip + "' is parallel");
    C.ProtectedUpdate = ProtectedUpdateConfig{};
    C.BiosControl = 0x02;
    C.SmmAllowsBiosWrite = false;
  }
  return C;
}

}  // namespace sim
