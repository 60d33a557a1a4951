/*
 * Turns the record of one simulated boot into a text report and a JSON document. FormatText and
 * FormatJson walk the same data: a GetImage call carries First and End indices into the boot-wide
 * trace, service-call, hook-call and SPI-cycle lists, and small helpers cut out that call's
 * half-open stretch, clamped to the list's length. SelectionPath infers from the same evidence
 * which branch the driver took. The functions take the configuration and the report by const
 * reference and change neither, so the two formatters can run in either order once the boot's data
 * is complete.
 */
#include "board/Report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "chipset/PciConfig.h"
#include "chipset/SpiController.h"
#include "image/Guid.h"
#include "image/SpiDevice.h"
#include "uefi/PlatformValues.h"

namespace sim {

namespace {

// One row of the table GuidName searches before it falls back to the image library's names.
struct KnownProtocol {
  EFI_GUID Guid;
  const char *Name;
};

// GuidName returns the first row whose 16 bytes match, so a protocol listed here takes precedence
// over a name the image library may have for the same GUID.
const KnownProtocol KnownProtocols[] = {
    {platform::OemBadgingProtocol, "EFI_OEM_BADGING_PROTOCOL"},
    {platform::FirmwareVolume2Protocol, "EFI_FIRMWARE_VOLUME2_PROTOCOL"},
    {platform::SmmBase2Protocol, "EFI_SMM_BASE2_PROTOCOL"},
    {platform::DecompressProtocol, "EFI_DECOMPRESS_PROTOCOL"},
    {platform::LogoHookProtocol, "LogoHookProtocol"},
};

// The switch runs over the same constants as FormatExtension. A format added to one needs a case
// in the other, or the report would name the type and still give the file the extension bin.
const char *FormatName(uint32_t Format) {
  switch (Format) {
    case platform::BadgingBmp:
      return "BMP";
    case platform::BadgingJpeg:
      return "JPEG";
    case platform::BadgingTiff:
      return "TIFF";
    case platform::BadgingGif:
      return "GIF";
    default:
      return "unknown format";
  }
}

// Supplies the suffix for ImageFileName. An unknown format gets bin, so that a saved image still
// has a usable name.
const char *FormatExtension(uint32_t Format) {
  switch (Format) {
    case platform::BadgingBmp:
      return "bmp";
    case platform::BadgingJpeg:
      return "jpg";
    case platform::BadgingTiff:
      return "tif";
    case platform::BadgingGif:
      return "gif";
    default:
      return "bin";
  }
}

// The attribute's value is the index into the table, so the order of the names must not change: 0
// is "left top", 8 is "centre", 9 is "customized". A value of 10 or more prints as its number, for
// example "placement 10 (not a published value)".
std::string AttributeName(uint32_t Attribute) {
  static const char *Names[] = {"left top",      "centre top",  "right top",   "centre right", "right bottom",
                                "centre bottom", "left bottom", "centre left", "centre",       "customized"};
  if (Attribute < sizeof(Names) / sizeof(Names[0])) return Names[Attribute];
  return "placement " + std::to_string(Attribute) + " (not a published value)";
}

// Digits is a minimum width filled with zeros, not a limit: Hex(0x5, 2) gives "0x05", Hex(0x123,
// 2) gives "0x123", and the default 0 adds no padding. The longest result, 0x and 16 digits, fits
// the buffer. Callers that want bare digits drop the prefix with substr(2), so the prefix must
// stay two characters long.
std::string Hex(uint64_t Value, int Digits = 0) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

// Three decimals keep the full nanosecond resolution: 1500 ns prints as "1.500 us".
std::string Microseconds(uint64_t Ns) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "%.3f us", static_cast<double>(Ns) / 1000.0);
  return Buffer;
}

// Three decimals resolve to a microsecond here, so a span below 500 ns prints as "0.000 ms"
// although it is not zero.
std::string Milliseconds(uint64_t Ns) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "%.3f ms", static_cast<double>(Ns) / 1e6);
  return Buffer;
}

std::string SmmName(SmmMode Mode) {
  switch (Mode) {
    case SmmMode::None:
      return "none";
    case SmmMode::Outside:
      return "outside";
    case SmmMode::Inside:
      return "inside";
  }
  // The switch has no default, which lets a compiler that checks enum switches point out a missing
  // mode. This return serves values outside the enumeration.
  return "?";
}

// Tallies of the traced accesses by class. Both formatters print Memory, Io and Msr; neither
// prints Other, so the printed classes need not add up to the total.
struct AccessCounts {
  size_t Memory = 0, Io = 0, Msr = 0, Other = 0;
};

// Counts trace entries, and the trace can hold fewer entries than the boot made accesses. The
// formatters therefore give Report.Accesses as the total and treat these numbers as covering the
// traced part. Reads and writes share a class, while the MSR class takes reads alone.
AccessCounts CountAccesses(const std::vector<TraceEntry> &Trace) {
  AccessCounts Counts;
  for (const TraceEntry &Entry : Trace) {
    switch (Entry.kind) {
      case AccessKind::MemRead:
      case AccessKind::MemWrite:
        ++Counts.Memory;
        break;
      case AccessKind::IoRead:
      case AccessKind::IoWrite:
        ++Counts.Io;
        break;
      case AccessKind::MsrRead:
        ++Counts.Msr;
        break;
      default:
        ++Counts.Other;
        break;
    }
  }
  return Counts;
}

// Replaces a raw handle by a small number, so that reports of two runs can be compared. Numbers
// follow the order in which handles first appear among the installations. The map is rebuilt on
// each call, and a handle that was never installed on gives "handle ?".
std::string HandleLabel(const BootReport &Report, EFI_HANDLE Handle) {
  std::map<EFI_HANDLE, size_t> Numbers;
  for (const Firmware::Installation &Install : Report.Installations) {
    // emplace leaves an existing key alone, so a handle with several protocols keeps its first
    // number and the size does not grow: installations on A, B, A, C number the handles 1, 2, 3.
    // The size is read before the insertion, hence the + 1.
    Numbers.emplace(Install.handle, Numbers.size() + 1);
  }
  auto It = Numbers.find(Handle);
  return It == Numbers.end() ? "handle ?" : "handle #" + std::to_string(It->second);
}

// Describes the configured hook, not what it did in the boot; the calls it received are printed
// per GetImage call. OtherValue and SetTo are shown in the one mode each that uses them here.
std::string HookName(const LogoHookConfig &Hook) {
  switch (Hook.Mode) {
    case HookMode::Absent:
      return "absent";
    case HookMode::OtherValue:
      return "present, value " + Hex(Hook.OtherValue, 8) + " at offset 0 (not called)";
    case HookMode::Record:
      return "present, records its calls";
    case HookMode::Set:
      return "present, sets the choice byte to " + Hex(Hook.SetTo, 2);
  }
  return "?";
}

