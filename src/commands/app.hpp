// otk's command tree: the root command with its five global flags and nine commands, their
// aliases, usage texts, flags and actions. The tree is plain data; main finalizes it (adding
// the help and version flags and the help commands) and hands it to the parser.
#pragma once

#include <vector>

#include "cli/command.hpp"

namespace otk::commands {

inline constexpr const char* kVersion = OTK_VERSION;

/// The root command "otk" with everything below it, actions attached, not yet finalized.
[[nodiscard]] cli::Command newApp();

/// The global flags in order: --config, --key-provider, --raw, --secret-stdin,
/// --passphrase-stdin. The --config default (the default vault path) is computed here.
[[nodiscard]] std::vector<cli::Flag> globalFlags();

[[nodiscard]] cli::Command codeCommand();
[[nodiscard]] cli::Command listCommand();
[[nodiscard]] cli::Command addCommand();
[[nodiscard]] cli::Command removeCommand();
[[nodiscard]] cli::Command editCommand();
[[nodiscard]] cli::Command renameCommand();
[[nodiscard]] cli::Command rekeyCommand();
[[nodiscard]] cli::Command initCommand();
[[nodiscard]] cli::Command docsCommand();

}  // namespace otk::commands
