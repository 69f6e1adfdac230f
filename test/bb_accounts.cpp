// The account commands end to end on a plaintext vault: add, list, edit, rename, remove,
// and codes by name, with their notices, messages and exit statuses.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace otk::test {
namespace {

// Two secrets to tell which one an account holds: the account's code is compared with the --raw
// code of each.
const std::string kSecret = "JBFHX9CSUMMI2IFV";
const std::string kOther = "GEZDGNBVGY3TQOJQ";


// Prepends the global flag that chooses the plaintext key provider, needed by the run that may
// create the vault; later runs on an existing vault leave it out.
RunResult plain(const Sandbox& sb, std::vector<std::string> args, RunOptions opts = {}) {
  args.insert(args.begin(), {"--key-provider", "plaintext"});
  return sb.run(args, opts);
}

// The code printed for a secret given with --raw, used as the expected output of runs that resolve
// an account.
std::string raw_code(const Sandbox& sb, const std::string& secret) {
  return sb.run({"--raw", secret}).out;
}

TEST(Accounts, ListOnMissingAndEmptyVault) {
  Sandbox sb;
  // On a missing vault, list exits 0 and writes only a notice to standard error.
  RunResult r = sb.run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Хранилище не инициализировано. Выполните: otk init\n");
  // The lookup made the directory and the lock file, but no vault.
  EXPECT_TRUE(exists(sb.vault() + ".lock"));
  EXPECT_FALSE(exists(sb.vault()));

  ASSERT_EQ(sb.run({"init", "-k", "plaintext"}).status, 0);
  r = sb.run({"list", "--ext"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // An initialised vault with no accounts gives a different notice, still with status 0 and empty
  // standard output.
  EXPECT_EQ(r.err, "Список аккаунтов пуст. Добавьте: otk add <имя>\n");
}

TEST(Accounts, AddCreatesPlaintextVaultWithWarning) {
  Sandbox sb;
  RunResult r = plain(sb, {"add", "work", kSecret});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"work\" добавлен.\n");
  EXPECT_EQ(r.err, "Предупреждение: секреты хранятся без шифрования.\n");
  // The first add creates the vault readable by its owner only and its directory with mode 0700.
  EXPECT_EQ(mode_of(sb.vault()), 0600u);
  EXPECT_EQ(mode_of(sb.config_home() + "/otk"), 0700u);

  // The second add does not warn again.
  r = sb.run({"add", "mail", kOther, "--desc", "Почта"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.run({"work"}).out, raw_code(sb, kSecret));
  EXPECT_EQ(sb.run({"code", "mail"}).out, raw_code(sb, kOther));
}

TEST(Accounts, AddForceAndDescriptions) {
  Sandbox sb;
  // With --desc given twice, the last value, "y", is stored.
  ASSERT_EQ(plain(sb, {"add", "work", kSecret, "--desc", "x", "--desc", "y"}).status, 0);
  RunResult r = sb.run({"list", "--ext"});
  EXPECT_EQ(r.out, "NAME  DESCRIPTION\nwork  y\n");

  r = sb.run({"add", "work", kOther});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: аккаунт \"work\" уже существует (используйте --force для перезаписи)\n");
  // The refused add leaves the first secret in place.
  EXPECT_EQ(sb.run({"work"}).out, raw_code(sb, kSecret));

  r = sb.run({"add", "work", kOther, "--force"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Аккаунт \"work\" обновлён.\n");
  EXPECT_EQ(sb.run({"work"}).out, raw_code(sb, kOther));
  // No --desc keeps the description.
  EXPECT_EQ(sb.run({"list", "-e"}).out, "NAME  DESCRIPTION\nwork  y\n");
}

TEST(Accounts, ListOrderAndExtendedTable) {
  Sandbox sb;
  for (const auto& [name, desc] : std::vector<std::pair<std::string, std::string>>{
           {"zeta", ""}, {"bank", "a\nb\tc"}, {"Bank", "  "}, {"apple", "Почта"}, {"яблоко", ""}}) {
    std::vector<std::string> args{"add", name, kSecret};
    if (!desc.empty()) {
      args.insert(args.end(), {"--desc", desc});
    }
    ASSERT_EQ(plain(sb, args).status, 0);
  }
  // The order is not bytewise: "apple" comes before "Bank", "Bank" before "bank", and the Cyrillic
  // name last.
  EXPECT_EQ(sb.run({"list"}).out, "apple\nBank\nbank\nzeta\nяблоко\n");
  // The name column is padded to the widest name in characters plus two: "яблоко" has six letters,
  // so each name takes eight columns, as "NAME" plus four blanks shows. A newline or tab in a
  // description prints as a blank, a blank description prints as it is, and an empty one prints
  // "-".
  EXPECT_EQ(sb.run({"list", "--ext"}).out,
            "NAME    DESCRIPTION\n"
            "apple   Почта\n"
            "Bank      \n"
            "bank    a b c\n"
            "zeta    -\n"
            "яблоко  -\n");
  RunResult r = sb.run({"list", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка: list не принимает позиционных аргументов\n");
}

TEST(Accounts, ArgumentErrors) {
  Sandbox sb;
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"add"}, "", "Ошибка: использование: otk add <имя> [секрет]\n"},
      {{"add", "a", "b", "c"}, "", "Ошибка: использование: otk add <имя> [секрет]\n"},
      {{"add", "-x", kSecret}, "", "Ошибка: flag provided but not defined: -x\n"},
      {{"add", "--", "-x", kSecret}, "", "Ошибка: имя аккаунта не может начинаться с '-'\n"},
      {{"add", "a b", kSecret}, "", "Ошибка: имя аккаунта не может содержать пробелы\n"},
      {{"add", "work", kSecret, "--secret-stdin"}, "",
       "Ошибка: нельзя одновременно указать секрет аргументом и --secret-stdin\n"},
      {{"add", "work", "--secret-stdin"}, "\n", "Ошибка: секрет не может быть пустым\n"},
      {{"add", "work", ""}, "  \n", "Ошибка: секрет не может быть пустым\n"},
      {{"add", "work", "0000"}, "",
       "Ошибка: некорректный секрет: ошибка декодирования секретного ключа: illegal base32 data "
       "at input byte 0\n"},
      {{"remove"}, "", "Ошибка: использование: otk remove <имя>\n"},
      {{"remove", "work", "extra"}, "", "Ошибка: использование: otk remove <имя>\n"},
      {{"edit"}, "", "Ошибка: использование: otk edit <имя> [--desc ...] [--secret ...]\n"},
      {{"edit", "work"}, "",
       "Ошибка: укажите хотя бы один параметр: --desc, --secret или --secret-stdin\n"},
      {{"edit", "work", "--secret", kSecret, "--secret-stdin"}, "",
       "Ошибка: нельзя одновременно использовать --secret и --secret-stdin\n"},
      {{"rename", "a"}, "", "Ошибка: использование: otk rename <старое имя> <новое имя>\n"},
      {{"code"}, "", "Ошибка: использование: otk code <аккаунт|секрет>\n"},
      {{"code", "a", "b"}, "", "Ошибка: использование: otk code <аккаунт|секрет>\n"},
      {{"x", "y"}, "", "Ошибка: ожидается один аргумент: имя аккаунта или Base32-секрет\n"},
      {{" "}, "", "Ошибка: пустой аргумент\n"},
      {{"code", ""}, "", "Ошибка: пустой аргумент\n"},
  };
  for (const auto& c : cases) {
    // The trace label is the first one or two arguments.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // All cases share one sandbox that never gets a vault, each with its own standard input.
    RunResult r = sb.run(c.args, {.input = c.input});
    EXPECT_EQ(r.status, 1);
    // The success messages in these tests begin with this word, so none may appear on standard
    // output.
    EXPECT_EQ(r.out.find("Аккаунт"), std::string::npos);
    // Usage errors print the help screen first; compare the last line only then.
    const auto last = r.err.rfind("Ошибка: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(last), c.err);
  }
  // None of these created a vault.
  EXPECT_FALSE(exists(sb.vault()));
}

TEST(Accounts, EditRenameRemove) {
  Sandbox sb;
  ASSERT_EQ(plain(sb, {"add", "work", kSecret, "--desc", "old"}).status, 0);

  // An empty --desc clears the description, which list then shows as "-".
  RunResult r = sb.run({"edit", "work", "--desc", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"work\" обновлён.\n");
  EXPECT_EQ(sb.run({"list", "--ext"}).out, "NAME  DESCRIPTION\nwork  -\n");

  // A secret read from standard input may end with a newline.
  r = sb.run({"edit", "work", "--secret-stdin"}, {.input = kOther + "\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.run({"work"}).out, raw_code(sb, kOther));

  // The first three letters of "bad1" decode, so the failure is reported at byte 3, the "1".
  r = sb.run({"edit", "work", "-s", "bad1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: некорректный секрет: ошибка декодирования секретного ключа: illegal base32 "
            "data at input byte 3\n");
  r = sb.run({"edit", "nope", "-d", "x"});
  EXPECT_EQ(r.err, "Ошибка: аккаунт \"nope\" не найден\n");

  // Renaming to a name that differs only in case is allowed; renaming to the same name is refused.
  r = sb.run({"rename", "work", "Work"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"work\" переименован в \"Work\".\n");
  r = sb.run({"rename", "Work", "Work"});
  EXPECT_EQ(r.err, "Ошибка: новое имя совпадает со старым\n");
  // The new name is checked before the old one is looked up, so the error is about the blank, not
  // the missing account.
  r = sb.run({"rename", "missing", "x y"});
  EXPECT_EQ(r.err, "Ошибка: имя аккаунта не может содержать пробелы\n");

  // rm and del reach the same remove command; the second removal finds nothing.
  r = sb.run({"rm", "Work"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Аккаунт \"Work\" удалён.\n");
  r = sb.run({"del", "Work"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка: аккаунт \"Work\" не найден\n");
}

// A byte that is not UTF-8 is stored as U+FFFD, so a name is taken in that form from the
// start: two names that would be stored alike are one account, and the name `add` accepted
// is found again, as typed, by every command.
TEST(Accounts, NamesWithInvalidUtf8) {
  Sandbox sb;
  // Two different invalid bytes that both become the same stored name, "x" followed by U+FFFD in
  // UTF-8.
  const std::string first = "x\xff";
  const std::string second = "x\xfe";
  const std::string stored = "x\xef\xbf\xbd";
  RunResult r = plain(sb, {"add", first, kSecret});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"" + stored + "\" добавлен.\n");
  r = sb.run({"add", second, kOther});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка: аккаунт \"" + stored +
                       "\" уже существует (используйте --force для перезаписи)\n");
  EXPECT_EQ(sb.run({"list"}).out, stored + "\n");
  EXPECT_EQ(sb.run({first}).out, raw_code(sb, kSecret));
  // The other invalid spelling finds the same account.
  EXPECT_EQ(sb.run({"code", second}).out, raw_code(sb, kSecret));

  r = sb.run({"edit", first, "--secret", kOther});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.run({"code", first}).out, raw_code(sb, kOther));
  // Both spellings are stored alike, so this counts as renaming to the same name.
  r = sb.run({"rename", first, second});
  EXPECT_EQ(r.err, "Ошибка: новое имя совпадает со старым\n");
  r = sb.run({"rename", second, "y\xff"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"" + stored + "\" переименован в \"y\xef\xbf\xbd\".\n");
  // "y\xfe" matches the stored "y" followed by U+FFFD.
  r = sb.run({"remove", "y\xfe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.run({"list"}).err, "Список аккаунтов пуст. Добавьте: otk add <имя>\n");
}

TEST(Accounts, CommandsOnMissingVault) {
  Sandbox sb;
  // The expected error carries the full vault path, which differs per sandbox.
  const std::string sentinel = "Ошибка: хранилище не инициализировано: " + sb.vault() + "\n";
  // Each of these needs an existing vault and must fail without creating one.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"remove", "x"}, {"edit", "x", "-d", "y"}, {"rename", "x", "y"}, {"rekey", "--to", "plaintext"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sentinel);
  }
  EXPECT_FALSE(exists(sb.vault()));
}

// Where the code comes from: the account, the raw argument, or an error.
TEST(CodeCommand, ResolutionTable) {
  const std::string name_is_secret = "MFRGGZDF";  // valid Base32, stored under another secret
  struct Case {
    const char* title;
    bool vault;  // a plaintext vault with the account name_is_secret -> kSecret
    std::vector<std::string> args;
    std::string out_secret;  // the secret whose code is printed, or empty
    std::string err;
  };
  // The vault maps a valid Base32 string to a different secret, so the printed code shows whether
  // the argument was taken as an account name or as a raw secret.
  const std::vector<Case> cases = {
      {"account wins over raw", true, {name_is_secret}, kSecret, ""},
      {"code finds account", true, {"code", name_is_secret}, kSecret, ""},
      {"root falls back to raw", true, {kOther}, kOther, ""},
      {"code never falls back", true, {"code", kOther},
       "", "Ошибка: аккаунт \"" + kOther +
               "\" не найден; список аккаунтов: otk list (для сырого секрета используйте --raw)\n"},
      {"root, not found, not base32", true, {"nope1"},
       "", "Ошибка: аккаунт \"nope1\" не найден; список аккаунтов: otk list (для сырого секрета "
           "используйте --raw)\n"},
      {"no vault, raw silently", false, {kOther}, kOther, ""},
      {"no vault, code", false, {"code", kOther},
       "", "Ошибка: аккаунт \"" + kOther +
               "\" не найден, хранилище не инициализировано (otk init); для сырого секрета "
               "используйте --raw\n"},
      {"no vault, not base32", false, {"nope1"},
       "", "Ошибка: аккаунт \"nope1\" не найден, хранилище не инициализировано (otk init); для "
           "сырого секрета используйте --raw\n"},
      {"code --raw skips vault", true, {"code", "--raw", name_is_secret}, name_is_secret, ""},
      {"--raw code skips vault", true, {"--raw", "code", name_is_secret}, name_is_secret, ""},
      {"raw normalises", false, {"--raw", "jbsw y3dp ehpk 3pxp=="}, kSecret, ""},
      {"raw invalid", false, {"--raw", "0000"},
       "", "Ошибка: ошибка декодирования секретного ключа: illegal base32 data at input byte 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh sandbox per case keeps one case's vault from reaching the next.
    Sandbox sb;
    if (c.vault) {
      ASSERT_EQ(plain(sb, {"add", name_is_secret, kSecret}).status, 0);
    }
    RunResult r = sb.run(c.args);
    // An empty out_secret marks a case expected to fail.
    if (c.out_secret.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, raw_code(sb, c.out_secret));
      // Seven bytes: six digits and a newline.
      EXPECT_EQ(r.out.size(), 7u);
    }
  }
}

TEST(CodeCommand, DamagedVaultWarnsThenUsesRaw) {
  Sandbox sb;
  // Invalid JSON stands where the vault is read.
  write_file(sb.vault(), "{not json");
  RunResult r = sb.run({kSecret});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, raw_code(sb, kSecret));
  // rfind from position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(r.err.rfind("Предупреждение: не удалось открыть хранилище: повреждённый файл хранилища: ", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("; использую аргумент как сырой секрет\n"), std::string::npos);

  // code, unlike the root command, does not fall back to the raw secret and fails on the damaged
  // vault.
  r = sb.run({"code", kSecret});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Ошибка: повреждённый файл хранилища: ", 0), 0u);
  // add never replaces a damaged file.
  r = plain(sb, {"add", "x", kSecret});
  EXPECT_EQ(r.status, 1);
  // The file is left byte for byte as it was.
  EXPECT_EQ(read_file(sb.vault()), "{not json");
}

TEST(VaultPath, ConfigForms) {
  Sandbox sb;
  // ~ forms expand against HOME; "~user" stays literal.
  ASSERT_EQ(plain(sb, {"-c", "~/v.json", "add", "a", kSecret}).status, 0);
  EXPECT_TRUE(exists(sb.home() + "/v.json"));
  // The lock file sits beside the vault, with ".lock" appended to its name.
  EXPECT_TRUE(exists(sb.home() + "/v.json.lock"));
  ASSERT_EQ(plain(sb, {"--config=~nobody/v.json", "add", "a", kSecret}).status, 0);
  // The literal "~nobody" path is taken relative to the working directory, the sandbox directory.
  EXPECT_TRUE(exists(sb.dir() + "/~nobody/v.json"));
  // Relative to the working directory.
  ASSERT_EQ(plain(sb, {"add", "b", kSecret, "--config", "./rel.json"}).status, 0);
  EXPECT_TRUE(exists(sb.dir() + "/rel.json.lock"));
  // The flag wins over OTK_CONFIG, which wins over the default; an empty one is the default.
  RunResult r = sb.run({"list", "-c", "./rel.json"}, {.env = {{"OTK_CONFIG", sb.home() + "/v.json"}}});
  EXPECT_EQ(r.out, "b\n");
  r = sb.run({"list"}, {.env = {{"OTK_CONFIG", sb.home() + "/v.json"}}});
  EXPECT_EQ(r.out, "a\n");
  r = sb.run({"list"}, {.env = {{"OTK_CONFIG", ""}}});
  EXPECT_EQ(r.err, "Хранилище не инициализировано. Выполните: otk init\n");
  // The lock at the default place shows the empty variable led to the default path.
  EXPECT_TRUE(exists(sb.vault() + ".lock"));
  // No HOME: the expansion fails before any lock is taken.
  r = sb.run({"-c", "~/w.json", "list"}, {.env = {{"HOME", std::nullopt}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: не удалось раскрыть домашний каталог в пути \"~/w.json\": $HOME is not "
            "defined\n");
  // No configuration directory at all.
  r = sb.run({"list"}, {.env = {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"OTK_CONFIG", ""}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: не удалось определить каталог конфигурации: neither $XDG_CONFIG_HOME nor "
            "$HOME are defined\n");
}

TEST(VaultFile, ModesAndNoTemporaryFiles) {
  // One umask that allows everything and one that denies group and others; both must give mode
  // 0600.
  for (const char* mask : {"000", "077"}) {
    SCOPED_TRACE(mask);
    Sandbox sb;
    // Run under the umask through a shell.
    const std::string cmd = "umask " + std::string(mask) + " && exec " + otk_binary() +
                            " -k plaintext add a " + kSecret;
    auto env = sb.base_env();
    RunResult r = run_process({"/bin/sh", "-c", cmd}, env, {.cwd = sb.dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(sb.vault()), 0600u);
    EXPECT_EQ(mode_of(sb.vault() + ".lock"), 0600u);
    const std::string text = read_file(sb.vault());
    EXPECT_EQ(text.back(), '\n');
    // The file ends in exactly one newline: the character before the last is not another one.
    EXPECT_NE(text.substr(0, text.size() - 1).back(), '\n');
    EXPECT_EQ(r.err, "Предупреждение: секреты хранятся без шифрования.\n");
    // Listing with -A includes dot files, so any temporary file left behind would show up.
    RunResult ls = run_process({"/bin/sh", "-c", "ls -A " + sb.config_home() + "/otk"}, env, {});
    EXPECT_EQ(ls.out, "accounts.json\naccounts.json.lock\n");
  }
}

}  // namespace
}  // namespace otk::test
