/*
 * Builds otk's command tree as plain data. Small helpers fill cli::Flag and cli::Command records,
 * and each command function sets one command's name, aliases, usage, action and the flags its
 * action reads. newApp places the global flags and the nine commands under the root "otk", whose
 * own action handles a bare account or secret. Every action that opens the vault lists the config,
 * key-provider and passphrase-stdin flags among its reads through vaultReads; docs lists only its
 * own two. Vectors are filled by moving each element in, because the tree is rebuilt on every run.
 */
#include "commands/app.hpp"

#include "commands/actions.hpp"
#include "commands/flag_names.hpp"
#include "core_aliases.hpp"

namespace otk::commands {

namespace {

// Callers that pass no default leave default_value empty, as --desc, --secret and --output do;
// --key-provider gets "auto" and --format gets "text".
cli::Flag stringFlag(std::string_view name, std::vector<std::string> aliases, std::string usage,
                     std::string default_value = {}) {
  cli::Flag f;
  f.name = std::string(name);
  f.aliases = std::move(aliases);
  f.usage = std::move(usage);
  f.kind = cli::FlagKind::String;
  f.default_value = std::move(default_value);
  return f;
}

cli::Flag boolFlag(std::string_view name, std::vector<std::string> aliases, std::string usage) {
  cli::Flag f;
  f.name = std::string(name);
  f.aliases = std::move(aliases);
  f.usage = std::move(usage);
  f.kind = cli::FlagKind::Bool;
  return f;
}

// A command node with its action and the flags the action reads (`reads`).
cli::Command command(std::string name, std::vector<std::string> aliases, std::string usage,
                     std::string args_usage, cli::Action action, std::vector<std::string> reads) {
  cli::Command c;
  c.name = std::move(name);
  c.aliases = std::move(aliases);
  c.usage = std::move(usage);
  c.args_usage = std::move(args_usage);
  c.action = std::move(action);
  c.reads = std::move(reads);
  return c;
}

// The flags `names`, as an action declares what it reads.
std::vector<std::string> reads(std::initializer_list<std::string_view> names) {
  // Each view is copied into an owned std::string, the type that a command's reads list holds.
  return {names.begin(), names.end()};
}

// The flags `names` and those that vault_access reads for every action that opens the vault:
// the path, the key provider and where the passphrase comes from.
std::vector<std::string> vaultReads(std::initializer_list<std::string_view> names) {
  // The three vault flags come first, then the action's own. For example, vaultReads({kRaw}) gives
  // config, key-provider, passphrase-stdin, raw. The empty list that remove, rename and init pass
  // leaves just the three.
  std::vector<std::string> all = reads({flag::kConfig, flag::kKeyProvider, flag::kPassphraseStdin});
  all.insert(all.end(), names.begin(), names.end());
  return all;
}

// A vector of `items`, moved in. A braced list would copy each one, strings and all, and
// the tree is built on every run.
template <class T, class... Items>
std::vector<T> movedInto(Items&&... items) {
  std::vector<T> v;
  // sizeof...(items) is the exact count, so the pushes below never reallocate; newApp's nine
  // commands fill a vector reserved for nine.
  v.reserve(sizeof...(items));
  (v.push_back(std::forward<Items>(items)), ...);
  return v;
}

}  // namespace

std::vector<cli::Flag> globalFlags() {
  cli::Flag config = stringFlag(flag::kConfig, {"c"}, "путь к файлу хранилища",
                                defaultVaultPathString());
  // --config can also come from OTK_CONFIG; its default, the default vault path, is computed anew
  // on each call.
  config.env_vars = {"OTK_CONFIG"};
  return movedInto<cli::Flag>(
      std::move(config),
      stringFlag(flag::kKeyProvider, {"k"},
                 "провайдер ключа: " + commands::providerNames(ProviderList::requests, ", ", ", "),
                 "auto"),
      boolFlag(flag::kRaw, {"r"}, "интерпретировать аргумент как Base32-секрет, не обращаясь к хранилищу"),
      boolFlag(flag::kSecretStdin, {}, "читать секрет из stdin (для скриптов)"),
      boolFlag(flag::kPassphraseStdin, {}, "читать пароль vault из stdin (для скриптов)"));
}

cli::Command codeCommand() {
  return command("code", {"c", "g"}, "сгенерировать код для аккаунта или секрета",
                 "<аккаунт|секрет>", codeAction, vaultReads({flag::kRaw}));
}

cli::Command listCommand() {
  cli::Command c = command("list", {"ls", "l"}, "показать список аккаунтов", "", listAction,
                           vaultReads({flag::kExt}));
  // --ext is declared on list alone, while the vault flags it reads are global.
  c.flags = movedInto<cli::Flag>(boolFlag(flag::kExt, {"e"}, "показать описания аккаунтов"));
  return c;
}

cli::Command addCommand() {
  // Of the flags add reads, --secret-stdin is global; only --desc and --force are declared on the
  // command itself.
  cli::Command c = command("add", {"a"}, "добавить аккаунт", "<имя> [секрет]", addAction,
                           vaultReads({flag::kSecretStdin, flag::kDesc, flag::kForce}));
  c.flags = movedInto<cli::Flag>(
      stringFlag(flag::kDesc, {"d"}, "описание аккаунта"),
      boolFlag(flag::kForce, {"f"}, "перезаписать существующий аккаунт"));
  return c;
}

cli::Command removeCommand() {
  return command("remove", {"rm", "del"}, "удалить аккаунт", "<имя>", removeAction,
                 vaultReads({}));
}

cli::Command editCommand() {
  cli::Command c =
      command("edit", {"e"}, "изменить описание или секрет аккаунта", "<имя>", editAction,
              vaultReads({flag::kDesc, flag::kSecret, flag::kSecretStdin}));
  // Both flags are strings, so an empty --desc is a value of its own. --secret-stdin again comes
  // from the global flags.
  c.flags = movedInto<cli::Flag>(
      stringFlag(flag::kDesc, {"d"}, "новое описание (пустая строка очищает)"),
      stringFlag(flag::kSecret, {"s"}, "новый Base32-секрет (попадает в историю оболочки)"));
  return c;
}

cli::Command renameCommand() {
  return command("rename", {"mv"}, "переименовать аккаунт", "<старое имя> <новое имя>",
                 renameAction, vaultReads({}));
}

cli::Command rekeyCommand() {
  cli::Command c = command("rekey", {"rk"}, "сменить провайдер ключа и перешифровать хранилище",
                           "", rekeyAction, vaultReads({flag::kTo}));
  // The --to list comes from ProviderList::providers and ends with " или ", whereas --key-provider
  // lists ProviderList::requests joined only by commas.
  cli::Flag to = stringFlag(flag::kTo, {},
                            "целевой провайдер: " +
                                commands::providerNames(ProviderList::providers, ", ", " или "));
  // Marked required: rekey has no default target provider.
  to.required = true;
  c.flags = movedInto<cli::Flag>(std::move(to));
  return c;
}

cli::Command initCommand() {
  return command("init", {"i"}, "создать пустое хранилище", "", initAction, vaultReads({}));
}

cli::Command docsCommand() {
  // docs reads only --format and --output, none of the vault flags.
  cli::Command c =
      command("docs", {"doc", "manual"}, "вывести подробную документацию", "", docsAction,
              reads({flag::kFormat, flag::kOutput}));
  c.flags = movedInto<cli::Flag>(
      stringFlag(flag::kFormat, {"f"}, "формат: text, markdown (md), man", "text"),
      stringFlag(flag::kOutput, {"o"}, "файл для записи (по умолчанию stdout, '-' означает stdout)"));
  return c;
}

cli::Command newApp() {
  cli::Command root;
  root.name = "otk";
  root.usage = "TOTP-аутентификатор с сохранением секретов по именам аккаунтов";
  root.usage_text =
      "otk [глобальные флаги] <аккаунт|секрет>\n"
      "   otk [глобальные флаги] <команда> [аргументы...]";
  root.args_usage = "<аккаунт|секрет>";
  root.version = kVersion;
  root.description =
      "Генерирует шестизначные TOTP-коды (RFC 6238, SHA-1, 30 секунд) и хранит секреты в "
      "зашифрованном локальном хранилище.";
  root.flags = globalFlags();
  root.commands = movedInto<cli::Command>(codeCommand(), listCommand(), addCommand(),
                                         removeCommand(), editCommand(), renameCommand(),
                                         rekeyCommand(), initCommand(), docsCommand());
  root.action = rootAction;
  // The root's action takes a bare account or secret, so it reads --raw plus the three vault
  // flags, the same set as code.
  root.reads = vaultReads({flag::kRaw});
  return root;
}

}  // namespace otk::commands
