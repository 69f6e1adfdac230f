/*
 * Resolves where the vault lives and opens it for the commands. A --config value becomes a path
 * (home expanded, or the default when empty), and the path becomes a location. Each open then runs
 * inside withVaultLock on that same location, with provider options built from the command's
 * streams and flags, so the lock and the open cannot disagree about the file.
 */
#include "commands/vault_access.hpp"

#include <cerrno>
#include <cstdlib>

#include "base/path.hpp"
#include "base/quote.hpp"
#include "commands/flag_names.hpp"

namespace otk::commands {

Result<std::string> configPath(const cli::Context& cmd) {
  return configPath(cmd.string(flag::kConfig));
}

Result<std::string> configPath(const std::string& value) {
  // A NUL byte would cut the path short at the system call, so such a value is refused as EINVAL
  // before any other use.
  if (path::has_nul(value)) {
    return fail(Error::from_errno(EINVAL, "vault path " + quote(value)));
  }
  if (!value.empty()) {
    return expandHome(value);
  }
  return defaultVaultPath();
}

Result<VaultLocation> vaultLocation(const cli::Context& cmd) {
  return vaultLocation(cmd.string(flag::kConfig));
}

Result<VaultLocation> vaultLocation(const std::string& value) {
  OTK_TRY_ASSIGN(const std::string p, configPath(value));
  return locateVault(p);
}

Result<std::string> expandHome(const std::string& p) {
  // Only "~" alone, or "~" followed by a slash or backslash, expands; "~user/x" or "a/~" comes
  // back exactly as written.
  const bool expands = p == "~" || p.rfind("~/", 0) == 0 || p.rfind("~\\", 0) == 0;
  if (!expands) {
    return p;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return fail(wrap(Error("$HOME is not defined"),
                     "не удалось раскрыть домашний каталог в пути " + quote(p) + ": %w"));
  }
  if (p == "~") {
    return std::string(home);
  }
  // substr(2) drops the "~" and its separator: "~/a/b" with HOME "/h" gives path::join("/h",
  // "a/b").
  return path::join(home, p.substr(2));
}

ProviderOptions providerOptions(const cli::Context& cmd) {
  ProviderOptions opts;
  cli::Io& io = cmd.io();
  opts.Stdin = &io.in;
  opts.Stderr = &io.err;
  opts.StdinIsTTY = io.stdin_is_tty;
  opts.PassphraseStdin = cmd.boolean(flag::kPassphraseStdin);
  return opts;
}

Result<Vault> loadVault(const cli::Context& cmd, const VaultLocation& location) {
  return commands::openVault(location, cmd.string(flag::kKeyProvider), providerOptions(cmd));
}

Result<Vault> loadOrInitVault(const cli::Context& cmd, const VaultLocation& location) {
  return commands::openOrCreateVault(location, cmd.string(flag::kKeyProvider),
                                     providerOptions(cmd));
}

Status warnIfUnencrypted(Output& err, std::string_view provider) {
  if (provider != kProviderPlaintext) {
    return {};
  }
  return err.write("Предупреждение: секреты хранятся без шифрования.\n");
}

Status withVault(const cli::Context& cmd, bool exclusive, bool create,
                 const std::function<Status(Vault&)>& work) {
  OTK_TRY_ASSIGN(const VaultLocation location, vaultLocation(cmd));
  // The vault is opened inside the lock, so the content work sees is the content the lock guards;
  // create chooses open-or-create over plain open.
  return withVaultLock(location, exclusive, [&]() -> Status {
    OTK_TRY_ASSIGN(Vault vault,
                   create ? loadOrInitVault(cmd, location) : loadVault(cmd, location));
    return work(vault);
  });
}

Result<std::optional<Account>> findAccount(const cli::Context& cmd, std::string_view name) {
  OTK_TRY_ASSIGN(const VaultLocation location, vaultLocation(cmd));
  std::optional<Account> found;
  OTK_TRY(withVaultLock(location, false, [&]() -> Status {
    // Only the single looked-up account leaves the lambda; the lock is released before findAccount
    // returns it.
    OTK_TRY_ASSIGN(found, commands::lookupAccount(location, cmd.string(flag::kKeyProvider),
                                                  providerOptions(cmd), name));
    return {};
  }));
  return found;
}

}  // namespace otk::commands
