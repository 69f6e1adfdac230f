#include "base/utf8.hpp"
#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

Status addAction(cli::Context& cmd) {
  const auto& args = cmd.args();
  if (args.empty() || args.size() > 2) {
    return fail("использование: otk add <имя> [секрет]");
  }
  const std::string name = accountName(args[0]);
  // "otk add LINK" would make the link, secret and all, the account's name, shown by every
  // listing from then on. Any other name that begins with "otpauth:" is a name like any.
  if (keyLinkHasSecret(name)) {
    return fail(std::string(kNameIsKeyLink));
  }
  OTK_TRY(validateAccountName(name));
  SecretBytes secret(args.size() == 2 ? std::string_view(args[1]) : std::string_view());
  const bool secret_stdin = cmd.boolean(flag::kSecretStdin);
  if (!secret.empty() && secret_stdin) {
    return fail("нельзя одновременно указать секрет аргументом и --secret-stdin");
  }
  cli::Io& io = cmd.io();
  if (secret.empty()) {
    // Read before the vault is opened: on a shared input the secret line comes first,
    // the passphrase line second.
    OTK_TRY_ASSIGN(secret, readSecretValue(providerOptions(cmd), "Секрет (Base32): ",
                                           io.stdin_is_tty, secret_stdin));
  }
  if (utf8::trim_space(secret.view()).empty()) {
    return fail(std::string(kEmptySecret));
  }
  // A key link stands for its secret; what goes on is the link's secret, never the link.
  OTK_TRY_ASSIGN(const SecretText given, givenSecret(secret.view(), true));
  std::optional<std::string> desc;
  if (cmd.is_set(flag::kDesc)) {
    desc = cmd.string(flag::kDesc);
  }
  bool replaced = false;
  OTK_TRY(withVault(cmd, true, true, [&](Vault& v) -> Status {
    if (v.WasCreated()) {
      OTK_TRY(warnIfUnencrypted(io.err, v.Header.Provider));
    }
    // A new account from a link is described by the link's label; an account replaced
    // with --force keeps its description unless --desc gives one.
    if (!desc && given.Label && !v.Payload.Get(name)) {
      desc = given.Label;
    }
    OTK_TRY_ASSIGN(replaced, v.Payload.Add(name, given.Secret.view(), desc, cmd.boolean(flag::kForce)));
    return v.Save();
  }));
  return io.out.write("Аккаунт " + quoteName(name) + (replaced ? " обновлён.\n" : " добавлен.\n"));
}

}  // namespace otk::commands
