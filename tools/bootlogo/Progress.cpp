/*
 * Draws and erases a progress line on stderr. step() builds the count text and hands it to show(),
 * the one place that draws; Shown records that a line stands, so clear() and the destructor write
 * nothing when none does.
 */
#include "bootlogo/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace bootlogo {

namespace {
// Below this, a progress line would only flicker.
constexpr std::chrono::seconds Quiet{1};
}  // namespace

Progress::Progress(std::string Text, size_t Count)
    : Label(std::move(Text)),
      Total(Count),
      Terminal(::isatty(STDERR_FILENO) == 1),
      Start(std::chrono::steady_clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::clear() {
  if (!Shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  Shown = false;
}

void Progress::step(size_t Done, const std::string &Detail) {
  show(std::to_string(Done) + " of " + std::to_string(Total) + (Detail.empty() ? "" : ": ") + Detail);
}

void Progress::show(const std::string &Text) {
  if (!Terminal || std::chrono::steady_clock::now() - Start < Quiet) return;
  Shown = true;
  // The carriage return and ESC [K empty the line first, so a shorter text leaves no tail of a
  // longer one.
  std::fprintf(stderr, "\r\033[K%s %s", Label.c_str(), Text.c_str());
  std::fflush(stderr);
}

std::string Percent(uint64_t Done, uint64_t Total) {
  return std::to_string(Total == 0 ? 100 : Done * 100 / Total) + "%";
}

}  // namespace bootlogo
