#include "board/Report.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "chipset/PciConfig.h"
#include "image/Guid.h"
#include "uefi/PlatformValues.h"

namespace sim {

namespace {

struct KnownProtocol {
  EFI_GUID Guid;
  const char *Name;
};

const KnownProtocol KnownProtocols[] = {
    {platform::OemBadgingProtocol, "EFI_OEM_BADGING_PROTOCOL"},
    {platform::FirmwareVolume2Protocol, "EFI_FIRMWARE_VOLUME2_PROTOCOL"},
    {platform::SmmBase2Protocol, "EFI_SMM_BASE2_PROTOCOL"},
    {platform::DecompressProtocol, "EFI_DECOMPRESS_PROTOCOL"},
    {platform::LogoHookProtocol, "LogoHookProtocol"},
};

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

std::string AttributeName(uint32_t Attribute) {
  static const char *Names[] = {"left top",      "centre top",  "right top",   "centre right", "right bottom",
                                "centre bottom", "left bottom", "centre left", "centre",       "customized"};
  if (Attribute < sizeof(Names) / sizeof(Names[0])) return Names[Attribute];
  return "placement " + std::to_string(Attribute) + " (not a published value)";
}

std::string Hex(uint64_t Value, int Digits = 0) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

std::string Microseconds(uint64_t Ns) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "%.3f us", static_cast<double>(Ns) / 1000.0);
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
  return "?";
}

struct AccessCounts {
  size_t Memory = 0, Io = 0, Msr = 0, Other = 0;
};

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

std::string HandleLabel(const BootReport &Report, EFI_HANDLE Handle) {
  std::map<EFI_HANDLE, size_t> Numbers;
  for (const Firmware::Installation &Install : Report.Installations) {
    Numbers.emplace(Install.handle, Numbers.size() + 1);
  }
  auto It = Numbers.find(Handle);
  return It == Numbers.end() ? "handle ?" : "handle #" + std::to_string(It->second);
}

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

std::string NameOf(const std::u16string &Name) { return std::string(Name.begin(), Name.end()); }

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
  for (const VariableSpec &V : Config.Firmware.variables) {
    if (V.name == Name) return &V;
  }
  return nullptr;
}

const Firmware::ServiceCall *FindCall(const BootReport &Report, const GetImageCall &Call,
                                      const std::string &Service, const std::string &Detail) {
  for (size_t I = Call.FirstServiceCall; I < Call.EndServiceCall && I < Report.ServiceCalls.size(); ++I) {
    const Firmware::ServiceCall &C = Report.ServiceCalls[I];
    if (C.service == Service && C.detail.find(Detail) != std::string::npos) return &C;
  }
  return nullptr;
}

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

std::vector<CmosRead> CmosReads(const BootReport &Report, const GetImageCall &Call) {
  std::vector<CmosRead> Reads;
  for (size_t I = Call.FirstTrace; I < Call.EndTrace && I < Report.Trace.size(); ++I) {
    const TraceEntry &E = Report.Trace[I];
    if (E.kind == AccessKind::IoWrite && E.address == 0x70 && E.width == 1) {
      Reads.push_back({static_cast<uint8_t>(E.value), std::nullopt});
    } else if (E.kind == AccessKind::IoRead && E.address == 0x71 && E.width == 1 && !Reads.empty() &&
               !Reads.back().Value) {
      Reads.back().Value = static_cast<uint8_t>(E.value);
    }
  }
  return Reads;
}

std::string CmosText(const CmosRead &Read) {
  return "index " + Hex(Read.Index, 2) + " selects byte " + Hex(Read.Byte(), 2) +
         (Read.NmiMasked() ? ", NMI masked" : ", NMI not masked") +
         (Read.Value ? ", read " + Hex(*Read.Value, 2) : std::string(", nothing read"));
}

size_t ErasureSignals(const BootReport &Report, const GetImageCall &Call) {
  size_t Count = 0;
  for (size_t I = Call.FirstTrace; I < Call.EndTrace && I < Report.Trace.size(); ++I) {
    const TraceEntry &E = Report.Trace[I];
    Count += E.kind == AccessKind::IoWrite && E.address == 0x300 && E.value == 0x1111;
  }
  return Count;
}

}  // namespace

