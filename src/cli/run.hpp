// Running a program's command line: reads the arguments for the root and then for the
// command they select, honours help and version requests, fills flags from their
// environment variables, checks required flags and calls at most one action.
//
// run() never prints an action's error and never exits. It writes only what the command
// line itself owes the user: help screens and the version line on standard output; after a
// usage error "Incorrect Usage: <error>" and an empty line on standard error and a help
// screen on standard output; for the help command asked about an unknown topic,
// "No help topic for '<topic>'" on standard error. The caller prints the returned error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "cli/context.hpp"

namespace otk::cli {

struct Outcome {
  /// 0 on success (an action, a help screen, the version line), 1 with `error`, 3 when the
  /// help command was asked about a topic that names no command (already reported).
  int status = 0;
  /// The usage error or the action's error, for the caller to print.
  std::optional<Error> error;
};

/// Looks an environment variable up; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

/// The process environment (getenv).
[[nodiscard]] Environment process_environment();

/// Runs the finalized tree `root` (see cli::finalize) over `argv`, whose first element is
/// the program's name as the system passed it.
[[nodiscard]] Outcome run(const Command& root, const std::vector<std::string>& argv, Io& io,
                          const Environment& env = process_environment());

}  // namespace otk::cli
