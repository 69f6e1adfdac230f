// otk's documentation: the built-in manual with its placeholders filled in, and the three
// documents made from the command tree with the manual as their description: Markdown, a
// man page of section 1 and plain text. The `docs` command writes one of them.
#pragma once

#include <string>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace otk::commands {

/// The manual with "{{VERSION}}" replaced by the program's version and "{{CONFIG_PATH}}" by
/// the default vault path of the user running the command.
[[nodiscard]] std::string manualMarkdown();

/// The documents for the finalized tree `root` (its own description is not shown).
[[nodiscard]] Result<std::string> generateDocsMarkdown(const cli::Command& root);
[[nodiscard]] Result<std::string> generateDocsMan(const cli::Command& root);
[[nodiscard]] Result<std::string> generateDocsText(const cli::Command& root);

}  // namespace otk::commands