// Narrows each 16-bit unit to one char, which keeps ASCII names intact. A unit above 0x7F does not
// come out as UTF-8, which matters for FormatJson, whose dump needs valid UTF-8.
std::string NameOf(const std::u16string &Name) { return std::string(Name.begin(), Name.end()); }

// Lists the variables as names with their bytes in storage order, so a 32-bit 2 reads "BootFlow =
// 02 00 00 00". A variable without data ends after the equals sign.
std::string VariablesText(const FirmwareConfig &Firmware) {
  if (Firmware.variables.empty()) return "none";
  std::string Text;
  for (const VariableSpec &V : Firmware.variables) {
    if (!Text.empty()) Text += ", ";
    Text += NameOf(V.name) + " =";
    for (uint8_t Byte : V.data) Text += " " + Hex(Byte, 2).substr(2);
  }
  return Text;
}

// The value the board gives a variable of that name, if any.
const VariableSpec *FindVariable(const BoardConfig &Config, const char16_t *Name) {
  // The variable's GUID plays no part in the match: of two variables with one name, the first in
  // the configuration is returned. The pointer refers into Config and is valid no longer than its
  // variable list.
  for (const VariableSpec &V : Config.Firmware.variables) {
    if (V.name == Name) return &V;
  }
  return nullptr;
}

// Finds the first firmware service call within one GetImage call whose service name is equal and
// whose detail contains Detail. An empty Detail is found in any string, so it accepts the service
// with whatever arguments. Null means the driver made no such call in this stretch, which
// SelectionPath uses as evidence in itself. The result points into Report.
const Firmware::ServiceCall *FindCall(const BootReport &Report, const GetImageCall &Call,
                                      const std::string &Service, const std::string &Detail) {
  for (size_t I = Call.FirstServiceCall; I < Call.EndServiceCall && I < Report.ServiceCalls.size(); ++I) {
    const Firmware::ServiceCall &C = Report.ServiceCalls[I];
    if (C.service == Service && C.detail.find(Detail) != std::string::npos) return &C;
  }
  return nullptr;
}

// Tells whether the call made an access of this kind at this address. Without a Value any value
// matches; the access width is not compared. An access that was not traced cannot be found, so
// false means only that the trace does not show it.
bool TraceHas(const BootReport &Report, const GetImageCall &Call, AccessKind Kind, uint64_t Address,
              std::optional<uint64_t> Value = std::nullopt) {
  for (size_t I = Call.FirstTrace; I < Call.EndTrace && I < Report.Trace.size(); ++I) {
    const TraceEntry &E = Report.Trace[I];
    if (E.kind == Kind && E.address == Address && (!Value || E.value == *Value)) return true;
  }
  return false;
}

// One CMOS access of a call: the index written to port 0x70 and, when the call read port 0x71
// after it, the byte it read.
struct CmosRead {
  uint8_t Index = 0;
  std::optional<uint8_t> Value;
  uint8_t Byte() const { return Index & 0x7F; }           // bits 0-6 select the byte
  bool NmiMasked() const { return (Index & 0x80) != 0; }  // bit 7 masks NMI
};

// Pairs index writes with data reads in trace order. A write to port 0x70 opens an entry, and the
// next byte read from 0x71 fills it. A further read before a new index is dropped, as is a read
// with no index before it; an index with no read keeps an empty Value.
std::vector<CmosRead> CmosReads(const BootReport &Report, const GetImageCall &Call) {
  std::vector<CmosRead> Reads;
  for (size_t I = Call.FirstTrace; I < Call.EndTrace && I < Report.Trace.size(); ++I) {
    const TraceEntry &E = Report.Trace[I];
    if (E.kind == AccessKind::IoWrite && E.address == 0x70 && E.width == 1) {
      // The whole byte is kept, since Byte and NmiMasked take it apart later: index 0xD4 selects
      // byte 0x54 (0xD4 & 0x7F) with bit 7 set, so NMI is masked.
      Reads.push_back({static_cast<uint8_t>(E.value), std::nullopt});
    } else if (E.kind == AccessKind::IoRead && E.address == 0x71 && E.width == 1 && !Reads.empty() &&
               !Reads.back().Value) {
      Reads.back().Value = static_cast<uint8_t>(E.value);
    }
  }
  return Reads;
}

// Shows the index as written and the byte it selects side by side, because the two differ when the
// NMI bit is set: "index 0xD4 selects byte 0x54, NMI masked".
std::string CmosText(const CmosRead &Read) {
  return "index " + Hex(Read.Index, 2) + " selects byte " + Hex(Read.Byte(), 2) +
         (Read.NmiMasked() ? ", NMI masked" : ", NMI not masked") +
         (Read.Value ? ", read " + Hex(*Read.Value, 2) : std::string(", nothing read"));
}

// Counts the writes of 0x1111 to port 0x300 during the call, which the reports present as the
// driver's erase-failure signal.
size_t ErasureSignals(const BootReport &Report, const GetImageCall &Call) {
  size_t Count = 0;
  for (size_t I = Call.FirstTrace; I < Call.EndTrace && I < Report.Trace.size(); ++I) {
    const TraceEntry &E = Report.Trace[I];
    // The comparison yields 0 or 1, so adding it counts the matches. The same idiom counts errors,
    // ignored commands and routed cycles below.
    Count += E.kind == AccessKind::IoWrite && E.address == 0x300 && E.value == 0x1111;
  }
  return Count;
}

// The hardware-sequencing cycle types by their HSFC code.
const char *CycleTypeName(uint8_t Type) {
  // Code 1 has no case and falls to "reserved type" like codes above 8. The text therefore does
  // not tell such codes apart, whereas CycleTypeKey keeps their number.
  switch (Type) {
    case 0:
      return "read";
    case 2:
      return "write";
    case 3:
      return "erase 4 KiB";
    case 4:
      return "erase 64 KiB";
    case 5:
      return "read SFDP";
    case 6:
      return "read JEDEC id";
    case 7:
      return "write status";
    case 8:
      return "read status";
    default:
      return "reserved type";
  }
}

