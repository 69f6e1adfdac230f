// The otk binary with the keyring: inside the private gnome-keyring of
// scripts/with-secret-service.sh (suites CliKeyring and CliKeyringLocked), and where there is
// no keyring to reach (CliNoKeyring). The keyring entries are looked at with secret-tool and
// the vault's payload is opened with Python's AES-GCM under the key found there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bb_support.hpp"
#include "keyring_fixtures.hpp"
#include "passphrase_vault.hpp"

namespace otk::test {
namespace {

const std::string kSecret = "JBSWY3DPEHPK3PXP";
const std::string kOther = "GEZDGNBVGY3TQOJQ";
const std::string kRefused =
    "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'";
const std::string kPlaintextWarning = "Предупреждение: секреты хранятся без шифрования.\n";

// The key stored for vault `id`, Base64 as stored; nullopt when there is no entry.
std::optional<std::string> storedKey(const std::string& id) {
  const RunResult r = run_tool({"secret-tool", "lookup", "service", "otk", "username", "vault:" + id});
  if (r.status != 0) {
    return std::nullopt;
  }
  return r.out;
}

std::string vaultID(const Sandbox& sb) { return member(read_file(sb.vault()), "vault_id").value_or("?"); }

class CliKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(std::getenv("TEST_KEYRING_PASSWORD"), nullptr)
        << "run under scripts/with-secret-service.sh";
    ASSERT_NE(bus, nullptr);
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", bus}, {"OTK_PASSPHRASE", "pw"}};
  }
  RunResult otk(const std::vector<std::string>& args) const {
    RunOptions opts;
    for (const auto& [k, v] : env_) {
      opts.env[k] = v;
    }
    return sb_.run(args, opts);
  }
  Sandbox sb_;
  std::map<std::string, std::string> env_;
};

