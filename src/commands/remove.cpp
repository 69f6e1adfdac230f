/*
 * Deletes the single named account under the exclusive lock and saves; an error from Remove or
 * Save returns before the confirmation is written.
 */
#include "commands/actions.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

Status removeAction(cli::Context& cmd) {
  if (cmd.args().size() != 1) {
    return fail("использование: otk remove <имя>");
  }
  const std::string name = accountName(cmd.args()[0]);
  OTK_TRY(withVault(cmd, true, false, [&](Vault& v) -> Status {
    OTK_TRY(v.Payload.Remove(name));
    return v.Save();
  }));
  return cmd.io().out.write("Аккаунт " + quoteName(name) + " удалён.\n");
}

}  // namespace otk::commands
