/*
 * Sets up the vault at the command's location, or reports on one already there. Under the vault's
 * exclusive lock it checks whether the file exists. If not, it creates the vault with the
 * requested provider and prints its path, provider and ID. Otherwise it opens the vault and prints
 * its path, provider and account count.
 */
#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

Status initAction(cli::Context& cmd) {
  if (!cmd.args().empty()) {
    return fail("init не принимает позиционных аргументов");
  }
  OTK_TRY_ASSIGN(const VaultLocation location, vaultLocation(cmd));
  cli::Io& io = cmd.io();
  const std::string requested = cmd.string(flag::kKeyProvider);
  // The lock is exclusive (true) and held across both the existence check and the create, so no
  // other locked command can come between them.
  return withVaultLock(location, true, [&]() -> Status {
    OTK_TRY_ASSIGN(const bool exists, commands::vaultExists(location));
    if (!exists) {
      OTK_TRY_ASSIGN(Vault v, commands::createVault(location, requested, providerOptions(cmd)));
      OTK_TRY(io.out.write("Хранилище создано.\nПуть: " + v.Path + "\nПровайдер: " +
                           v.Header.Provider + "\nVault ID: " + v.Header.VaultID + "\n"));
      return warnIfUnencrypted(io.err, v.Header.Provider);
    }
    OTK_TRY_ASSIGN(Vault v, commands::openVault(location, requested, providerOptions(cmd)));
    // The count falls back to 0 when the payload carries no account list at all.
    return io.out.write("Хранилище уже инициализировано.\nПуть: " + location.Path +
                        "\nПровайдер: " + v.Header.Provider + "\nАккаунтов: " +
                        std::to_string(v.Payload.Accounts ? v.Payload.Accounts->size() : 0) +
                        "\n");
  });
}

}  // namespace otk::commands
