// What a boot did, for people (text) and for programs (JSON). The JSON fields are
// described in docs/boot-report.md.
#pragma once

#include <string>

#include "board/Board.h"

namespace sim {

struct ReportOptions {
  std::string ImageLabel;  // what was booted, e.g. "built-in default flash image"
  std::string SavedImagesDir;
  bool SpiCycleList = false;  // list every SPI cycle (per GetImage call and outside the calls)
};

// The file name a received image is saved under: <instance>-<call>.<format extension>.
std::string ImageFileName(const BadgingReport &Instance, size_t Call);

// Which row of the selection's decision order a call of the first instance took, from what
// the call did: the variables it read, the hook lookup, whether it opened the write window
// (a record rewrite) and whether the default logo table was walked.
std::string SelectionPath(const BoardConfig &Config, const BootReport &Report, const GetImageCall &Call);

std::string FormatText(const BoardConfig &Config, const BootReport &Report, const ReportOptions &Options);
std::string FormatJson(const BoardConfig &Config, const BootReport &Report, const ReportOptions &Options);

// The name this platform gives a GUID (a file or protocol), or empty.
std::string GuidName(const EFI_GUID &Guid);

}  // namespace sim
