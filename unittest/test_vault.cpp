#include "core/vault.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "core/providers/providers.hpp"
#include "core/vault_file.hpp"
#include "core/vault_seal.hpp"
#include "testutil.hpp"

namespace otk::core {
namespace {

using testutil::TempDir;

// The one existence check of init and createVault: anything at the path counts, a dangling
// link does not, and a path that cannot be looked up is an error naming the path.
TEST(VaultExists, WhatCountsAndWhatFails) {
  TempDir tmp;
  testutil::spit(tmp / "empty.json", "");
  ASSERT_EQ(::mkdir((tmp / "dir.json").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nowhere/v.json", (tmp / "dangling.json").c_str()), 0);
  ASSERT_EQ(::symlink("loop.json", (tmp / "loop.json").c_str()), 0);
  const struct {
    const char* name;
    bool exists;
  } found[] = {{"missing.json", false}, {"empty.json", true}, {"dir.json", true},
               {"dangling.json", false}, {"none/v.json", false}};
  for (const auto& c : found) {
    SCOPED_TRACE(c.name);
    auto exists = vaultExists(locateVault(tmp / c.name));
    ASSERT_TRUE(exists) << exists.error().message();
    EXPECT_EQ(*exists, c.exists);
  }
  const struct {
    const char* name;
    int err;
  } failing[] = {{"loop.json", ELOOP}, {"empty.json/v.json", ENOTDIR}};
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    auto exists = vaultExists(locateVault(tmp / c.name));
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().message(), "не удалось проверить хранилище: stat " + (tmp / c.name) +
                                            ": " + std::strerror(c.err));
  }
}

// Creating refuses whatever stands at the path, before any key is made, and leaves it as
// it was; the refusal is the already-initialised sentinel with the path.
TEST(CreateVault, RefusesAnythingAtThePath) {
  TempDir tmp;
  testutil::spit(tmp / "empty.json", "");
  ASSERT_EQ(::mkdir((tmp / "dir.json").c_str(), 0700), 0);
  for (const char* name : {"empty.json", "dir.json"}) {
    SCOPED_TRACE(name);
    auto vault = createVault(locateVault(tmp / name), kProviderPlaintext, ProviderOptions{});
    ASSERT_FALSE(vault);
    EXPECT_TRUE(is(vault.error(), Errc::vault_already_initialized));
    EXPECT_EQ(vault.error().message(), "хранилище уже инициализировано: " + (tmp / name));
  }
  EXPECT_EQ(testutil::slurp(tmp / "empty.json"), "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "dir.json"));

  auto created =
      createVault(locateVault(tmp / "new/v.json"), kProviderPlaintext, ProviderOptions{});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(created->WasCreated());
  EXPECT_EQ(created->Path, tmp / "new/v.json");
  EXPECT_EQ(testutil::mode_of(tmp / "new/v.json"), 0600u);
}

// A passphrase vault at `path` holding the account "acct", sealed under `passphrase` with
// the 16-byte `salt` at the lowest accepted cost.
void writeCheapVault(const std::string& path, std::string_view passphrase, std::string_view salt,
                     const std::string& vaultID = "00112233445566778899aabbccddeeff") {
  Payload payload = newPayload();
  ASSERT_TRUE(payload.Add("acct", "JBSWY3DPEHPK3PXP", "", false));
  VaultHeader header;
  header.Version = kVaultFormatVersion;
  header.VaultID = vaultID;
  header.Provider = std::string(kProviderPassphrase);
  header.Cipher = std::string(cipherFor(header.Provider));
  header.KDF = KDFParams{.Name = kKDFName, .Salt = base64::encode(salt), .Time = kKDFMinTime,
                         .Memory = kKDFMinMemoryKiB, .Threads = 1, .KeyLen = kKDFKeyLen};
  auto key = deriveKey(passphrase, header.KDF);
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_TRUE(encryptPayload(header, payload, key->view()));
  ASSERT_TRUE(writeVaultFile(locateVault(path), header));
}

ProviderOptions passphraseOptions(std::string_view passphrase) {
  ProviderOptions opts;
  opts.Passphrase = SecretBytes(passphrase);
  opts.PassphraseSet = true;
  return opts;
}

// A key derived ahead opens the vault it was derived for, and is taken as it is: a key that
// fits the header but is not the vault's fails to decrypt, so nothing derives it again.
TEST(KeyAhead, OpensTheVaultItWasDerivedFor) {
  TempDir tmp;
  const std::string path = tmp / "v.json";
  writeCheapVault(path, "right", "sixteen byte slt");
  const VaultLocation location = locateVault(path);
  auto ahead = deriveKeyAhead(location, passphraseOptions("right"));
  ASSERT_TRUE(ahead);
  auto header = ReadVaultHeader(path);
  ASSERT_TRUE(header);
  EXPECT_TRUE(ahead->fits(*header));

  auto vault = openVault(location, kProviderAuto, passphraseOptions("right"), &*ahead);
  ASSERT_TRUE(vault) << vault.error().message();
  EXPECT_TRUE(vault->Payload.Accounts->contains("acct"));
  ASSERT_TRUE(vault->Save());  // the key it saves with is the vault's
  EXPECT_TRUE(openVault(location, kProviderAuto, passphraseOptions("right")));

  const auto wrong = openVault(location, kProviderAuto, passphraseOptions("wrong"));
  ASSERT_FALSE(wrong);
  auto other = deriveKeyAhead(location, passphraseOptions("wrong"));
  ASSERT_TRUE(other);
  const auto taken = openVault(location, kProviderAuto, passphraseOptions("right"), &*other);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), wrong.error().message());
}

// A vault changed between the key derived ahead and the open (another salt or identifier, a
// rekey to another provider, another passphrase) is opened as if there were no key ahead.
TEST(KeyAhead, AChangedHeaderDerivesAgain) {
  TempDir tmp;
  const std::string path = tmp / "v.json";
  const VaultLocation location = locateVault(path);
  writeCheapVault(path, "right", "sixteen byte slt");
  const auto ahead = deriveKeyAhead(location, passphraseOptions("right"));
  ASSERT_TRUE(ahead);

  writeCheapVault(path, "right", "another salt 16b");
  auto vault = openVault(location, kProviderAuto, passphraseOptions("right"), &*ahead);
  ASSERT_TRUE(vault) << vault.error().message();
  writeCheapVault(path, "right", "sixteen byte slt", "ffeeddccbbaa99887766554433221100");
  EXPECT_TRUE(openVault(location, kProviderAuto, passphraseOptions("right"), &*ahead));

  writeCheapVault(path, "other", "sixteen byte slt", "ffeeddccbbaa99887766554433221100");
  const auto wrong = openVault(location, kProviderAuto, passphraseOptions("right"));
  ASSERT_FALSE(wrong);
  const auto again = openVault(location, kProviderAuto, passphraseOptions("right"), &*ahead);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), wrong.error().message());

  writeCheapVault(path, "right", "sixteen byte slt");
  vault = openVault(location, kProviderAuto, passphraseOptions("right"));
  ASSERT_TRUE(vault);
  ASSERT_TRUE(rekeyVault(*vault, kProviderPlaintext, {}));
  vault = openVault(location, kProviderAuto, passphraseOptions("right"), &*ahead);
  ASSERT_TRUE(vault) << vault.error().message();
  EXPECT_TRUE(vault->Payload.Accounts->contains("acct"));
}

