#include <unistd.h>

#include <string>
#include <vector>

#include "base/columns.hpp"
#include "base/quote.hpp"
#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

namespace {

// A description on one line: line feeds and tabs become blanks; empty shows as "-". No
// other control character is written raw: on a terminal neither these nor the bidi
// controls, elsewhere the controls only.
std::string oneLine(std::string desc, bool terminal) {
  if (desc.empty()) {
    return "-";
  }
  for (char& c : desc) {
    if (c == '\n' || c == '\t') {
      c = ' ';
    }
  }
  return terminal ? visible(desc) : escape_controls(desc);
}

// A name as listed: on a terminal with its control and bidi characters escaped; into a
// pipe or a file byte for byte, so that a script can hand it back to otk.
std::string shownName(const std::string& name, bool terminal) {
  return terminal ? visible(name) : name;
}

}  // namespace

Status listAction(cli::Context& cmd) {
  if (!cmd.args().empty()) {
    return fail("list не принимает позиционных аргументов");
  }
  std::vector<AccountInfo> accounts;
  auto listed = withVault(cmd, false, false, [&](Vault& v) -> Status {
    accounts = v.Payload.List();
    return {};
  });
  cli::Io& io = cmd.io();
  if (!listed) {
    if (is(listed.error(), ErrVaultNotInitialized().code())) {
      return io.err.write("Хранилище не инициализировано. Выполните: otk init\n");
    }
    return listed;
  }
  if (accounts.empty()) {
    return io.err.write("Список аккаунтов пуст. Добавьте: otk add <имя>\n");
  }
  const bool terminal = io.out.fd() >= 0 && ::isatty(io.out.fd()) == 1;
  if (!cmd.boolean(flag::kExt)) {
    std::string out;
    for (const auto& a : accounts) {
      out += shownName(a.Name, terminal);
      out += '\n';
    }
    return io.out.write(out);
  }
  std::vector<std::vector<std::string>> rows{{"NAME", "DESCRIPTION"}};
  for (const auto& a : accounts) {
    rows.push_back({shownName(a.Name, terminal), oneLine(a.Description, terminal)});
  }
  return io.out.write(align_columns(rows, 2));
}

}  // namespace otk::commands
