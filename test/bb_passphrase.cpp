// Secrets and passphrases as the user gives them: hidden and confirmed on a terminal, as
// lines from a pipe (one after the other on one input), from OTK_PASSPHRASE; the stored
// Argon2id parameters checked in order on hand-made vault files; and a passphrase vault
// opened outside otk with the argon2 tool and Python's AES-GCM.
#include <gtest/gtest.h>

#include <functional>

#include "bb_support.hpp"
#include "passphrase_vault.hpp"

namespace otk::test {
namespace {

// The secret whose code every successful add is checked against; the first terminal case types it
// in lower case with blanks, which must come out as this same secret.
const std::string kSecret = "JBFHX9CSUMMI2IFV";
// A second secret, so that a mismatch, a second account or an edit shows which value was stored.
const std::string kOther = "GEZDGNBVGY3TQOJQ";
// The full error when AES-GCM authentication fails; a row ending here got past every input and
// parameter check and failed only at decryption.
const std::string kDecryptError =
    "Ошибка: не удалось расшифровать хранилище (неверный пароль или повреждённый файл): "
    "cipher: message authentication failed\n";

// Runs add on a pseudo-terminal over a plaintext vault, so that only the secret is asked for; in
// the backspace row the erased X must not reach the comparison, so both entries still match.
TEST(TerminalInput, AddReadsAHiddenConfirmedSecret) {
  const struct {
    const char* name;
    std::string first, second;
    int status;
    std::string out, errTail;
  } cases[] = {
      {"same twice", "jbsw y3dp ehpk 3pxp\n", "jbsw y3dp ehpk 3pxp\n", 0,
       "Аккаунт \"work\" добавлен.\n", ""},
      {"backspace at the confirmation", kSecret + "\n", kSecret + "X\b\n", 0,
       "Аккаунт \"work\" добавлен.\n", ""},
      {"different", kSecret + "\n", kOther + "\n", 1, "", "Ошибка: значения не совпадают\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox for each row, so a row that added nothing cannot see an account left by an
    // earlier one.
    Sandbox sb;
    // A plaintext vault, so that no passphrase prompt comes between the two secret prompts.
    ASSERT_EQ(sb.run({"init", "-k", "plaintext"}).status, 0);
    TerminalRun t(sb, {"add", "work"});
    // Each answer waits for its prompt on standard error and for echo to be off before typing.
    ASSERT_TRUE(t.answer("Секрет (Base32): ", c.first));
    ASSERT_TRUE(t.answer("Повторите ввод: ", c.second));
    const RunResult r = t.finish();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Each prompt is followed by the newline that the unechoed Enter did not show.
    EXPECT_EQ(r.err, "Секрет (Base32): \nПовторите ввод: \n" + c.errTail);
    EXPECT_EQ(t.screen(), "");  // nothing typed was echoed
    if (c.status == 0) {
      EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] { return sb.run({"code", "work"}); }));
    } else {
      // A rejected add stores nothing, so asking for the account's code fails.
      EXPECT_EQ(sb.run({"code", "work"}).status, 1);
    }
  }
}

// Creates a passphrase vault and adds accounts through hidden prompts and through forced line
// input, all on one terminal; the codes are read back at the end through OTK_PASSPHRASE.
TEST(TerminalInput, PassphraseVaultOnTheTerminal) {
  Sandbox sb;
  {
    TerminalRun t(sb, {"init", "-k", "passphrase"});
    // The passphrase holds a blank; the environment value used at the end must match it byte for
    // byte.
    ASSERT_TRUE(t.answer("Новый пароль vault: ", "pass word\n"));
    ASSERT_TRUE(t.answer("Повторите ввод: ", "pass word\n"));
    const RunResult r = t.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Новый пароль vault: \nПовторите ввод: \n");
    EXPECT_EQ(t.screen(), "");
  }
  {
    // The secret first (hidden, twice), then the passphrase (hidden, once).
    TerminalRun t(sb, {"add", "work"});
    ASSERT_TRUE(t.answer("Секрет (Base32): ", kSecret + "\n"));
    ASSERT_TRUE(t.answer("Повторите ввод: ", kSecret + "\n"));
    ASSERT_TRUE(t.answer("Пароль vault: ", "pass word\n"));
    const RunResult r = t.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Секрет (Base32): \nПовторите ввод: \nПароль vault: \n");
    EXPECT_EQ(t.screen(), "");
  }
  {
    // Forced line input on the terminal: visible, no prompt, no confirmation.
    TerminalRun t(sb, {"add", "mail", "--secret-stdin", "--passphrase-stdin"});
    // Both lines are typed at once: the first is read as the secret, the second as the passphrase;
    // echo stays on, so the secret shows on the screen.
    t.type(kOther + "\npass word\n");
    const RunResult r = t.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Аккаунт \"mail\" добавлен.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(t.screen().find(kOther), std::string::npos);
  }
  {
    // Ctrl-D at an empty hidden prompt.
    TerminalRun t(sb, {"list"});
    // Ctrl-D on an empty hidden line ends the input; otk reports EOF and exits with status 1
    // instead of opening the vault.
    ASSERT_TRUE(t.answer("Пароль vault: ", "\x04"));
    const RunResult r = t.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Пароль vault: \nОшибка: не удалось прочитать скрытый ввод: EOF\n");
  }
  // Reading both codes without any prompt shows that both adds went into the one vault under this
  // passphrase.
  const RunOptions pw{.env = {{"OTK_PASSPHRASE", "pass word"}}};
  EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] { return sb.run({"work"}, pw); }));
  EXPECT_TRUE(printsCodeOf(sb, kOther, [&] { return sb.run({"mail"}, pw); }));
}

