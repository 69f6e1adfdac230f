// Reading one command's part of the command line: which words are flags, their values, the
// positional arguments, and where a subcommand takes over.
//
// Rules: each word is classified with surrounding white space removed (positional arguments
// keep their exact text); an empty word and a lone "-" are positional; "--" is dropped and
// makes every later word positional; "--name" and "-name" are the same flag, and a value may
// follow "="; a string flag without "=" takes the next word whatever it is; a boolean flag
// without "=" is true and takes nothing; "-" followed by anything but a letter ("-5") makes
// that word and every later one positional; flags may stand among positional arguments and
// the last of repeated flags wins; a positional word naming one of the command's
// subcommands stops the reading and leaves it and the rest for that subcommand.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "cli/context.hpp"

namespace otk::cli {

struct ReadResult {
  /// Positional arguments in order; when a subcommand stopped the reading, its name and
  /// everything after it follow, untouched.
  std::vector<std::string> positionals;
  /// The first usage error; reading stops there.
  std::optional<Error> error;
  /// A help command's `--help`, which it reads without defining the flag.
  bool help_flag = false;
};

/// Reads `args` for the command of `ctx`. Values of its own flags are recorded in `ctx`,
/// values of the root's global flags in `root` (which is `ctx` itself at the root).
[[nodiscard]] ReadResult read_args(Context& ctx, Context& root, std::span<const std::string> args);

/// The truth value of `text` (1 t T TRUE true True, 0 f F FALSE false False), or nullopt.
[[nodiscard]] std::optional<bool> parse_truth(std::string_view text);

/// The subcommand of `command` whose name or alias is `name`, or nullptr.
[[nodiscard]] const Command* find_subcommand(const Command& command, std::string_view name);

}  // namespace otk::cli
