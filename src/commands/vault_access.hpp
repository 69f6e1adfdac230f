// How every command reaches the vault: the path from --config, OTK_CONFIG or the default
// (with "~" expanded) and its location worked out once, the provider options from the
// command line and the start-up state, and the vault opened (or created) under its lock
// while the command's work runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/context.hpp"
#include "core_aliases.hpp"

namespace otk::commands {

/// The vault path: --config (or OTK_CONFIG) expanded, or the default path when empty.
[[nodiscard]] Result<std::string> configPath(const cli::Context& cmd);
/// The same for a --config value `value` that the caller resolved itself.
[[nodiscard]] Result<std::string> configPath(const std::string& value);

/// The vault's location for this command: `configPath`, located once. The lock, the open
/// and any save of the command all use it.
[[nodiscard]] Result<VaultLocation> vaultLocation(const cli::Context& cmd);
/// The same for a --config value `value` that the caller resolved itself.
[[nodiscard]] Result<VaultLocation> vaultLocation(const std::string& value);

/// `p` with a leading "~", "~/" or "~\" replaced by HOME; other paths unchanged.
[[nodiscard]] Result<std::string> expandHome(const std::string& p);

/// Fresh provider options: the process's streams, the terminal flag, --passphrase-stdin.
[[nodiscard]] ProviderOptions providerOptions(const cli::Context& cmd);

/// The vault at `location` opened with the command's --key-provider and provider options;
/// `loadOrInitVault` creates it first when the file does not exist.
[[nodiscard]] Result<Vault> loadVault(const cli::Context& cmd, const VaultLocation& location);
[[nodiscard]] Result<Vault> loadOrInitVault(const cli::Context& cmd,
                                            const VaultLocation& location);

/// Warns on `err` that the secrets are stored unencrypted when `provider` is the plaintext
/// one; writes nothing for the others.
[[nodiscard]] Status warnIfUnencrypted(Output& err, std::string_view provider);

/// Runs `work` on the opened (with `create`: opened or created) vault under its lock,
/// shared or `exclusive`. Errors pass through unchanged; nothing is saved here.
[[nodiscard]] Status withVault(const cli::Context& cmd, bool exclusive, bool create,
                               const std::function<Status(Vault&)>& work);

/// The account `name` (or nothing) of the vault, opened under its shared lock as `withVault`
/// opens it; no other account is kept.
[[nodiscard]] Result<std::optional<Account>> findAccount(const cli::Context& cmd,
                                                         std::string_view name);

}  // namespace otk::commands
