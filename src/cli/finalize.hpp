// What the command-line platform adds to every program's tree before it is parsed, shown in
// help or documented: a boolean flag `--help`/`-h` ("show help") on the root and on every
// command, a boolean flag `--version`/`-v` ("print the version") on the root when it has a
// version, and a command `help`/`h` ("Shows a list of commands or help for one command",
// args usage "[command]") at the end of the root's commands and of every command's
// subcommands (so each command of a flat tree gets it as its only subcommand).
//
// The help commands get neither a help flag nor subcommands of their own. The parser, the
// help screens and the documentation generators all read the finalized tree, so a program
// calls finalize once, right after building its tree. Finalizing also checks the tree: a
// command whose `reads` names a flag that is neither its own nor a global one is a bug in
// the program, which stops there with an "internal error" line, before any command runs.
#pragma once

#include <string_view>

#include "cli/command.hpp"

namespace otk::cli {

inline constexpr std::string_view kHelpFlagName = "help";
inline constexpr std::string_view kVersionFlagName = "version";
inline constexpr std::string_view kHelpCommandName = "help";

/// Adds the help and version flags and the help commands to `root` and everything under it,
/// then checks every command's `reads` (aborting on a bad one). Idempotent: a flag or help
/// command that is already there (found by name; a help command by its `help_command` mark)
/// is not added again, so calling it twice changes nothing.
void finalize(Command& root);

}  // namespace otk::cli
