// A subcommand's command line, parsed by CLI11: option names, values and positionals recognised there, then
// handed to the command in the order they were given, so that a later option overrides an earlier one and
// repeated options add up, as a person typing them expects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace bootlogo {

class CommandLine {
 public:
  // Command: "boot", "pack", ...; Help: the text --help prints (usage, options, an example).
  CommandLine(std::string Command, const char *Help);
  ~CommandLine();

  // Names as CLI11 takes them ("-o,--output"); the first is the one handed back.
  void value(const std::string &Names);
  void flag(const std::string &Names);
  void positionals(const std::string &Name);

  // Parses Args (without the program and command names). Empty when the command should go on; otherwise the exit
  // status: 0 after printing the help, 2 after one line on stderr for a usage error.
  std::optional<int> parse(const std::vector<std::string> &Args);

  struct Given {
    std::string Name;   // as registered first, e.g. "--image" or "-o"
    std::string Value;  // empty for a flag
  };
  const std::vector<Given> &options() const { return Ordered; }
  const std::vector<std::string> &positional() const { return Positional; }

 private:
  std::string Command;
  const char *Help;
  std::unique_ptr<CLI::App> App;
  std::vector<std::pair<CLI::Option *, std::string>> Names;
  std::vector<Given> Ordered;
  std::vector<std::string> Positional;
  bool HelpAsked = false;
};

// One line on stderr: "bootlogo COMMAND: TEXT".
void UsageError(const std::string &Command, const std::string &Text);

}  // namespace bootlogo
