// init and rekey end to end without a keyring (the sandbox has no session bus): creating,
// re-running and racing init, init on files it must not touch, and every way a rekey is
// refused or fails while the vault stays as it was. The walks through all providers,
// keyring included, are in keyring/cli_keyring_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "bb_support.hpp"
#include "passphrase_vault.hpp"

namespace otk::test {
namespace {

// The Base32 secret for the one account these tests add; `printsCodeOf` later checks that the
// printed code is computed from it.
const std::string kSecret = "JBFHX9CSUMMI2IFV";
// The exact stderr of a plaintext init. The passphrase test below expects an empty stderr instead,
// so this text belongs to the plaintext provider only.
const std::string kPlaintextWarning = "Предупреждение: секреты хранятся без шифрования.\n";

// Files in the vault's directory other than the vault and its lock file.
std::vector<std::string> strayFiles(const Sandbox& sb) {
  // Collects every name in the vault's directory except the vault and its lock file. The tests
  // then expect an empty list after a run, so any extra file left beside the vault counts as a
  // failure.
  std::vector<std::string> stray;
  const auto dir = std::filesystem::path(sb.vault()).parent_path();
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Only these two exact names are skipped; a temporary or partial copy under any other name is
    // reported.
    if (name != "accounts.json" && name != "accounts.json.lock") {
      stray.push_back(name);
    }
  }
  return stray;
}

// The first init writes a new vault. A second init on the same path must report it and leave its
// bytes as they were.
TEST(Init, TwiceCreatesThenReports) {
  Sandbox sb;
  RunResult r = sb.run({"init", "--key-provider", "plaintext"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(sb.vault());
  // `value_or("")` turns a missing vault_id into a size of 0, which fails the 32-character check.
  // The same id must then appear in the printed summary.
  const std::string id = member(text, "vault_id").value_or("");
  EXPECT_EQ(id.size(), 32u) << text;
  EXPECT_EQ(r.out, "Хранилище создано.\nПуть: " + sb.vault() +
                       "\nПровайдер: plaintext\nVault ID: " + id + "\n");
  EXPECT_EQ(r.err, kPlaintextWarning);

  // Again, with the automatic choice: the vault's own provider, nothing written.
  r = sb.run({"init"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Хранилище уже инициализировано.\nПуть: " + sb.vault() +
                       "\nПровайдер: plaintext\nАккаунтов: 0\n");
  EXPECT_EQ(r.err, "");
  // Byte equality shows that the second init wrote nothing, not even the same content again.
  EXPECT_EQ(read_file(sb.vault()), text);

  ASSERT_EQ(sb.run({"add", "work", kSecret}).status, 0);
  // A relative `--config` path is accepted and echoed back as given. The account count of 1 comes
  // from the `add` just before.
  r = sb.run({"init", "-k", "plaintext", "--config", "./config/otk/accounts.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The path as given, not made absolute.
  EXPECT_EQ(r.out, "Хранилище уже инициализировано.\nПуть: ./config/otk/accounts.json"
                   "\nПровайдер: plaintext\nАккаунтов: 1\n");

  // Any positional argument makes init fail with status 1.
  r = sb.run({"init", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка: init не принимает позиционных аргументов\n");
}

TEST(Init, PassphraseVaultAndMismatchedProvider) {
  Sandbox sb;
  // The passphrase comes from the environment, so init neither prompts nor warns.
  const std::map<std::string, std::optional<std::string>> env{{"OTK_PASSPHRASE", "pw"}};
  RunResult r = sb.run({"init", "-k", "passphrase"}, {.env = env});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no prompt, no warning
  const std::string text = read_file(sb.vault());
  EXPECT_NE(r.out.find("\nПровайдер: passphrase\n"), std::string::npos) << r.out;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  // Each case must fail with status 1 and empty stdout, and must leave the file byte-identical.
  // The wrong passphrase differs from the right one only in letter case.
  const Case cases[] = {
      {"other provider", {"init", "-k", "plaintext"}, {},
       "Ошибка: vault использует провайдер \"passphrase\", а указан \"plaintext\"; для смены "
       "провайдера используйте otk rekey\n"},
      {"wrong passphrase", {"init"}, {{"OTK_PASSPHRASE", "PW"}},
       "Ошибка: не удалось расшифровать хранилище (неверный пароль или повреждённый файл): "
       "cipher: message authentication failed\n"},
      {"no passphrase", {"init"}, {}, "Ошибка: пароль не может быть пустым\n"},
  };
  // The cases share one vault, so a case that wrote to it would break the byte check in every case
  // after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = sb.run(c.args, {.env = c.env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(sb.vault()), text);
  }
  // After all the refusals, the right passphrase still opens the vault and shows zero accounts.
  r = sb.run({"init"}, {.env = env});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nПровайдер: passphrase\nАккаунтов: 0\n"), std::string::npos) << r.out;
}

// The cases cover bytes at the vault path that are not a usable vault. Each case gets a fresh
// sandbox. Both the automatic and the explicit provider must refuse, keep the bytes and leave no
// stray files.
TEST(Init, LeavesWhateverElseIsAtThePathUntouched) {
  const struct {
    const char* name;
    std::string bytes;
    std::string errPrefix;
  } cases[] = {
      {"empty file", "", "Ошибка: повреждённый файл хранилища: "},
      {"not JSON", "{\"version\": 1,", "Ошибка: повреждённый файл хранилища: "},
      {"newer format",
       "{\"version\": 2, \"vault_id\": \"x\", \"provider\": \"plaintext\", \"cipher\": \"none\", "
       "\"ciphertext\": \"\"}",
       "Ошибка: неподдерживаемая версия формата vault: 2\n"},
      {"provider and cipher disagree",
       "{\"version\": 1, \"vault_id\": \"x\", \"provider\": \"plaintext\", \"cipher\": "
       "\"aes-256-gcm\", \"ciphertext\": \"\"}",
       "Ошибка: несовместимые провайдер и шифр vault: \"plaintext\"/\"aes-256-gcm\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    write_file(sb.vault(), c.bytes);
    for (const char* provider : {"auto", "plaintext"}) {
      const RunResult r = sb.run({"init", "-k", provider});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // `rfind(prefix, 0) == 0` is a starts-with test. For the first two cases only the prefix is
      // fixed, because the parser's detail follows it.
      EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
      EXPECT_EQ(read_file(sb.vault()), c.bytes);
      EXPECT_EQ(strayFiles(sb), std::vector<std::string>{});
    }
  }
  // A directory at the path is not replaced either.
  Sandbox sb;
  // A directory in place of the vault file must also survive init.
  std::filesystem::create_directories(sb.vault());
  const RunResult r = sb.run({"init", "-k", "plaintext"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Ошибка: не удалось прочитать хранилище: ", 0), 0u) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(sb.vault()));
}

// Three rounds give the two processes more than one chance to overlap.
TEST(Init, RacingProcessesCreateOneVault) {
  // The Argon2id derivation keeps the creating process inside the lock for a while.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Sandbox sb;
    const RunOptions opts{.env = {{"OTK_PASSPHRASE", "pw"}}};
    // Both launches share `sb` and `opts` by reference. This is sound because both futures are
    // joined before the loop iteration ends.
    auto first = std::async(std::launch::async, [&] { return sb.run({"init", "-k", "passphrase"}, opts); });
    auto second = std::async(std::launch::async, [&] { return sb.run({"init", "-k", "passphrase"}, opts); });
    const RunResult a = first.get();
    const RunResult b = second.get();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // Whichever output starts with the creation line is taken as the creator. The other must print
    // the exact already-initialized text, so exactly one process created the vault.
    const bool aCreated = a.out.rfind("Хранилище создано.\n", 0) == 0;
    const RunResult& creator = aCreated ? a : b;
    const RunResult& other = aCreated ? b : a;
    EXPECT_EQ(creator.out.rfind("Хранилище создано.\n", 0), 0u) << creator.out;
    EXPECT_EQ(other.out, "Хранилище уже инициализировано.\nПуть: " + sb.vault() +
                             "\nПровайдер: passphrase\nАккаунтов: 0\n");
    // The `"?"` fallback cannot occur in a real vault ID, so a missing id fails the next check.
    const std::string id = member(read_file(sb.vault()), "vault_id").value_or("?");
    EXPECT_NE(creator.out.find("\nVault ID: " + id + "\n"), std::string::npos) << creator.out;
    EXPECT_EQ(strayFiles(sb), std::vector<std::string>{});
  }
}

TEST(Rekey, RefusalsLeaveTheVaultAsItWas) {
  Sandbox sb;
  const std::map<std::string, std::optional<std::string>> pw{{"OTK_PASSPHRASE", "pw"}};
  // Built from the sandbox path because the message names the vault that is absent.
  const std::string noVault = "Ошибка: хранилище не инициализировано: " + sb.vault() + "\n";
  // Before any vault exists: checks of the command line come first.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string input;
    std::string err;
  };
  // These run while no vault exists. The empty target and the positional argument are rejected
  // before the missing vault is noticed, and none of them may create the file.
  const Case early[] = {
      {"empty target", {"rekey", "--to", ""}, {}, "",
       "Ошибка: укажите целевой провайдер: --to keyring|passphrase|plaintext\n"},
      {"positional argument", {"rekey", "extra", "--to", "keyring"}, {}, "",
       "Ошибка: rekey не принимает позиционных аргументов\n"},
      {"no vault", {"rekey", "--to", "passphrase"}, pw, "", noVault},
  };
  for (const Case& c : early) {
    SCOPED_TRACE(c.name);
    const RunResult r = sb.run(c.args, {.input = c.input, .env = c.env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists(sb.vault()));
  }

  // An `add` with a plaintext provider creates the vault that the next refusals run against.
  ASSERT_EQ(sb.run({"-k", "plaintext", "add", "work", kSecret}).status, 0);
  const std::string plainText = read_file(sb.vault());
  // Provider names are matched exactly, so a different letter case or a leading space is unknown.
  // The keyring fails because the sandbox has no session bus. A lone newline on stdin gives an
  // empty new passphrase.
  const Case onPlaintext[] = {
      {"same provider", {"rekey", "--to", "plaintext"}, {}, "",
       "Ошибка: vault уже использует провайдер \"plaintext\"\n"},
      {"keyring without a bus", {"rekey", "--to", "keyring"}, {}, "",
       "Ошибка: keyring недоступен; используйте --key-provider passphrase\n"},
      {"unknown", {"rekey", "--to", "Plaintext"}, {}, "",
       "Ошибка: неизвестный провайдер ключа \"Plaintext\" (допустимо: auto, keyring, "
       "passphrase, plaintext)\n"},
      {"blank around", {"rekey", "--to", " passphrase"}, {}, "",
       "Ошибка: неизвестный провайдер ключа \" passphrase\" (допустимо: auto, keyring, "
       "passphrase, plaintext)\n"},
      {"empty new passphrase", {"rekey", "--to", "passphrase"}, {}, "\n",
       "Ошибка: пароль не может быть пустым\n"},
      {"empty positional", {"rekey", "", "--to", "passphrase"}, {}, "",
       "Ошибка: rekey не принимает позиционных аргументов\n"},
  };
  // Every refusal must leave the plaintext file byte-identical.
  for (const Case& c : onPlaintext) {
    SCOPED_TRACE(c.name);
    const RunResult r = sb.run(c.args, {.input = c.input, .env = c.env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(sb.vault()), plainText);
  }

  // On a passphrase vault, "auto" without a keyring resolves to the vault's own provider.
  RunResult r = sb.run({"rekey", "--to", "passphrase"}, {.env = pw});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sealed = read_file(sb.vault());
  // In the third case OTK_PASSPHRASE is not set, so the old passphrase is read from stdin, where
  // it is wrong.
  const Case onPassphrase[] = {
      {"same provider", {"rekey", "--to", "passphrase"}, pw, "",
       "Ошибка: vault уже использует провайдер \"passphrase\"\n"},
      {"auto resolves to the same", {"rekey", "--to", "auto"}, pw, "",
       "Ошибка: vault уже использует провайдер \"passphrase\"\n"},
      {"wrong old passphrase", {"rekey", "--to", "plaintext"}, {}, "PW\n",
       "Ошибка: не удалось расшифровать хранилище (неверный пароль или повреждённый файл): "
       "cipher: message authentication failed\n"},
  };
  for (const Case& c : onPassphrase) {
    SCOPED_TRACE(c.name);
    r = sb.run(c.args, {.input = c.input, .env = c.env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(sb.vault()), sealed);
  }
  // After all the refusals, the account still yields the code of `kSecret` under the original
  // passphrase.
  EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] { return sb.run({"work"}, {.env = pw}); }));
}

TEST(Rekey, PipedPassphrasesOldFirstThenNew) {
  Sandbox sb;
  // The vault starts with the passphrase "old", so `add` must read that line from stdin.
  writeCheapPassphraseVault(sb.vault(), "old");
  ASSERT_EQ(sb.run({"-k", "passphrase", "add", "work", kSecret}, {.input = "old\n"}).status, 0);
  // Opening reads the old passphrase, creating the new key reads one new line (no
  // confirmation from a pipe).
  RunResult r = sb.run({"rekey", "--to", "plaintext"}, {.input = "old\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The new passphrase is sent with a CRLF ending. It later opens the vault with "new\n", which
  // shows that the carriage return is not kept as part of the passphrase.
  r = sb.run({"rekey", "--to", "passphrase"}, {.input = "new\r\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Провайдер изменён на \"passphrase\".\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] { return sb.run({"work"}, {.input = "new\n"}); }));
  // After the rekey, the old passphrase no longer opens the vault.
  r = sb.run({"code", "work"}, {.input = "old\n"});
  EXPECT_EQ(r.status, 1);
}

TEST(Rekey, FailedWriteKeepsTheOldVault) {
  Sandbox sb;
  ASSERT_EQ(sb.run({"-k", "plaintext", "add", "work", kSecret}).status, 0);
  const std::string before = read_file(sb.vault());
  // On a plaintext vault, `auto` does not stop at the same-provider check: it reaches the write
  // and fails there, just like `passphrase`.
  for (const char* target : {"passphrase", "auto"}) {
    SCOPED_TRACE(target);
    const RunResult r =
        runWithoutFileSpace(sb, {"rekey", "--to", target}, {{"OTK_PASSPHRASE", "pw"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The failure must surface as a write error, with nothing on stdout.
    EXPECT_EQ(r.err, "Ошибка: не удалось записать vault: write: File too large\n");
    EXPECT_EQ(read_file(sb.vault()), before);
    // No temporary or partial file may remain beside the vault after the failed write.
    EXPECT_EQ(strayFiles(sb), std::vector<std::string>{});
  }
  // The same limit does not stop reading: the vault opens with its old provider.
  EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] {
    // The same file limit still lets the vault be read, which shows the limit blocks only writing.
    return runWithoutFileSpace(sb, {"-k", "plaintext", "code", "work"});
  }));
}

}  // namespace
}  // namespace otk::test