// The JSON counterpart of CycleTypeName. The code is the index into Keys, so the "type_1" entry
// must stay to hold the later names in place; it has the same form as the fallback, which turns 9
// into "type_9". Distinct codes get distinct keys, so no count overwrites another in by_type.
std::string CycleTypeKey(uint8_t Type) {
  static const char *Keys[] = {"read",      "type_1",        "write",        "erase_4k",   "erase_64k",
                               "read_sfdp", "read_jedec_id", "write_status", "read_status"};
  return Type < sizeof(Keys) / sizeof(Keys[0]) ? Keys[Type] : "type_" + std::to_string(Type);
}

// What a stretch of the controller's cycles [First, End) did: counts by type in a fixed
// order (erases and writes first), errors, the commands the part ignored, and the virtual time
// from the first cycle's start to the last one's end.
struct SpiAccount {
  // Half-open indices into Report.SpiCycles, already clamped by AccountCycles, so code that walks
  // from First to End needs no further bounds check.
  size_t First = 0, End = 0;
  // Holds a type only once a cycle of it was counted. WritesOrErases relies on this and tests for
  // the key, not for a count above zero.
  std::map<uint8_t, size_t> ByType;
  size_t Errors = 0;
  size_t Ignored = 0;
  uint64_t SpanNs = 0;
  size_t Cycles() const { return End - First; }
};

// Summarises the cycles [First, End) of the boot. Both ends are cut to the list's length, so
// indices past its end give an empty account. First must not exceed End, because Cycles()
// subtracts unsigned numbers.
SpiAccount AccountCycles(const BootReport &Report, size_t First, size_t End) {
  SpiAccount A;
  A.First = std::min(First, Report.SpiCycles.size());
  A.End = std::min(End, Report.SpiCycles.size());
  for (size_t I = A.First; I < A.End; ++I) {
    const SpiCycle &C = Report.SpiCycles[I];
    ++A.ByType[C.Type];
    A.Errors += C.Result == SpiCycle::Outcome::Error;
  }
  // An empty stretch has no first cycle to read a start time from, so its span stays 0.
  if (A.End > A.First) {
    uint64_t Start = Report.SpiCycles[A.First].StartNs;
    uint64_t Last = 0;
    // The latest end is searched for instead of being taken from the last cycle, so the span does
    // not depend on cycles ending in list order.
    for (size_t I = A.First; I < A.End; ++I) Last = std::max(Last, Report.SpiCycles[I].EndNs);
    // The comparison guards an unsigned subtraction: if no recorded end lies after the start, the
    // span is 0 and not a huge number.
    A.SpanNs = Last > Start ? Last - Start : 0;
  }
  // Commands are kept in one list for the boot and carry the index of their cycle, so the whole
  // list is filtered by that index. A non-empty Ignored marks a command the part did not act on.
  for (const SpiCommand &Command : Report.SpiCommands) {
    A.Ignored += Command.Cycle >= A.First && Command.Cycle < A.End && !Command.Ignored.empty();
  }
  return A;
}

// The board's protected-update setting in words.
std::string ProtectedUpdateText(const ProtectedUpdateConfig &Route) {
  std::string Text = Route.Service ? "SMM flash service present" : "no SMM flash service";
  // A service that always fails and a list of single failing calls are separate settings, so both
  // phrases can appear in one line.
  if (Route.Execute.AlwaysFails) Text += ", Execute always failing";
  if (!Route.Execute.FailingExecutes.empty())
    Text += ", Execute failing " + std::to_string(Route.Execute.FailingExecutes.size()) + " time(s)";
  if (Route.BootServicesEnded) Text += ", boot services ended after the entry point";
  return Text;
}

// The protected-update route during one call: the SMM flash service's calls, and the write and
// erase cycles the driver itself started on the routed part (the controller's cycles of the
// call less those the service ran for its Execute calls).
struct RouteAccount {
  // Points into Report.ProtectionCalls, so the account must not outlive the report or a change to
  // that list.
  std::vector<const FlashProtectionService::Call *> ServiceCalls;
  size_t RoutedWritesAndErases = 0;
};

// The cycles an Execute ran, as the service's account names them ("SPI cycles 3-40").
bool ServiceCycleRange(const FlashProtectionService::Call &Call, size_t *First, size_t *Last) {
  // Reads the range back out of the account's wording, so this text and the format below must
  // change together with the wording the service uses. When the words or either number are
  // missing, the result is false and the outputs are left as they were.
  size_t At = Call.work.find("SPI cycles ");
  if (At == std::string::npos) return false;
  unsigned long long A = 0, B = 0;
  if (std::sscanf(Call.work.c_str() + At, "SPI cycles %llu-%llu", &A, &B) != 2) return false;
  *First = static_cast<size_t>(A);
  *Last = static_cast<size_t>(B);
  // Both ends belong to the range: "SPI cycles 3-40" stands for 38 cycles, which is why the caller
  // loops up to and including Last.
  return true;
}

// Separates the driver's own flash work from the service's. Each cycle that a service call of this
// GetImage call names is marked first; then the call's write and erase cycles without a mark are
// counted. If the call ran cycles 0 to 49 and the service names 3-40, only 0 to 2 and 41 to 49 can
// count.
RouteAccount AccountRoute(const BootReport &Report, const GetImageCall &C) {
  RouteAccount R;
  std::vector<bool> ByService(Report.SpiCycles.size(), false);
  for (size_t I = C.FirstProtectionCall; I < C.EndProtectionCall && I < Report.ProtectionCalls.size(); ++I) {
    const FlashProtectionService::Call &Call = Report.ProtectionCalls[I];
    R.ServiceCalls.push_back(&Call);
    size_t First = 0, Last = 0;
    if (ServiceCycleRange(Call, &First, &Last)) {
      // The second bound keeps a range that runs past the recorded cycles from writing outside the
      // vector.
      for (size_t Cy = First; Cy <= Last && Cy < ByService.size(); ++Cy) ByService[Cy] = true;
    }
  }
  for (size_t I = C.FirstSpiCycle; I < C.EndSpiCycle && I < Report.SpiCycles.size(); ++I) {
    uint8_t Type = Report.SpiCycles[I].Type;
    // Types 2, 3, 4 and 7 are write, the two erases and write status, the same set WritesOrErases
    // tests. Reads do not count, since they leave the part's contents as they are.
    R.RoutedWritesAndErases += !ByService[I] && (Type == 2 || Type == 3 || Type == 4 || Type == 7);
  }
  return R;
}

// Erases and writes first: they are what a reader looks for.
constexpr uint8_t CycleTypeOrder[] = {3, 4, 2, 7, 0, 8, 6, 5};

