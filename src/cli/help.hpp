// The screens the command line prints about itself: the root help screen, a command's help
// screen (also in its shorter form after a usage error) and the version line.
//
// A screen is a run of sections, each a heading line ("NAME:") and content lines indented by
// three spaces, with one empty line between sections and a line break after the last line.
// Flag and command lines are aligned in columns computed from the tree, in code points.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "cli/context.hpp"

namespace otk::cli {

/// The root help screen: NAME, USAGE, VERSION, DESCRIPTION, COMMANDS, GLOBAL OPTIONS.
[[nodiscard]] std::string root_help(const Command& root);

enum class UsageForm {
  Help,        ///< "otk add [options] <имя> [секрет]"
  UsageError,  ///< "otk add <имя> [секрет]", shown after a usage error
};

/// The help screen of `command`, called `full_name` ("otk add"), under `root`: NAME, USAGE,
/// OPTIONS (its own flags), GLOBAL OPTIONS (the root's global flags).
[[nodiscard]] std::string command_help(const Command& root, const Command& command,
                                       std::string_view full_name, UsageForm form);

/// "otk version 0.1.0" and a line break.
[[nodiscard]] std::string version_line(const Command& root);

/// The help screen of the command of `ctx` (the root screen at the root) in `form`.
[[nodiscard]] std::string help_for(const Context& ctx, UsageForm form);

/// Writes the help screen of the command of `ctx` to its standard output.
[[nodiscard]] Status show_help(const Context& ctx);

}  // namespace otk::cli
