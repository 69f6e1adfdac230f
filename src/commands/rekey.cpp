/*
 * Switches the vault's key provider to the one named by --to, under the exclusive lock, then
 * reports the new provider and warns if it stores secrets unencrypted.
 */
#include "base/quote.hpp"
#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

Status rekeyAction(cli::Context& cmd) {
  if (!cmd.args().empty()) {
    return fail("rekey не принимает позиционных аргументов");
  }
  const std::string target = cmd.string(flag::kTo);
  if (target.empty()) {
    return fail("укажите целевой провайдер: --to " +
                commands::providerNames(ProviderList::providers, "|", "|"));
  }
  std::string provider;
  OTK_TRY(withVault(cmd, true, false, [&](Vault& v) -> Status {
    OTK_TRY(commands::rekeyVault(v, target, providerOptions(cmd)));
    // Read back from the header after the rekey, so the message and the warning follow the
    // provider as stored, not the --to text.
    provider = v.Header.Provider;
    return {};
  }));
  cli::Io& io = cmd.io();
  OTK_TRY(io.out.write("Провайдер изменён на " + quote(provider) + ".\n"));
  return warnIfUnencrypted(io.err, provider);
}

}  // namespace otk::commands