std::string SelectionPath(const BoardConfig &Config, const BootReport &Report, const GetImageCall &Call) {
  const Firmware::ServiceCall *BootFlow = FindCall(Report, Call, "GetVariable", "\"BootFlow\"");
  const VariableSpec *BootFlowValue = FindVariable(Config, u"BootFlow");
  if (BootFlow != nullptr && BootFlow->status == EFI_SUCCESS && BootFlowValue != nullptr &&
      BootFlowValue->data == std::vector<uint8_t>{2, 0, 0, 0}) {
    return "BootFlow is 2: default logos";
  }
  const Firmware::ServiceCall *Hook =
      FindCall(Report, Call, "LocateProtocol", "18430208-8F1A-43B0-8F58-1BB5C0DA00D1");
  if (Hook == nullptr) {
    const Firmware::ServiceCall *Updated =
        FindCall(Report, Call, "GetVariable", "\"UpdateLogoRomHoleSuccessfully\"");
    if (Updated != nullptr && Updated->status == EFI_SUCCESS) {
      return "UpdateLogoRomHoleSuccessfully present, not 0xAA: default logos";
    }
    return "RomHoleFile missing: default logos";
  }
  if (EFI_ERROR(Hook->status)) return "LogoHookProtocol missing: no logo";
  // Every flash write opens the write window, which first reads the BIOS control register.
  bool RecordWrite = TraceHas(Report, Call, AccessKind::IoWrite, 0xCF8, 0x8000FDDC);
  bool DefaultLogos = TraceHas(Report, Call, AccessKind::IoWrite, 0x70) ||
                      FindCall(Report, Call, "LocateHandleBuffer", "") != nullptr;
  if (RecordWrite) {
    return DefaultLogos ? "default logo changed: LogoRecord rewrite, default logos"
                        : "only the ROM-hole logo changed: LogoRecord rewrite, ROM-hole logo";
  }
  return DefaultLogos ? "no change, UseDefault not 0: default logos" : "no change, UseDefault 0: ROM-hole logo";
}

std::string GuidName(const EFI_GUID &Guid) {
  for (const KnownProtocol &Known : KnownProtocols) {
    if (std::memcmp(&Known.Guid, &Guid, sizeof(EFI_GUID)) == 0) return Known.Name;
  }
  image::Guid File;
  std::memcpy(File.Bytes.data(), &Guid, sizeof(EFI_GUID));
  return image::knownName(File);
}

std::string ImageFileName(const BadgingReport &Instance, size_t Call) {
  return Instance.Name + "-" + std::to_string(Call) + "." + FormatExtension(Instance.Calls[Call].Format);
}