// Gives one line such as "3 cycles over 1.250 ms: erase 4 KiB 1, write 2". Without cycles it stops
// after "0 cycles", as there is no span or type to show. Errors and ignored commands appear only
// when there are some.
std::string AccountText(const SpiAccount &A) {
  std::string Text = std::to_string(A.Cycles()) + (A.Cycles() == 1 ? " cycle" : " cycles");
  if (A.Cycles() == 0) return Text;
  Text += " over " + Milliseconds(A.SpanNs) + ":";
  bool First = true;
  auto Add = [&](uint8_t Type, size_t Count) {
    Text += std::string(First ? " " : ", ") + CycleTypeName(Type) + " " + std::to_string(Count);
    First = false;
  };
  for (uint8_t Type : CycleTypeOrder) {
    if (auto It = A.ByType.find(Type); It != A.ByType.end()) Add(Type, It->second);
  }
  // A second pass adds the types that the fixed order does not list, such as 1, so that the counts
  // by type always add up to the number of cycles.
  for (const auto &[Type, Count] : A.ByType) {
    if (std::find(std::begin(CycleTypeOrder), std::end(CycleTypeOrder), Type) == std::end(CycleTypeOrder))
      Add(Type, Count);
  }
  if (A.Errors != 0) Text += "; " + std::to_string(A.Errors) + " ended in error";
  if (A.Ignored != 0) Text += "; the part ignored " + std::to_string(A.Ignored) + " command(s)";
  return Text;
}

nlohmann::json AccountJson(const BootReport &Report, const SpiAccount &A, bool List) {
  nlohmann::json J;
  J["cycles"] = A.Cycles();
  // Starting from an explicit object makes an account without cycles print {} here; a
  // default-constructed json would print null.
  nlohmann::json ByType = nlohmann::json::object();
  for (const auto &[Type, Count] : A.ByType) ByType[CycleTypeKey(Type)] = Count;
  J["by_type"] = ByType;
  J["errors"] = A.Errors;
  J["ignored_commands"] = A.Ignored;
  J["cycle_time_ns"] = A.SpanNs;
  if (List) {
    nlohmann::json Cycles = nlohmann::json::array();
    for (size_t I = A.First; I < A.End; ++I) {
      const SpiCycle &C = Report.SpiCycles[I];
      Cycles.push_back({{"type", CycleTypeKey(C.Type)},
                        {"address", Hex(C.Address, 6)},
                        {"bytes", C.Bytes},
                        {"start_ns", C.StartNs},
                        {"end_ns", C.EndNs},
                        {"result", C.Result == SpiCycle::Outcome::Done    ? "done"
                                   : C.Result == SpiCycle::Outcome::Error ? "error"
                                                                          : "running"},
                        {"why", C.Why}});
    }
    J["list"] = Cycles;
  }
  return J;
}

// The virtual time a GetImage call took, from its first hardware access to its last.
uint64_t CallTimeNs(const BootReport &Report, const GetImageCall &Call) {
  // The end is cut to what was traced, so for a call whose trace is incomplete this is the time up
  // to its last traced access. A call with no traced access gives 0.
  size_t End = std::min(Call.EndTrace, Report.Trace.size());
  if (End <= Call.FirstTrace) return 0;
  return Report.Trace[End - 1].timeNs - Report.Trace[Call.FirstTrace].timeNs;
}

// Looks for the types that change the part: write, both erases and write status. FormatText uses
// it to tell an opened write window that led to nothing from one that was used.
bool WritesOrErases(const SpiAccount &A) {
  for (uint8_t Type : {uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{7}}) {
    if (A.ByType.count(Type)) return true;
  }
  return false;
}

// Prints the lowest byte first, so the value 0x030201 reads "01 02 03". Bits above the low 24 are
// not shown.
std::string JedecIdText(uint32_t Id) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%02X %02X %02X", Id & 0xFF, (Id >> 8) & 0xFF, (Id >> 16) & 0xFF);
  return Text;
}

// Uses the largest unit that divides the size exactly, so nothing is rounded: 8388608 is "8 MiB",
// 65536 is "64 KiB" and 1536 stays "1536 bytes". Zero is excluded from the unit tests, as it
// divides evenly by both and would read "0 MiB".
std::string SizeText(uint64_t Bytes) {
  if (Bytes != 0 && Bytes % (1024 * 1024) == 0) return std::to_string(Bytes / (1024 * 1024)) + " MiB";
  if (Bytes != 0 && Bytes % 1024 == 0) return std::to_string(Bytes / 1024) + " KiB";
  return std::to_string(Bytes) + " bytes";
}

// The SPI board's settings other than the part, as words; empty when all are as shipped.
// "S29GL256P (32 MiB), byte mode", "P30-64T (8 MiB), blocks locked at power-up".
std::string ParallelText(const ParallelBoardConfig &P) {
  // The chip and its size are always given; each setting adds a phrase only when it departs from
  // its plain value.
  std::string Text = P.Chip + " (" + SizeText(P.Array.size()) + ")";
  if (P.ByteMode) Text += ", strapped for byte mode";
  if (P.PowerUpLocked) Text += ", blocks locked at power-up";
  if (P.ReadyLowBits != 0) Text += ", ready status shows bits " + Hex(P.ReadyLowBits, 2);
  if (P.Fault == ParallelFault::StaysBusy) Text += ", part stays busy";
  if (P.Fault == ParallelFault::Fails) Text += ", erase and program fail";
  return Text;
}

std::vector<std::string> SpiSettings(const SpiBoardConfig &Spi) {
  std::vector<std::string> Settings;
  if (Spi.SfdpLate) Settings.push_back("SFDP one byte late");
  // Compares with a default-constructed configuration instead of a literal, so that a changed
  // default in SpiBoardConfig needs no change here.
  if (Spi.SfdpTableAddress != SpiBoardConfig{}.SfdpTableAddress)
    Settings.push_back("SFDP table at " + Hex(Spi.SfdpTableAddress));
  if (Spi.HardwareWriteProtect) Settings.push_back("WP# asserted, part locked");
  if (Spi.ControllerNeverDone) Settings.push_back("controller never finishes a cycle");
  if (Spi.PartStaysBusy) Settings.push_back("part stays busy");
  if (Spi.TopSwap != 0) Settings.push_back("top swap " + Hex(Spi.TopSwap));
  return Settings;
}

// The BIOS region is asked for whether or not a descriptor was parsed; only the wording differs.
// Both ends are printed as the image library gives them.
std::string RegionText(const std::vector<uint8_t> &Device) {
  std::optional<image::SpiDescriptor> Descriptor = image::parseSpiDescriptor(Device);
  image::SpiRegion Bios = image::biosRegionOf(Device);
  std::string Text = Descriptor ? "descriptor, BIOS region " : "no descriptor, BIOS region (whole part) ";
  return Text + Hex(Bios.Base, 6) + "-" + Hex(Bios.Limit, 6);
}

}  // namespace

