/*
 * Completes a program's command tree in place. The root gets the help flag, and the version flag
 * when it has a version. Every command below it gets the help flag, and every command list gets a
 * help command at its end. Then each command's declared reads are checked against the flags it can
 * reach, and the first bad one aborts.
 */
#include "cli/finalize.hpp"

#include <algorithm>
#include <string>

#include "cli/context.hpp"

namespace otk::cli {

namespace {

void add_flag(std::vector<Flag>& flags, std::string_view name, std::string alias,
              std::string usage) {
  // Presence is tested by the name only, so a second call adds nothing.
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
      // A help command gets no help flag and no subcommands, and finding one means none is
      // appended to this list.
      continue;
    }
    add_flag(c.flags, kHelpFlagName, "h", "show help");
    // The recursion runs even into an empty list, so a leaf command ends up with a help command as
    // its only subcommand.
    finalize_commands(c.commands);
  }
  if (!has_help) {
    commands.push_back(help_command());
  }
}

// Stops the program when a command declares that its action reads a flag it cannot read;
// `path` is the command's full name.
void check_reads(const Command& command, const Command& root, const std::string& path) {
  for (const std::string& name : command.reads) {
    if (find_flag(command, root, name).flag == nullptr) {
      internal_error(path + " declares reading no flag named " + name);
    }
  }
  for (const Command& sub : command.commands) {
    check_reads(sub, root, path + " " + sub.name);
  }
}

}  // namespace

void finalize(Command& root) {
  add_flag(root.flags, kHelpFlagName, "h", "show help");
  if (!root.version.empty()) {
    add_flag(root.flags, kVersionFlagName, "v", "print the version");
  }
  finalize_commands(root.commands);
  check_reads(root, root, root.name);
}

}  // namespace otk::cli
