#include "commands/actions.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

Status renameAction(cli::Context& cmd) {
  if (cmd.args().size() != 2) {
    return fail("использование: otk rename <старое имя> <новое имя>");
  }
  const std::string from = accountName(cmd.args()[0]);
  const std::string to = accountName(cmd.args()[1]);
  // As with add: a key link with its secret as the new name would put the secret into every
  // listing.
  if (keyLinkHasSecret(to)) {
    return fail("вместо нового имени указана ссылка otpauth; использование: otk rename "
                "<старое имя> <новое имя>");
  }
  OTK_TRY(withVault(cmd, true, false, [&](Vault& v) -> Status {
    OTK_TRY(v.Payload.Rename(from, to));
    return v.Save();
  }));
  return cmd.io().out.write("Аккаунт " + quoteName(from) + " переименован в " + quoteName(to) +
                            ".\n");
}

}  // namespace otk::commands