// Names the branch the driver took during one call, judged by the services it asked for and the
// ports it touched, since the driver does not report it. The tests run from the earliest way out
// to the latest, and a later test assumes that the earlier ones did not apply, so their order
// matters.
std::string SelectionPath(const BoardConfig &Config, const BootReport &Report, const GetImageCall &Call) {
  // The quotes are part of the text searched for, so a longer variable name that merely contains
  // BootFlow does not match.
  const Firmware::ServiceCall *BootFlow = FindCall(Report, Call, "GetVariable", "\"BootFlow\"");
  const VariableSpec *BootFlowValue = FindVariable(Config, u"BootFlow");
  // The service call proves that the driver read the variable; the value comes from the board's
  // configuration. Only the four bytes 2, 0, 0, 0, a little-endian 32-bit 2, take this branch.
  if (BootFlow != nullptr && BootFlow->status == EFI_SUCCESS && BootFlowValue != nullptr &&
      BootFlowValue->data == std::vector<uint8_t>{2, 0, 0, 0}) {
    return "BootFlow is 2: default logos";
  }
  const Firmware::ServiceCall *Hook =
      FindCall(Report, Call, "LocateProtocol", "18430208-8F1A-43B0-8F58-1BB5C0DA00D1");
  // The hook was not even looked up, so the driver turned to the default logos before that step.
  // Whether UpdateLogoRomHoleSuccessfully could be read tells the two reasons apart.
  if (Hook == nullptr) {
    const Firmware::ServiceCall *Updated =
        FindCall(Report, Call, "GetVariable", "\"UpdateLogoRomHoleSuccessfully\"");
    if (Updated != nullptr && Updated->status == EFI_SUCCESS) {
      return "UpdateLogoRomHoleSuccessfully present, not 0xAA: default logos";
    }
    return "RomHoleFile missing: default logos";
  }
  // Here the driver did look for the hook, and the failed lookup ended the selection without a
  // logo.
  if (EFI_ERROR(Hook->status)) return "LogoHookProtocol missing: no logo";
  // Every flash write opens the write window, which first reads the BIOS control register.
  bool RecordWrite = TraceHas(Report, Call, AccessKind::IoWrite, 0xCF8, 0x8000FDDC);
  // Either sign is enough: an index written to the CMOS port, whatever its value, or a search for
  // handles with any arguments. Both are taken as marks of the default-logo path.
  bool DefaultLogos = TraceHas(Report, Call, AccessKind::IoWrite, 0x70) ||
                      FindCall(Report, Call, "LocateHandleBuffer", "") != nullptr;
  if (RecordWrite) {
    return DefaultLogos ? "default logo changed: LogoRecord rewrite, default logos"
                        : "only the ROM-hole logo changed: LogoRecord rewrite, ROM-hole logo";
  }
  // No write window was opened, so the record was left alone, and the same two signs decide which
  // logo the call went for.
  return DefaultLogos ? "no change, UseDefault not 0: default logos" : "no change, UseDefault 0: ROM-hole logo";
}

// Names a protocol or a firmware file. The result can be empty when the image library has no name;
// FormatText tests for that and prints the GUID itself or leaves the name out.
std::string GuidName(const EFI_GUID &Guid) {
  for (const KnownProtocol &Known : KnownProtocols) {
    if (std::memcmp(&Known.Guid, &Guid, sizeof(EFI_GUID)) == 0) return Known.Name;
  }
  image::Guid File;
  // Copies the 16 bytes as they lie in memory, so both GUID types must share one byte layout for
  // the lookup to work.
  std::memcpy(File.Bytes.data(), &Guid, sizeof(EFI_GUID));
  return image::knownName(File);
}

// Gives names such as "PrimaryBadging-0.bmp", from the instance, the call's index and its format.
// Both reports take the name from here, so whatever saves the images must use it too for the
// reports to point at real files. Call must be a valid index into Instance.Calls.
std::string ImageFileName(const BadgingReport &Instance, size_t Call) {
  return Instance.Name + "-" + std::to_string(Call) + "." + FormatExtension(Instance.Calls[Call].Format);
}