// Nothing is derived ahead for a vault whose provider derives nothing, for a missing vault,
// or when the derivation would fail; and a key fits only the header it was derived for.
TEST(KeyAhead, WhenThereIsNone) {
  TempDir tmp;
  ASSERT_TRUE(createVault(locateVault(tmp / "plain.json"), kProviderPlaintext, {}));
  EXPECT_FALSE(deriveKeyAhead(locateVault(tmp / "plain.json"), passphraseOptions("right")));
  EXPECT_FALSE(deriveKeyAhead(locateVault(tmp / "missing.json"), passphraseOptions("right")));
  writeCheapVault(tmp / "v.json", "right", "sixteen byte slt");
  EXPECT_FALSE(deriveKeyAhead(locateVault(tmp / "v.json"), passphraseOptions("")));
  const std::string sealed = testutil::slurp(tmp / "v.json");
  std::string shortSalt = sealed;
  const std::string salt = base64::encode("sixteen byte slt");
  shortSalt.replace(shortSalt.find(salt), salt.size(), base64::encode("short salt"));
  testutil::spit(tmp / "v.json", shortSalt);  // 10 bytes of salt: refused
  EXPECT_FALSE(deriveKeyAhead(locateVault(tmp / "v.json"), passphraseOptions("right")));

  testutil::spit(tmp / "v.json", sealed);
  const auto ahead = deriveKeyAhead(locateVault(tmp / "v.json"), passphraseOptions("right"));
  ASSERT_TRUE(ahead);
  const auto header = ReadVaultHeader(tmp / "v.json");
  ASSERT_TRUE(header);
  const std::function<void(VaultHeader&)> changes[] = {
      [](VaultHeader& h) { h.VaultID[0] = 'f'; },
      [](VaultHeader& h) { h.Provider = std::string(kProviderPlaintext); },
      [](VaultHeader& h) { h.KDF.reset(); },
      [](VaultHeader& h) { h.KDF->Salt = base64::encode("another salt 16b"); },
      [](VaultHeader& h) { h.KDF->Time = 2; },
      [](VaultHeader& h) { h.KDF->Memory *= 2; },
      [](VaultHeader& h) { h.KDF->Threads = 2; },
  };
  for (const auto& change : changes) {
    VaultHeader changed = *header;
    change(changed);
    EXPECT_FALSE(ahead->fits(changed));
  }
  VaultHeader resealed = *header;
  resealed.Nonce = "other";
  resealed.Ciphertext = "other";
  EXPECT_TRUE(ahead->fits(resealed));
}

}  // namespace
}  // namespace otk::core
