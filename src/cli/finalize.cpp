#include "cli/finalize.hpp"

#include <algorithm>

namespace otk::cli {

namespace {

void add_flag(std::vector<Flag>& flags, std::string_view name, std::string alias,
              std::string usage) {
  const bool present =
      std::any_of(flags.begin(), flags.end(), [&](const Flag& f) { return f.name == name; });
  if (present) {
    return;
  }
  Flag f;
  f.name = std::string(name);
  f.aliases = {std::move(alias)};
  f.usage = std::move(usage);
  f.kind = FlagKind::Bool;
  flags.push_back(std::move(f));
}

Command help_command() {
  Command c;
  c.name = std::string(kHelpCommandName);
  c.aliases = {"h"};
  c.usage = "Shows a list of commands or help for one command";
  c.args_usage = "[command]";
  c.help_command = true;
  return c;
}

void finalize_commands(std::vector<Command>& commands) {
  bool has_help = false;
  for (Command& c : commands) {
    if (c.help_command) {
      has_help = true;
      continue;
    }
    add_flag(c.flags, kHelpFlagName, "h", "show help");
    finalize_commands(c.commands);
  }
  if (!has_help) {
    commands.push_back(help_command());
  }
}

}  // namespace

void finalize(Command& root) {
  add_flag(root.flags, kHelpFlagName, "h", "show help");
  if (!root.version.empty()) {
    add_flag(root.flags, kVersionFlagName, "v", "print the version");
  }
  finalize_commands(root.commands);
}

}  // namespace otk::cli