// Writes the report from the board's settings down to single calls and then boot-wide totals.
// Lines for optional hardware appear only when the board has it, and most per-call lines only when
// there is something to tell, so a missing line means absent or none.
std::string FormatText(const BoardConfig &Config, const BootReport &Report, const ReportOptions &Options) {
  std::ostringstream Out;
  // The byte the driver's index 0xD4 selects.
  Out << "board: " << Options.ImageLabel << ", CMOS byte 0x54 = ";
  // A byte missing from the configuration is shown as 0xFF and marked unset, which sets it apart
  // from a byte configured as 0xFF.
  auto Cmos = Config.Cmos.find(0x54);
  Out << (Cmos == Config.Cmos.end() ? std::string("0xFF (unset)") : Hex(Cmos->second, 2));
  // The count test comes before at, which throws for a missing key; an MSR that was not configured
  // prints as 0x0.
  Out << ", SMM " << SmmName(Config.Firmware.smm)
      << ", MSR 0xCE = " << Hex(Config.Msrs.count(0xCE) ? Config.Msrs.at(0xCE) : 0) << "\n";
  Out << "       logo hook " << HookName(Config.Hook) << ", variables: " << VariablesText(Config.Firmware) << "\n";
  Out << "       BIOS control " << Hex(Config.BiosControl, 2) << " at reset"
      << ((Config.BiosControl & PciConfig::BiosLockEnable) == 0 ? ""
          : Config.SmmAllowsBiosWrite ? " (locked; the SMM handler allows the write enable)"
                                      : " (locked; the SMM handler refuses the write enable)")
      << "\n";
  if (Config.ProtectedUpdate) {
    Out << "       protected update: capable, " << ProtectedUpdateText(*Config.ProtectedUpdate) << "\n";
  }
  // SPI is tested first, so a configuration with both kinds of part would show the SPI one alone.
  // FormatJson fills both entries independently.
  if (Config.Spi) {
    const SpiBoardConfig &Spi = *Config.Spi;
    Out << "       SPI " << Spi.Chip << " (" << SizeText(Spi.Device.size()) << ") behind the PCH controller, "
        << RegionText(Spi.Device);
    for (const std::string &Setting : SpiSettings(Spi)) Out << ", " << Setting;
    Out << "\n";
  } else if (Config.Parallel) {
    Out << "       parallel " << ParallelText(*Config.Parallel)
        << " in the flash window, no part on the SPI controller\n";
  } else {
    Out << "       flash: the plain window"
        << (Config.FlashActivity ? ", the ideal test part writing its array" : ", no part on the SPI controller")
        << "\n";
  }
  // Without a loaded image there was no entry point to run, so the report ends here, after the
  // board's settings and the reason.
  if (!Report.LoadError.empty()) {
    Out << "load: FAILED: " << Report.LoadError << "\n";
    return Out.str();
  }
  Out << "entry: _ModuleEntryPoint returned " << StatusText(Report.EntryStatus) << "\n";
  Out << "installed:";
  if (Report.Installations.empty()) Out << " nothing";
  Out << "\n";
  for (const Firmware::Installation &Install : Report.Installations) {
    std::string Name = GuidName(Install.protocol);
    Out << "  " << HandleLabel(Report, Install.handle) << "  "
        << (Name.empty() ? GuidText(Install.protocol) : Name);
    // Matching the interface pointers ties an installation to its badging instance, whose name is
    // the one used for the GetImage sections below.
    for (const BadgingReport &Instance : Report.Instances) {
      if (Instance.Interface == Install.interface) Out << "  " << Instance.Name;
    }
    Out << "  " << StatusText(Install.status) << "\n";
  }
  for (const BadgingReport &Instance : Report.Instances) {
    Out << Instance.Name << ".GetImage:\n";
    for (size_t Call = 0; Call < Instance.Calls.size(); ++Call) {
      const GetImageCall &C = Instance.Calls[Call];
      Out << "  call " << Call << ": instance " << C.InstanceIn << " -> " << C.InstanceOut << "  "
          << StatusText(C.Status);
      // The output fields are printed for a status that is not an error. EFI_ERROR tests the top
      // bit, so a warning status still shows its image.
      if (!EFI_ERROR(C.Status)) {
        std::string File = GuidName(C.FileName);
        Out << "  " << FormatName(C.Format) << ", " << C.Image.size() << " bytes, " << AttributeName(C.Attribute)
            << " at (" << C.CoordinateX << ", " << C.CoordinateY << ")";
        // The ROM-hole path leaves the file-name parameter as the consumer passed it (zeros).
        const EFI_GUID NoName = {};
        if (std::memcmp(&C.FileName, &NoName, sizeof(NoName)) == 0) {
          Out << ", no file name given";
        } else {
          Out << ", file " << GuidText(C.FileName);
          if (!File.empty()) Out << " (" << File << ")";
        }
        if (!Options.SavedImagesDir.empty())
          Out << "\n          saved as " << Options.SavedImagesDir << "/" << ImageFileName(Instance, Call);
      }
      Out << "\n";
      // SelectionPath describes this instance's choice of logo, so calls on other instances get no
      // path line.
      if (Instance.Name == "PrimaryBadging") {
        Out << "          path: " << SelectionPath(Config, Report, C) << "\n";
      }
      // The range comes from the GetImage call and the list belongs to the boot; the second bound
      // keeps a range beyond the recorded calls from being read.
      for (size_t H = C.FirstHookCall; H < C.EndHookCall && H < Report.HookCalls.size(); ++H) {
        const LogoHook::Call &Hook = Report.HookCalls[H];
        Out << "          hook: (" << Hook.Function << ", " << Hook.SubFunction << ", choice "
            << Hex(Hook.ChoiceIn, 2) << ")"
            << (Hook.ChoiceOut != Hook.ChoiceIn ? " -> choice " + Hex(Hook.ChoiceOut, 2) : "") << "\n";
      }
      for (const CmosRead &Read : CmosReads(Report, C)) Out << "          cmos: " << CmosText(Read) << "\n";
      for (const std::string &Line : C.FlashActivity) Out << "          flash: " << Line << "\n";
      SpiAccount Spi = AccountCycles(Report, C.FirstSpiCycle, C.EndSpiCycle);
      // Flash work can show up in two places: as activity lines or as SPI write and erase cycles.
      // Both must be empty before the report may say that nothing was written although the window
      // was opened.
      if (C.FlashActivity.empty() && !WritesOrErases(Spi) &&
          TraceHas(Report, C, AccessKind::IoWrite, 0xCF8, 0x8000FDDC)) {
        Out << "          flash: write window opened, nothing written"
            << (Report.SpiPartName.empty() ? " (no flash part identified)" : "") << "\n";
      }
      if (Spi.Cycles() != 0) {
        // The two times differ in meaning: the account's span runs from the first cycle's start to
        // the latest end, while the call's time covers its traced accesses of all kinds.
        Out << "          spi: " << AccountText(Spi) << " (the call took " << Milliseconds(CallTimeNs(Report, C))
            << ")\n";
        if (Options.SpiCycleList) {
          for (size_t I = Spi.First; I < Spi.End; ++I)
            Out << "            " << describeSpiCycle(Report.SpiCycles[I]) << "\n";
        }
      }
      if (Config.ProtectedUpdate) {
        RouteAccount Route = AccountRoute(Report, C);
        // Call names a service call inside this loop and hides the outer index of the same name;
        // the GetImage call is still reachable as C.
        for (const FlashProtectionService::Call *Call : Route.ServiceCalls)
          Out << "          route: service " << describeFlashProtectionCall(*Call) << "\n";
        if (Route.RoutedWritesAndErases != 0)
          Out << "          route: routed part, " << Route.RoutedWritesAndErases
              << " write and erase cycle(s) started by the driver\n";
      }
      // Signals is declared in the condition, so a count of zero skips the line.
      if (size_t Signals = ErasureSignals(Report, C)) {
        Out << "          flash: erase-failure signal 0x1111 on port 0x300, " << Signals << " time(s)\n";
      }
    }
  }
  if (Config.Spi) {
    Out << "spi: ";
    if (Report.SpiPartName.empty()) {
      Out << "no part identified this boot (the driver identifies its part when it first writes)";
    } else {
      Out << "part identified: " << Report.SpiPartName << ", JEDEC id " << JedecIdText(Report.SpiJedecId) << ", "
          << SizeText(Report.SpiFlashSize);
    }
    Out << "; VSCC0 " << Hex(Report.Vscc0, 8) << ", VSCC1 " << Hex(Report.Vscc1, 8) << "\n";
    // The whole list is accounted for here, including cycles that ran outside the GetImage calls,
    // so this total can exceed the sum of the calls' accounts.
    SpiAccount Total = AccountCycles(Report, 0, Report.SpiCycles.size());
    Out << "     boot: " << AccountText(Total) << "\n";
    if (Options.SpiCycleList) {
      // Cycles outside the GetImage calls (the entry point's, or a scenario's own calls).
      std::vector<bool> InCall(Report.SpiCycles.size(), false);
      // Marks the cycles that belong to a GetImage call; those were listed under their call
      // already, and what stays unmarked is listed below, so each cycle appears once.
      for (const BadgingReport &Instance : Report.Instances) {
        for (const GetImageCall &C : Instance.Calls) {
          for (size_t I = C.FirstSpiCycle; I < C.EndSpiCycle && I < InCall.size(); ++I) InCall[I] = true;
        }
      }
      for (size_t I = 0; I < InCall.size(); ++I) {
        if (!InCall[I]) Out << "       outside GetImage: " << describeSpiCycle(Report.SpiCycles[I]) << "\n";
      }
    }
  }
  if (Config.ProtectedUpdate) {
    // The tests go from the furthest state back: a selected record is reported as such even though
    // a routed part was set as well, and a routed part without the record means that the choice
    // was undone.
    Out << "route: "
        << (Report.ProtectedUpdateSelected ? "the protected-update record stands in front of the part"
            : Report.RoutedFlashPartSet    ? "chosen, then turned down with its part"
                                           : "not selected this boot")
        << (Report.FlashProtectionServiceSet ? "; the SMM flash service was located"
                                             : "; no SMM flash service located")
        << "\n";
  }
  Out << "pool: ";
  if (Report.Pool.clean()) {
    Out << "clean, every buffer freed\n";
  } else {
    Out << Report.Pool.errors.size() << " problem(s)\n";
    for (const std::string &Error : Report.Pool.errors) Out << "  " << Error << "\n";
  }
  if (!Report.RefusedFlashWrites.empty()) {
    Out << "flash: " << Report.RefusedFlashWrites.size()
        << " write(s) and erase(s) kept from the array: BIOS control did not enable BIOS writes\n";
  }
  // Shows the state left behind at the end of the boot. The state during a call is in its cmos
  // lines.
  Out << "nmi: " << (Report.NmiMasked ? "masked" : "not masked")
      << " at the end of the boot (bit 7 of the last index written to CMOS port 0x70)\n";
  AccessCounts Counts = CountAccesses(Report.Trace);
  // When fewer accesses were traced than made, the class counts cover only the trace, and the
  // added words say so. The total and the duration come from the report itself.
  Out << "hardware: " << Report.Accesses << " accesses (memory " << Counts.Memory << ", I/O " << Counts.Io
      << ", MSR " << Counts.Msr << (Report.Trace.size() < Report.Accesses ? ", of the traced ones" : "") << ") in "
      << Microseconds(Report.DurationNs) << " of virtual time\n";
  for (const std::string &Fault : Report.Faults) Out << "fault: " << Fault << "\n";
  return Out.str();
}