std::string FormatText(const BoardConfig &Config, const BootReport &Report, const ReportOptions &Options) {
  std::ostringstream Out;
  // The byte the driver's index 0xD4 selects.
  Out << "board: " << Options.ImageLabel << ", CMOS byte 0x54 = ";
  auto Cmos = Config.Cmos.find(0x54);
  Out << (Cmos == Config.Cmos.end() ? std::string("0xFF (unset)") : Hex(Cmos->second, 2));
  Out << ", SMM " << SmmName(Config.Firmware.smm)
      << ", MSR 0xCE = " << Hex(Config.Msrs.count(0xCE) ? Config.Msrs.at(0xCE) : 0) << "\n";
  Out << "       logo hook " << HookName(Config.Hook) << ", variables: " << VariablesText(Config.Firmware) << "\n";
  Out << "       BIOS control " << Hex(Config.BiosControl, 2) << " at reset"
      << ((Config.BiosControl & PciConfig::BiosLockEnable) == 0 ? ""
          : Config.SmmAllowsBiosWrite ? " (locked; the SMM handler allows the write enable)"
                                      : " (locked; the SMM handler refuses the write enable)")
      << "\n";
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
      if (Instance.Name == "PrimaryBadging") {
        Out << "          path: " << SelectionPath(Config, Report, C) << "\n";
      }
      for (size_t H = C.FirstHookCall; H < C.EndHookCall && H < Report.HookCalls.size(); ++H) {
        const LogoHook::Call &Hook = Report.HookCalls[H];
        Out << "          hook: (" << Hook.Function << ", " << Hook.SubFunction << ", choice "
            << Hex(Hook.ChoiceIn, 2) << ")"
            << (Hook.ChoiceOut != Hook.ChoiceIn ? " -> choice " + Hex(Hook.ChoiceOut, 2) : "") << "\n";
      }
      for (const CmosRead &Read : CmosReads(Report, C)) Out << "          cmos: " << CmosText(Read) << "\n";
      for (const std::string &Line : C.FlashActivity) Out << "          flash: " << Line << "\n";
      if (C.FlashActivity.empty() && TraceHas(Report, C, AccessKind::IoWrite, 0xCF8, 0x8000FDDC)) {
        Out << "          flash: write window opened, nothing written (no flash part identified)\n";
      }
      if (size_t Signals = ErasureSignals(Report, C)) {
        Out << "          flash: erase-failure signal 0x1111 on port 0x300, " << Signals << " time(s)\n";
      }
    }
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
  Out << "nmi: " << (Report.NmiMasked ? "masked" : "not masked")
      << " at the end of the boot (bit 7 of the last index written to CMOS port 0x70)\n";
  AccessCounts Counts = CountAccesses(Report.Trace);
  Out << "hardware: " << Report.Trace.size() << " accesses (memory " << Counts.Memory << ", I/O " << Counts.Io
      << ", MSR " << Counts.Msr << ") in " << Microseconds(Report.DurationNs) << " of virtual time\n";
  for (const std::string &Fault : Report.Faults) Out << "fault: " << Fault << "\n";
  return Out.str();
}

std::string FormatJson(const BoardConfig &Config, const BootReport &Report, const ReportOptions &Options) {
  using nlohmann::json;
  json Root;
  Root["image"] = Options.ImageLabel;
  json Board;
  json Cmos = json::object();
  for (const auto &[Index, Value] : Config.Cmos) Cmos[Hex(Index, 2)] = Value;
  Board["cmos"] = Cmos;
  Board["smm"] = SmmName(Config.Firmware.smm);
  Board["logo_hook"] = HookName(Config.Hook);
  json Variables = json::array();
  for (const VariableSpec &V : Config.Firmware.variables) {
    std::string Hexed;
    for (uint8_t Byte : V.data) Hexed += Hex(Byte, 2).substr(2);
    Variables.push_back({{"name", NameOf(V.name)}, {"guid", GuidText(V.guid)}, {"data", Hexed}});
  }
  Board["variables"] = Variables;
  json Msrs = json::object();
  for (const auto &[Index, Value] : Config.Msrs) Msrs[Hex(Index)] = Hex(Value);
  Board["msrs"] = Msrs;
  Board["bios_control"] = Hex(Config.BiosControl, 2);
  Board["smm_allows_bios_write"] = Config.SmmAllowsBiosWrite;
  Root["board"] = Board;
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
      json Hooks = json::array();
      for (size_t H = C.FirstHookCall; H < C.EndHookCall && H < Report.HookCalls.size(); ++H) {
        Hooks.push_back(
            {{"choice_in", Report.HookCalls[H].ChoiceIn}, {"choice_out", Report.HookCalls[H].ChoiceOut}});
      }
      J["hook_calls"] = Hooks;
      J["flash"] = C.FlashActivity;
      J["erase_failure_signals"] = ErasureSignals(Report, C);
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
  Root["hardware"] = {{"accesses", Report.Trace.size()},
                      {"memory", Counts.Memory},
                      {"io", Counts.Io},
                      {"msr", Counts.Msr},
                      {"virtual_time_ns", Report.DurationNs}};
  json Refused = json::array();
  for (const BiosWriteProtect::Refusal &R : Report.RefusedFlashWrites) {
    Refused.push_back({{"kind", R.kind == BiosWriteProtect::Access::Erase ? "erase" : "write"},
                       {"address", Hex(R.address, 8)},
                       {"length", R.length}});
  }
  Root["refused_flash_writes"] = Refused;
  Root["nmi_masked"] = Report.NmiMasked;
  Root["faults"] = Report.Faults;
  return Root.dump(2) + "\n";
}

}  // namespace sim
