/*
 * Wraps a CLI11 parser for one subcommand. Registration ties each option object to the first name
 * in its list; parse then runs CLI11 and walks its parse order to rebuild the options as a name
 * and value sequence, while positionals go straight into their own vector. Register everything
 * before calling parse, and read the results only when parse returns no exit status.
 */
#include "bootlogo/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>

namespace bootlogo {

CommandLine::CommandLine(std::string Name, const char *Text)
    : Command(std::move(Name)), Help(Text), App(std::make_unique<CLI::App>("bootlogo " + Command)) {
  // The command's own help text, with its example, stands in for CLI11's generated one.
  App->set_help_flag();
  App->add_flag("-h,--help", HelpAsked);
}

CommandLine::~CommandLine() = default;

void CommandLine::value(const std::string &List) {
  CLI::Option *O = App->add_option(List)->type_name("VALUE")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The key is the text before the first comma: "-o,--output" yields "-o". Without a comma, find
  // returns npos and substr keeps the whole name.
  Names.emplace_back(O, List.substr(0, List.find(',')));
}

void CommandLine::flag(const std::string &List) {
  CLI::Option *O = App->add_flag(List)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  Names.emplace_back(O, List.substr(0, List.find(',')));
}

void CommandLine::positionals(const std::string &Name) { App->add_option(Name, Positional); }

std::optional<int> CommandLine::parse(const std::vector<std::string> &Args) {
  std::vector<std::string> Reversed(Args.rbegin(), Args.rend());  // CLI11 takes them last first
  try {
    App->parse(Reversed);
  } catch (const CLI::ParseError &E) {
    // Checked before reporting the error, so a help flag already recorded takes precedence over a
    // mistake elsewhere on the line.
    if (HelpAsked) {
      std::fputs(Help, stdout);
      return 0;
    }
    std::string Text = E.what();
    std::replace(Text.begin(), Text.end(), '\n', ' ');
    UsageError(Command, Text + " (try --help)");
    return 2;
  }
  if (HelpAsked) {
    std::fputs(Help, stdout);
    return 0;
  }
  // Each occurrence in command-line order, with the value it took.
  std::map<const CLI::Option *, size_t> Seen;
  for (const CLI::Option *O : App->parse_order()) {
    auto Named = std::find_if(Names.begin(), Names.end(), [O](const auto &N) { return N.first == O; });
    if (Named == Names.end()) continue;  // --help, positionals
    // Counts earlier occurrences of this option to pick its value: for "-o a -o b" the option
    // appears twice in parse order, taking index 0 (a) and then index 1 (b).
    const size_t Index = Seen[O]++;
    const std::vector<std::string> &Results = O->results();
    Ordered.push_back({Named->second, O->get_expected_min() == 0 || Index >= Results.size() ? "" : Results[Index]});
  }
  return std::nullopt;
}

void UsageError(const std::string &Command, const std::string &Text) {
  std::fprintf(stderr, "bootlogo %s: %s\n", Command.c_str(), Text.c_str());
}

}  // namespace bootlogo