TEST(PipedInput, SecretThenPassphraseLines) {
  Sandbox sb;
  writeCheapPassphraseVault(sb.vault(), "pw");
  // init on a vault that already exists only reports it, with provider passphrase and zero
  // accounts, as the next assertion checks.
  const RunResult init = sb.run({"init"}, {.env = {{"OTK_PASSPHRASE", "pw"}}});
  ASSERT_EQ(init.status, 0) << init.err;
  ASSERT_NE(init.out.find("\nПровайдер: passphrase\nАккаунтов: 0\n"), std::string::npos) << init.out;
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;         // empty: added
    std::string secret = {};  // what the account's code comes from
  } cases[] = {
      {"CRLF lines", {"add", "crlf"}, kSecret + "\r\npw\r\n", {}, "", kSecret},
      {"no newline at the end", {"add", "nonl"}, kSecret + "\npw", {}, "", kSecret},
      {"secret with blanks and lower case", {"add", "blanks"}, " jbsw y3dp ehpk 3pxp \npw\n", {}, "",
       kSecret},
      {"flags change nothing on a pipe", {"add", "flags", "--secret-stdin", "--passphrase-stdin"},
       kOther + "\npw\n", {}, "", kOther},
      {"passphrase from the environment, input not read for it",
       {"add", "env", "--passphrase-stdin"}, kOther + "\nwrong\n", {{"OTK_PASSPHRASE", "pw"}}, "",
       kOther},
      {"two carriage returns keep one", {"add", "two-cr"}, kSecret + "\npw\r\r\n", {}, kDecryptError},
      {"blanks are kept", {"add", "blank-pw"}, kSecret + "\n pw\n", {}, kDecryptError},
      {"empty passphrase line", {"add", "empty-pw"}, kSecret + "\n\npw\n", {},
       "Ошибка: пароль не может быть пустым\n"},
      {"no passphrase line", {"add", "no-pw"}, kSecret + "\n", {},
       "Ошибка: пароль не может быть пустым\n"},
      {"empty environment counts as unset", {"add", "empty-env"}, kSecret + "\n", {{"OTK_PASSPHRASE", ""}},
       "Ошибка: пароль не может быть пустым\n"},
      {"empty secret", {"add", "empty-secret"}, "\npw\n", {}, "Ошибка: секрет не может быть пустым\n"},
  };
  // All rows share one vault, so each adds under its own account name and reads its code back with
  // this passphrase.
  const RunOptions pw{.env = {{"OTK_PASSPHRASE", "pw"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input comes on a pipe rather than a terminal, so no prompt is written and nothing is
    // confirmed; on success standard error stays empty.
    const RunResult r = sb.run(c.args, {.input = c.input, .env = c.env});
    // Only one trailing carriage return is stripped and leading blanks are kept, so "pw\r" and "
    // pw" reach the KDF and fail authentication rather than being refused as input.
    EXPECT_EQ(r.err, c.err);
    // Any expected error means status 1; an empty one means the add succeeded with status 0.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    if (c.err.empty()) {
      // args[1] is the account name the row added.
      EXPECT_TRUE(printsCodeOf(sb, c.secret, [&] { return sb.run({"code", c.args[1]}, pw); }));
    } else {
      // A failed add, whether refused as input or failing at decryption, stores no account.
      EXPECT_EQ(sb.run({"code", c.args[1]}, pw).status, 1);
    }
  }

  // edit --secret-stdin reads one line for the secret, then one for the passphrase.
  RunResult r = sb.run({"edit", "crlf", "--secret-stdin"}, {.input = kOther + "\r\npw\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"crlf\" обновлён.\n");
  EXPECT_EQ(r.err, "");
  // Giving only the account name prints its code as well, now that of the new secret.
  EXPECT_TRUE(printsCodeOf(sb, kOther, [&] { return sb.run({"crlf"}, pw); }));
}

// The cheapest parameters that pass every check, so that accepted rows stay quick.
KdfMembers cheap() {
  KdfMembers k;
  k.time = "1";
  // Each value is the lowest one accepted: time 0, threads 0 and 8191 KiB of memory are refused
  // below.
  k.memory = "8192";
  k.threads = "1";
  return k;
}

// Each row writes a vault whose kdf members are edited from cheap() and opens it twice: with a
// passphrase, which reports the first failing check, and without one. Rows that break two values
// show the order: name, key length, time, threads, memory, salt.
TEST(PassphraseVaultFile, StoredParametersCheckedInOrder) {
  // The decoder's own message for this input, so the expected salt error follows whatever wording
  // it has.
  const std::string badSalt = base64::decode("not base64!").error().message();
  using Edit = std::function<void(KdfMembers&)>;
  const struct {
    const char* name;
    bool absent;
    Edit edit;
    std::string err;  // empty: accepted, so opening fails only at decryption
  } cases[] = {
      {"no kdf", true, [](KdfMembers&) {}, "в vault отсутствуют корректные параметры KDF"},
      {"name capitalised, key length bad too", false,
       [](KdfMembers& k) { k.name = "\"Argon2id\""; k.key_len = "16"; },
       "в vault отсутствуют корректные параметры KDF"},
      {"key length 16 before time and threads", false,
       [](KdfMembers& k) { k.key_len = "16"; k.time = "0"; k.threads = "0"; },
       "неподдерживаемая длина ключа KDF: 16"},
      {"key length 31", false, [](KdfMembers& k) { k.key_len = "31"; },
       "неподдерживаемая длина ключа KDF: 31"},
      {"key length 33", false, [](KdfMembers& k) { k.key_len = "33"; },
       "неподдерживаемая длина ключа KDF: 33"},
      {"time 0 before threads", false, [](KdfMembers& k) { k.time = "0"; k.threads = "0"; },
       "недопустимое число итераций KDF: 0"},
      {"time 1", false, [](KdfMembers&) {}, ""},
      {"time 10", false, [](KdfMembers& k) { k.time = "10"; }, ""},
      {"time 11", false, [](KdfMembers& k) { k.time = "11"; }, "недопустимое число итераций KDF: 11"},
      {"threads 0 before memory", false, [](KdfMembers& k) { k.threads = "0"; k.memory = "0"; },
       "недопустимое число потоков KDF: 0"},
      {"threads 16", false, [](KdfMembers& k) { k.threads = "16"; }, ""},
      {"threads 17", false, [](KdfMembers& k) { k.threads = "17"; },
       "недопустимое число потоков KDF: 17"},
      {"memory 8191 before salt", false,
       [](KdfMembers& k) { k.memory = "8191"; k.salt = "\"not base64!\""; },
       "недопустимый объём памяти KDF: 8191 КиБ"},
      {"memory 8192", false, [](KdfMembers&) {}, ""},
      {"memory 1048576", false, [](KdfMembers& k) { k.memory = "1048576"; k.threads = "4"; }, ""},
      {"memory 1048577", false, [](KdfMembers& k) { k.memory = "1048577"; },
       "недопустимый объём памяти KDF: 1048577 КиБ"},
      {"salt not Base64", false, [](KdfMembers& k) { k.salt = "\"not base64!\""; },
       "повреждённая соль KDF: " + badSalt},
      {"salt of 15 bytes", false,
       [](KdfMembers& k) { k.salt = "\"" + base64::encode(std::string(15, 's')) + "\""; },
       "недопустимая длина соли KDF: 15 байт"},
      {"salt of 16 bytes", false,
       [](KdfMembers& k) { k.salt = "\"" + base64::encode(std::string(16, 's')) + "\""; }, ""},
      {"salt of 64 bytes", false,
       [](KdfMembers& k) { k.salt = "\"" + base64::encode(std::string(64, 's')) + "\""; }, ""},
      {"salt of 65 bytes", false,
       [](KdfMembers& k) { k.salt = "\"" + base64::encode(std::string(65, 's')) + "\""; },
       "недопустимая длина соли KDF: 65 байт"},
  };
  // One sandbox for all rows: each row overwrites the vault file with its own text.
  Sandbox sb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<KdfMembers> kdf;
    // absent leaves no kdf object at all; otherwise the row's edit is applied to the cheap
    // parameters.
    if (!c.absent) {
      kdf = cheap();
      c.edit(*kdf);
    }
    const std::string text = passphraseVaultText(kdf);
    write_file(sb.vault(), text);
    // The 1 GiB row derives for real: seconds on a busy machine, more under the sanitizers.
    RunResult r = sb.run({"code", "work"}, {.env = {{"OTK_PASSPHRASE", "pw"}},
                                            .timeout = std::chrono::minutes(2)});
    EXPECT_EQ(r.status, 1);
    // Accepted rows fail at decryption; rejected ones print their check's message after the error
    // prefix.
    EXPECT_EQ(r.err, c.err.empty() ? kDecryptError : "Ошибка: " + c.err + "\n");
    // The passphrase is asked for before the parameters are looked at.
    r = sb.run({"code", "work"});
    EXPECT_EQ(r.err, "Ошибка: пароль не может быть пустым\n");
    // Neither failed open may change the file on disk.
    EXPECT_EQ(read_file(sb.vault()), text);
  }
}

