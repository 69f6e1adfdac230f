/*
 * Changes the description, the secret or both of one named account. Everything is checked before
 * the vault is opened: --secret and --secret-stdin exclude each other, a stdin secret is read
 * first, a key link is reduced to its secret, and at least one change must be given. Update gets
 * nullopt for whatever stays unchanged, and the vault is saved after it.
 */
#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

Status editAction(cli::Context& cmd) {
  if (cmd.args().size() != 1) {
    return fail("использование: otk edit <имя> [--desc ...] [--secret ...]");
  }
  const std::string name = accountName(cmd.args()[0]);
  // An explicitly empty --desc gives an engaged empty string, which is distinct from no --desc at
  // all.
  std::optional<std::string> desc;
  if (cmd.is_set(flag::kDesc)) {
    desc = cmd.string(flag::kDesc);
  }
  const bool secret_stdin = cmd.boolean(flag::kSecretStdin);
  if (cmd.is_set(flag::kSecret) && secret_stdin) {
    return fail("нельзя одновременно использовать --secret и --secret-stdin");
  }
  std::optional<SecretBytes> secret;
  if (cmd.is_set(flag::kSecret)) {
    secret = SecretBytes(cmd.string(flag::kSecret));
  }
  cli::Io& io = cmd.io();
  if (secret_stdin) {
    OTK_TRY_ASSIGN(secret, readSecretValue(providerOptions(cmd), "Новый секрет (Base32): ",
                                           io.stdin_is_tty, true));
  }
  if (secret) {
    // A key link stands for its secret; any other text goes to Update as it is.
    OTK_TRY_ASSIGN(SecretText given, givenSecret(secret->view(), false));
    secret = std::move(given.Secret);
  }
  if (!desc && !secret) {
    return fail("укажите хотя бы один параметр: --desc, --secret или --secret-stdin");
  }
  OTK_TRY(withVault(cmd, true, false, [&](Vault& v) -> Status {
    OTK_TRY(v.Payload.Update(name, secret ? std::optional(secret->view()) : std::nullopt, desc));
    return v.Save();
  }));
  return io.out.write("Аккаунт " + quoteName(name) + " обновлён.\n");
}

}  // namespace otk::commands