// Writes the same facts as FormatText for programs. Board parts that are absent appear as null in
// the top-level and board entries, while inside a call the spi, route, path and image fields are
// left out when they do not apply. A load failure does not end the document early: load_error is
// filled and the remaining entries follow.
std::string FormatJson(const BoardConfig &Config, const BootReport &Report, const ReportOptions &Options) {
  using nlohmann::json;
  json Root;
  Root["image"] = Options.ImageLabel;
  json Board;
  json Cmos = json::object();
  // The keys are hex strings because JSON object keys must be strings; the values stay plain
  // numbers.
  for (const auto &[Index, Value] : Config.Cmos) Cmos[Hex(Index, 2)] = Value;
  Board["cmos"] = Cmos;
  Board["smm"] = SmmName(Config.Firmware.smm);
  Board["logo_hook"] = HookName(Config.Hook);
  json Variables = json::array();
  for (const VariableSpec &V : Config.Firmware.variables) {
    std::string Hexed;
    // The bytes are joined without spaces here, so a 32-bit 2 becomes "02000000", unlike the
    // spaced form in the text report.
    for (uint8_t Byte : V.data) Hexed += Hex(Byte, 2).substr(2);
    Variables.push_back({{"name", NameOf(V.name)}, {"guid", GuidText(V.guid)}, {"data", Hexed}});
  }
  Board["variables"] = Variables;
  json Msrs = json::object();
  // An MSR is 64 bits wide. Written as a string it survives JSON readers that hold numbers as
  // doubles, which are exact only up to 2^53.
  for (const auto &[Index, Value] : Config.Msrs) Msrs[Hex(Index)] = Hex(Value);
  Board["msrs"] = Msrs;
  Board["bios_control"] = Hex(Config.BiosControl, 2);
  Board["smm_allows_bios_write"] = Config.SmmAllowsBiosWrite;
  // Wrapping both arms in json gives the conditional one type and makes nullptr a JSON null, not
  // an argument for building a std::string.
  Board["protected_update"] =
      Config.ProtectedUpdate ? json(ProtectedUpdateText(*Config.ProtectedUpdate)) : json(nullptr);
  if (Config.Spi) {
    const SpiBoardConfig &Spi = *Config.Spi;
    json SpiBoard;
    SpiBoard["chip"] = Spi.Chip;
    SpiBoard["device_size"] = Spi.Device.size();
    SpiBoard["descriptor"] = image::parseSpiDescriptor(Spi.Device).has_value();
    image::SpiRegion Bios = image::biosRegionOf(Spi.Device);
    SpiBoard["bios_region"] = {{"base", Hex(Bios.Base, 6)}, {"limit", Hex(Bios.Limit, 6)}};
    SpiBoard["settings"] = SpiSettings(Spi);
    Board["spi"] = SpiBoard;
  } else {
    Board["spi"] = nullptr;
  }
  if (Config.Parallel) {
    const ParallelBoardConfig &P = *Config.Parallel;
    // The library reads a braced list whose elements are all pairs starting with a string as an
    // object. An element of another shape would turn the whole entry into an array.
    Board["parallel"] = {{"chip", P.Chip},
                         {"array_size", P.Array.size()},
                         {"byte_mode", P.ByteMode},
                         {"power_up_locked", P.PowerUpLocked},
                         {"ready_bits", P.ReadyLowBits},
                         {"fault", P.Fault == ParallelFault::StaysBusy ? "stays busy"
                                   : P.Fault == ParallelFault::Fails   ? "erase and program fail"
                                                                       : "none"}};
  } else {
    Board["parallel"] = nullptr;
  }
  Root["board"] = Board;
  // Null stands for a successful load, so a reader need not compare with an empty string.
  Root["load_error"] = Report.LoadError.empty() ? json(nullptr) : json(Report.LoadError);
  Root["entry_status"] = StatusText(Report.EntryStatus);
  json Installed = json::array();
  for (const Firmware::Installation &Install : Report.Installations) {
    json Entry;
    Entry["handle"] = HandleLabel(Report, Install.handle);
    Entry["protocol"] = GuidText(Install.protocol);
    Entry["protocol_name"] = GuidName(Install.protocol);
    Entry["status"] = StatusText(Install.status);
    Installed.push_back(Entry);
  }
  Root["installed"] = Installed;
  json Instances = json::array();
  for (const BadgingReport &Instance : Report.Instances) {
    json I;
    I["name"] = Instance.Name;
    I["handle"] = HandleLabel(Report, Instance.Handle);
    json Calls = json::array();
    for (size_t Call = 0; Call < Instance.Calls.size(); ++Call) {
      const GetImageCall &C = Instance.Calls[Call];
      json J;
      J["instance_in"] = C.InstanceIn;
      J["instance_out"] = C.InstanceOut;
      J["status"] = StatusText(C.Status);
      // The same test as in the text report: after an error status these keys are missing, not
      // null, so a reader must check status or the key's presence first.
      if (!EFI_ERROR(C.Status)) {
        J["format"] = C.Format;
        J["format_name"] = FormatName(C.Format);
        J["attribute"] = C.Attribute;
        J["coordinate_x"] = C.CoordinateX;
        J["coordinate_y"] = C.CoordinateY;
        J["file_name"] = GuidText(C.FileName);
        J["file"] = GuidName(C.FileName);
        J["image_size"] = C.Image.size();
        if (!Options.SavedImagesDir.empty())
          J["saved_as"] = Options.SavedImagesDir + "/" + ImageFileName(Instance, Call);
      }
      if (Instance.Name == "PrimaryBadging") J["path"] = SelectionPath(Config, Report, C);
      // Created as an array so that a call without hook calls gives [] and not null. The other
      // lists in this function are started the same way.
      json Hooks = json::array();
      for (size_t H = C.FirstHookCall; H < C.EndHookCall && H < Report.HookCalls.size(); ++H) {
        Hooks.push_back(
            {{"choice_in", Report.HookCalls[H].ChoiceIn}, {"choice_out", Report.HookCalls[H].ChoiceOut}});
      }
      J["hook_calls"] = Hooks;
      J["flash"] = C.FlashActivity;
      J["erase_failure_signals"] = ErasureSignals(Report, C);
      J["virtual_time_ns"] = CallTimeNs(Report, C);
      // Follows the board's configuration, not the activity: on an SPI board a call without cycles
      // still gets an account, with zeros.
      if (Config.Spi)
        J["spi"] = AccountJson(Report, AccountCycles(Report, C.FirstSpiCycle, C.EndSpiCycle), Options.SpiCycleList);
      if (Config.ProtectedUpdate) {
        RouteAccount Route = AccountRoute(Report, C);
        json Service = json::array();
        // Call again hides the outer index, which is no longer needed at this point of the loop
        // body.
        for (const FlashProtectionService::Call *Call : Route.ServiceCalls) {
          Service.push_back({{"call", describeFlashProtectionCall(*Call)},
                             {"offset", Hex(Call->offset, 6)},
                             {"status", StatusText(Call->status)}});
        }
        J["route"] = {{"service_calls", Service}, {"routed_writes_and_erases", Route.RoutedWritesAndErases}};
      }
      json Cmos = json::array();
      for (const CmosRead &Read : CmosReads(Report, C)) {
        Cmos.push_back({{"index", Hex(Read.Index, 2)},
                        {"byte", Hex(Read.Byte(), 2)},
                        {"nmi_masked", Read.NmiMasked()},
                        {"value", Read.Value ? json(*Read.Value) : json(nullptr)}});
      }
      J["cmos"] = Cmos;
      Calls.push_back(J);
    }
    I["calls"] = Calls;
    Instances.push_back(I);
  }
  Root["instances"] = Instances;
  Root["pool"] = {{"clean", Report.Pool.clean()}, {"errors", Report.Pool.errors}};
  AccessCounts Counts = CountAccesses(Report.Trace);
  // With accesses and traced side by side a reader can see whether the class counts cover the
  // whole boot or only its traced part. Accesses of other kinds are counted in neither of the
  // three classes.
  Root["hardware"] = {{"accesses", Report.Accesses}, {"traced", Report.Trace.size()},
                      {"memory", Counts.Memory},     {"io", Counts.Io},
                      {"msr", Counts.Msr},           {"virtual_time_ns", Report.DurationNs}};
  json Refused = json::array();
  // These are the attempts kept from the array because BIOS control did not enable writes, so they
  // changed nothing. The text report gives only their number; here each has its address and
  // length.
  for (const BiosWriteProtect::Refusal &R : Report.RefusedFlashWrites) {
    Refused.push_back({{"kind", R.kind == BiosWriteProtect::Access::Erase ? "erase" : "write"},
                       {"address", Hex(R.address, 8)},
                       {"length", R.length}});
  }
  Root["refused_flash_writes"] = Refused;
  Root["nmi_masked"] = Report.NmiMasked;
  Root["protected_update"] = Config.ProtectedUpdate ? json{{"route_selected", Report.ProtectedUpdateSelected},
                                                           {"service_located", Report.FlashProtectionServiceSet},
                                                           {"routed_part_set", Report.RoutedFlashPartSet}}
                                                    : json(nullptr);
  if (Config.Spi) {
    // The boot-wide account takes the same form as the per-call ones, with the identified part and
    // the VSCC registers added. With the cycle list switched on it holds all cycles, so those of
    // the calls appear here a second time.
    json Spi = AccountJson(Report, AccountCycles(Report, 0, Report.SpiCycles.size()), Options.SpiCycleList);
    Spi["part"] = Report.SpiPartName.empty() ? json(nullptr)
                                             : json{{"name", Report.SpiPartName},
                                                    {"jedec_id", JedecIdText(Report.SpiJedecId)},
                                                    {"size", Report.SpiFlashSize}};
    Spi["vscc0"] = Hex(Report.Vscc0, 8);
    Spi["vscc1"] = Hex(Report.Vscc1, 8);
    Root["spi"] = Spi;
  } else {
    Root["spi"] = nullptr;
  }
  Root["faults"] = Report.Faults;
  // Objects of this json type keep their keys sorted, so the output order does not follow the
  // assignments above and is the same from run to run. dump throws on a string that is not valid
  // UTF-8, so labels, names and messages put into the document must be.
  return Root.dump(2) + "\n";
}

}  // namespace sim