// Adds an account to a new passphrase vault, derives its key again with the argon2 command-line
// tool from the stored parameters and opens the payload with Python, so the file can be read by
// other implementations.
TEST(PassphraseVaultFile, OpensWithTheArgon2ToolAndPythonAesGcm) {
  Sandbox sb;
  // Non-ASCII letters and a blank: the argon2 tool only gives the same key if otk passed the
  // passphrase bytes unchanged.
  const std::string passphrase = "correct horse ёж";
  const RunOptions pw{.env = {{"OTK_PASSPHRASE", passphrase}}};
  // add with -k on an empty sandbox creates the vault with that provider.
  ASSERT_EQ(sb.run({"-k", "passphrase", "add", "work", kSecret}, pw).status, 0);
  // The argon2 tool takes the salt as an argument, which cannot hold a zero byte: draw a
  // new salt by rekeying until there is none.
  std::string text = read_file(sb.vault());
  std::string salt = *base64::decode(member(text, "salt").value_or(""));
  // Each rekey back to passphrase writes the salt that the check reads next; after 20 tries the
  // assertions below fail.
  for (int i = 0; i < 20 && salt.find('\0') != std::string::npos; ++i) {
    ASSERT_EQ(sb.run({"rekey", "--to", "plaintext"}, pw).status, 0);
    ASSERT_EQ(sb.run({"rekey", "--to", "passphrase"}, pw).status, 0);
    text = read_file(sb.vault());
    salt = *base64::decode(member(text, "salt").value_or(""));
  }
  ASSERT_EQ(salt.size(), 16u);
  ASSERT_EQ(salt.find('\0'), std::string::npos);
  // The values otk stored when it created the vault; the argon2 call takes them from the file,
  // apart from the key length.
  EXPECT_EQ(member(text, "time"), "3");
  EXPECT_EQ(member(text, "memory"), "65536");
  EXPECT_EQ(member(text, "threads"), "4");
  EXPECT_EQ(member(text, "key_len"), "32");
  // A member missing from the file becomes ? in the rebuilt authenticated data, so checking its
  // length catches a missing member.
  EXPECT_EQ(aadOf(text).size(), 215u) << aadOf(text);

  // The passphrase goes in on standard input; -r makes the tool print only the hash, as hex, on
  // its first line.
  auto argon2 = [&](const std::string& pass) {
    const RunResult r = run_process(
        {"/usr/bin/argon2", salt, "-id", "-t", *member(text, "time"), "-k",
         *member(text, "memory"), "-p", *member(text, "threads"), "-l", "32", "-r"},
        {{"PATH", "/usr/bin:/bin"}}, {.input = pass});
    EXPECT_EQ(r.status, 0) << "the argon2 tool comes with scripts/deps.sh test: " << r.err;
    return r.out.substr(0, r.out.find('\n'));
  };
  const std::string key = argon2(passphrase);
  // 32 bytes of key as 64 hex digits.
  ASSERT_EQ(key.size(), 64u) << key;
  // openWithPython gives nullopt when authentication fails or Python cannot run.
  const auto payload = openWithPython(text, key);
  ASSERT_TRUE(payload.has_value());
  // The decrypted JSON holds the account name and its secret.
  EXPECT_NE(payload->find("\"work\""), std::string::npos) << *payload;
  EXPECT_NE(payload->find(kSecret), std::string::npos) << *payload;
  // The check can fail: another passphrase gives a key that does not open it.
  EXPECT_FALSE(openWithPython(text, argon2(passphrase + " ")).has_value());
}

}  // namespace
}  // namespace otk::test
