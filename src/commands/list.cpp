#include <string>
#include <vector>

#include "base/columns.hpp"
#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "commands/vault_access.hpp"

namespace otk::commands {

namespace {

// A description on one line: line feeds and tabs become blanks; empty shows as "-".
std::string oneLine(std::string desc) {
  if (desc.empty()) {
    return "-";
  }
  for (char& c : desc) {
    if (c == '\n' || c == '\t') {
      c = ' ';
    }
  }
  return desc;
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
  if (!cmd.boolean(flag::kExt)) {
    std::string out;
    for (const auto& a : accounts) {
      out += a.Name;
      out += '\n';
    }
    return io.out.write(out);
  }
  std::vector<std::vector<std::string>> rows{{"NAME", "DESCRIPTION"}};
  for (const auto& a : accounts) {
    rows.push_back({a.Name, oneLine(a.Description)});
  }
  return io.out.write(align_columns(rows, 2));
}

}  // namespace otk::commands