TEST_F(CliKeyring, AutoChoosesTheKeyringAndSecretToolSeesTheKey) {
  RunResult r = otk({"init"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = vaultID(sb_);
  EXPECT_EQ(r.out, "Хранилище создано.\nПуть: " + sb_.vault() + "\nПровайдер: keyring\nVault ID: " +
                       id + "\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(otk({"add", "work", kSecret}).status, 0);

  const std::string text = read_file(sb_.vault());
  EXPECT_EQ(member(text, "provider"), "keyring");
  EXPECT_EQ(member(text, "cipher"), "aes-256-gcm");
  EXPECT_EQ(member(text, "kdf"), std::nullopt);
  const auto stored = storedKey(id);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 44u);
  EXPECT_EQ(stored->back(), '=');
  const auto key = base64::decode(*stored);
  ASSERT_TRUE(key && key->size() == 32u);
  const auto payload = openWithPython(text, hexOf(*key));
  ASSERT_TRUE(payload.has_value());
  EXPECT_NE(payload->find(kSecret), std::string::npos);

  // add on a missing vault chooses the keyring too, without the plaintext warning.
  Sandbox other;
  RunOptions opts;
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = env_["DBUS_SESSION_BUS_ADDRESS"];
  r = other.run({"add", "work", kSecret}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Аккаунт \"work\" добавлен.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(member(read_file(other.vault()), "provider"), "keyring");
  EXPECT_TRUE(storedKey(vaultID(other)).has_value());
}

TEST_F(CliKeyring, EntryDeletedThenStoredBySecretTool) {
  ASSERT_EQ(otk({"-k", "keyring", "add", "work", kSecret}).status, 0);
  const std::string id = vaultID(sb_);
  const auto stored = storedKey(id);
  ASSERT_TRUE(stored.has_value());

  ASSERT_EQ(run_tool({"secret-tool", "clear", "service", "otk", "username", "vault:" + id}).status, 0);
  RunResult r = otk({"code", "work"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: ключ vault не найден в keyring (возможно, файл перенесён с другой машины)\n");

  const RunResult put = run_tool(
      {"secret-tool", "store", "--label=restored", "service", "otk", "username", "vault:" + id},
      *stored);
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_TRUE(printsCodeOf(sb_, kSecret, [&] { return otk({"code", "work"}); }));
}

// One vault through every ordered pair of providers: after each step the identifier, the
// accounts and their codes are the same, the header fits the provider, and a keyring entry
// exists exactly while the vault uses the keyring.
TEST_F(CliKeyring, RekeyWalksThroughEveryProvider) {
  ASSERT_EQ(otk({"-k", "plaintext", "add", "work", kSecret}).status, 0);
  ASSERT_EQ(otk({"add", "mail", kOther, "--desc", "Почта"}).status, 0);
  const std::string id = vaultID(sb_);
  std::vector<std::string> keys;
  for (const std::string target :
       {"passphrase", "keyring", "plaintext", "keyring", "passphrase", "plaintext"}) {
    SCOPED_TRACE("to " + target);
    const std::string before = read_file(sb_.vault());
    const RunResult r = otk({"rekey", "--to", target});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Провайдер изменён на \"" + target + "\".\n");
    EXPECT_EQ(r.err, target == "plaintext" ? kPlaintextWarning : "");

    const std::string text = read_file(sb_.vault());
    EXPECT_NE(text, before);
    EXPECT_EQ(member(text, "version"), "1");
    EXPECT_EQ(member(text, "vault_id"), id);
    EXPECT_EQ(member(text, "provider"), target);
    EXPECT_EQ(member(text, "cipher"), target == "plaintext" ? "none" : "aes-256-gcm");
    EXPECT_EQ(member(text, "kdf").has_value(), target == "passphrase") << text;
    EXPECT_EQ(member(text, "nonce").has_value(), target != "plaintext") << text;
    const auto stored = storedKey(id);
    EXPECT_EQ(stored.has_value(), target == "keyring");
    if (target == "keyring" && stored) {
      keys.push_back(*stored);
      const auto payload = openWithPython(text, hexOf(base64::decode(*stored).value_or("")));
      ASSERT_TRUE(payload.has_value());
      EXPECT_NE(payload->find(kOther), std::string::npos);
    }
    EXPECT_EQ(otk({"list", "--ext"}).out, "NAME  DESCRIPTION\nmail  Почта\nwork  -\n");
    EXPECT_TRUE(printsCodeOf(sb_, kSecret, [&] { return otk({"code", "work"}); }));
    EXPECT_TRUE(printsCodeOf(sb_, kOther, [&] { return otk({"code", "mail"}); }));

    if (target == "keyring" && keys.size() == 1) {
      // Refusals on a keyring vault change nothing: the same target with or without the
      // probe, and init naming another provider.
      const std::string same = "Ошибка: vault уже использует провайдер \"keyring\"\n";
      const std::string sealed = read_file(sb_.vault());
      for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
               {{"rekey", "--to", "keyring"}, same},
               {{"rekey", "--to", "auto"}, same},
               {{"init", "--key-provider", "passphrase"},
                "Ошибка: vault использует провайдер \"keyring\", а указан \"passphrase\"; для "
                "смены провайдера используйте otk rekey\n"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const RunResult refused = otk(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, err);
        EXPECT_EQ(read_file(sb_.vault()), sealed);
        EXPECT_EQ(storedKey(id), stored);
      }
      const RunResult init = otk({"init"});
      EXPECT_EQ(init.status, 0) << init.err;
      EXPECT_EQ(init.out, "Хранилище уже инициализировано.\nПуть: " + sb_.vault() +
                              "\nПровайдер: keyring\nАккаунтов: 2\n");
    }
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);  // a new key for each keyring period
}

TEST_F(CliKeyring, FailedWriteLeavesTheOldVaultAndNoNewEntry) {
  const struct {
    const char* from;
    const char* to;
  } cases[] = {{"plaintext", "keyring"}, {"passphrase", "keyring"}, {"keyring", "passphrase"},
               {"plaintext", "auto"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    Sandbox sb;
    RunOptions opts;
    for (const auto& [k, v] : env_) {
      opts.env[k] = v;
    }
    if (std::string(c.from) == "passphrase") {
      writeCheapPassphraseVault(sb.vault(), env_.at("OTK_PASSPHRASE"));
    }
    ASSERT_EQ(sb.run({"-k", c.from, "add", "work", kSecret}, opts).status, 0);
    const std::string id = vaultID(sb);
    const std::string before = read_file(sb.vault());
    const auto oldKey = storedKey(id);
    const RunResult r = runWithoutFileSpace(sb, {"rekey", "--to", c.to}, env_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Ошибка: не удалось записать vault: write: File too large\n");
    EXPECT_EQ(read_file(sb.vault()), before);
    // The new entry is gone again; an old one is untouched.
    EXPECT_EQ(storedKey(id), oldKey);
    EXPECT_EQ(oldKey.has_value(), std::string(c.from) == "keyring");
    EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] { return sb.run({"-k", c.from, "code", "work"}, opts); }));
  }
}

// When the vault path was emptied under the command (an empty directory stood there and
// was removed) and the new file still cannot be renamed into place, the temporary file is
// the only copy of the vault: the key it is sealed under must stay.
TEST_F(CliKeyring, KeptOnlyCopyKeepsItsKey) {
  Sandbox sb;
  RunOptions opts;
  for (const auto& [k, v] : env_) {
    opts.env[k] = v;
  }
  ASSERT_EQ(sb.run({"-k", "plaintext", "add", "work", kSecret}, opts).status, 0);
  const std::string id = vaultID(sb);

  RunOptions faulty = opts;
  faulty.env["LD_PRELOAD"] = OTK_FAULT_SHIM;
  faulty.env["OTK_FAULT_DIR_AT_RENAME"] = "1";
  faulty.env["OTK_FAULT"] = "rename:EIO:2";
  faulty.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=1";
  const RunResult r = sb.run({"rekey", "--to", "keyring"}, faulty);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> kept;
  const std::filesystem::path dir = std::filesystem::path(sb.vault()).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".accounts-") && name.ends_with(".tmp")) {
      kept.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(kept.size(), 1u) << r.err;
  EXPECT_NE(r.err.find("(данные хранилища сохранены в " + kept[0] + ")"), std::string::npos) << r.err;
  EXPECT_TRUE(storedKey(id).has_value());

  std::filesystem::rename(kept[0], sb.vault());
  EXPECT_TRUE(printsCodeOf(sb, kSecret, [&] { return sb.run({"code", "work"}, opts); }));
}

// Two vaults whose identifiers are "<id>" and "<id>" followed by a NUL character and "b" (the
// JSON text "\u0000b"): everything that would reach the keyring for the second fails, and
// the first one's entry is neither read, replaced nor deleted on its behalf.
TEST_F(CliKeyring, IdentifierWithNulTouchesNoOtherEntry) {
  const std::string id = "nul" + std::to_string(::getpid());
  const std::string nulID = id + "\\u0000b";  // as written in the file
  RunOptions opts;
  for (const auto& [k, v] : env_) {
    opts.env[k] = v;
  }
  auto withID = [](std::string text, const std::string& from, const std::string& to) {
    const std::string old = "\"vault_id\": \"" + from + "\"";
    const std::size_t at = text.find(old);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? text : text.replace(at, old.size(), "\"vault_id\": \"" + to + "\"");
  };

  Sandbox first;
  ASSERT_EQ(first.run({"-k", "plaintext", "add", "work", kSecret}, opts).status, 0);
  write_file(first.vault(), withID(read_file(first.vault()), vaultID(first), id));
  RunResult r = first.run({"rekey", "--to", "keyring"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto key = storedKey(id);
  ASSERT_TRUE(key.has_value());

  // Moving the second vault to the keyring would replace the first one's entry.
  Sandbox second;
  ASSERT_EQ(second.run({"-k", "plaintext", "add", "work", kOther}, opts).status, 0);
  write_file(second.vault(), withID(read_file(second.vault()), vaultID(second), nulID));
  const std::string plain = read_file(second.vault());
  r = second.run({"rekey", "--to", "keyring"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Ошибка: не удалось сохранить ключ в keyring: D-Bus message: text holds a NUL "
            "character\n");
  EXPECT_EQ(read_file(second.vault()), plain);
  EXPECT_EQ(storedKey(id), key);

  // As a keyring vault, it would open with the first one's key, and a rekey away from the
  // keyring would then delete that key.
  write_file(second.vault(), withID(read_file(first.vault()), id, nulID));
  const std::string sealed = read_file(second.vault());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"rekey", "--to", "passphrase"}, {"rekey", "--to", "plaintext"}}) {
    SCOPED_TRACE(args.back());
    r = second.run(args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Ошибка: не удалось получить ключ из keyring: D-Bus message: text holds a NUL "
              "character\n");
    EXPECT_EQ(read_file(second.vault()), sealed);
    EXPECT_EQ(storedKey(id), key);
  }
  EXPECT_TRUE(printsCodeOf(first, kSecret, [&] { return first.run({"code", "work"}, opts); }));
}

// The login collection locked after the vault was made; unlocked again afterwards.
class CliKeyringLocked : public CliKeyring {
 protected:
  void TearDown() override { unlock(); }
  void lock() {
    const RunResult r =
        run_tool({"/usr/bin/python3", keyring_test_dir() + "/gnome_keyring.py", "lock"});
    ASSERT_EQ(r.status, 0) << r.err;
    locked_ = true;
  }
  void unlock() {
    if (!locked_) {
      return;
    }
    const RunResult r = run_tool({"/usr/bin/python3", keyring_test_dir() + "/gnome_keyring.py",
                                  "unlock", std::getenv("TEST_KEYRING_PASSWORD")});
    EXPECT_EQ(r.status, 0) << r.err;
    locked_ = false;
  }
  bool locked_ = false;
};

TEST_F(CliKeyringLocked, CodeFailsWithTheUnlockMessage) {
  ASSERT_EQ(otk({"-k", "keyring", "add", "bank-1", kSecret}).status, 0);
  lock();
  const RunResult r = otk({"bank-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Ошибка: не удалось получить ключ из keyring: " + kRefused + "\n");
}

TEST_F(CliKeyringLocked, RekeySucceedsWhenTheOldEntryCannotBeDeleted) {
  ASSERT_EQ(otk({"-k", "keyring", "add", "work", kSecret}).status, 0);
  const std::string id = vaultID(sb_);
  // The key is read before the new passphrase is asked for; the keyring is locked while
  // the user types it, so the deletion of the old entry afterwards is refused.
  std::map<std::string, std::string> env = env_;
  env.erase("OTK_PASSPHRASE");
  TerminalRun t(sb_, {"rekey", "--to", "passphrase"}, env);
  ASSERT_TRUE(t.waitForPrompt("Новый пароль vault: "));
  lock();
  ASSERT_TRUE(t.typeHidden("new pw\n"));
  ASSERT_TRUE(t.answer("Повторите ввод: ", "new pw\n"));
  const RunResult r = t.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Провайдер изменён на \"passphrase\".\n");
  EXPECT_EQ(r.err, "Новый пароль vault: \nПовторите ввод: \nПредупреждение: не удалось удалить "
                   "старый ключ: " + kRefused + "\n");
  EXPECT_EQ(t.screen(), "");

  const std::string text = read_file(sb_.vault());
  EXPECT_EQ(member(text, "provider"), "passphrase");
  RunOptions opts{.env = {{"OTK_PASSPHRASE", "new pw"}}};
  EXPECT_TRUE(printsCodeOf(sb_, kSecret, [&] { return sb_.run({"code", "work"}, opts); }));
  unlock();  // the old entry is still there
  EXPECT_TRUE(storedKey(id).has_value());
}

// Where no keyring answers, the automatic choice falls back to the passphrase and an
// explicit keyring is refused, both for init and for add.
TEST(CliNoKeyring, AutoFallsBackToThePassphrase) {
  PrivateBus bus;
  const struct {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
  } where[] = {
      {"no session bus", {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}},
      {"a bus without Secret Service", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}},
  };
  for (const auto& w : where) {
    SCOPED_TRACE(w.name);
    auto env = w.env;
    env["OTK_PASSPHRASE"] = "pw";
    Sandbox sb;
    RunResult r = sb.run({"init", "-k", "keyring"}, {.env = env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Ошибка: keyring недоступен; используйте --key-provider passphrase\n");
    EXPECT_FALSE(exists(sb.vault()));

    r = sb.run({"init"}, {.env = env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nПровайдер: passphrase\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    Sandbox other;
    r = other.run({"add", "work", kSecret}, {.env = env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(member(read_file(other.vault()), "provider"), "passphrase");
    EXPECT_TRUE(printsCodeOf(other, kSecret, [&] { return other.run({"work"}, {.env = env}); }));
  }
}

}  // namespace
}  // namespace otk::test
