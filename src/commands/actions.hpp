// The actions of otk's commands: each gets the parsed command line of its command and
// returns an error for main to print, or none.
#pragma once

#include "base/error.hpp"
#include "cli/context.hpp"

namespace otk::commands {

/// `otk` with no argument shows the root help; with one, prints its code (account or secret).
[[nodiscard]] Status rootAction(cli::Context& ctx);
[[nodiscard]] Status codeAction(cli::Context& ctx);
[[nodiscard]] Status listAction(cli::Context& ctx);
[[nodiscard]] Status addAction(cli::Context& ctx);
[[nodiscard]] Status removeAction(cli::Context& ctx);
[[nodiscard]] Status editAction(cli::Context& ctx);
[[nodiscard]] Status renameAction(cli::Context& ctx);
[[nodiscard]] Status rekeyAction(cli::Context& ctx);
[[nodiscard]] Status initAction(cli::Context& ctx);
[[nodiscard]] Status docsAction(cli::Context& ctx);

}  // namespace otk::commands
