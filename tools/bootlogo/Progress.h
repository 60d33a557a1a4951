// Progress for work that runs longer than a second: one line on stderr, rewritten in place, only when stderr is
// a terminal, so that a person waiting sees it and a script, a pipe or a log file never does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bootlogo {

class Progress {
 public:
  // Label: "bootlogo boot: boot", ...; Total: the count step() runs up to.
  Progress(std::string Label, size_t Total);
  ~Progress();  // clears the line it drew
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // Done of Total finished; Detail, when given, follows the count.
  void step(size_t Done, const std::string &Detail = "");
  // Text in place of the count, for work measured otherwise: "Label Text".
  void show(const std::string &Text);
  // Takes the line away before other output to the terminal; the next step() draws it again.
  void clear();

 private:
  std::string Label;
  size_t Total;
  bool Terminal;
  bool Shown = false;
  std::chrono::steady_clock::time_point Start;
};

// "37%": Done of Total, rounded down, so that 100% means finished; an empty total is finished.
std::string Percent(uint64_t Done, uint64_t Total);

}  // namespace bootlogo
