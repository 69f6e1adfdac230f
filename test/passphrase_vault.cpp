/*
 * Writes a sealed passphrase vault fixture. It fills a payload with the given accounts and builds
 * a header with a fresh vault ID, a random salt and the lowest KDF cost. It then derives the key
 * from the passphrase, seals the payload and writes the file. Every failed step throws, so no
 * partly made vault goes unnoticed.
 */
#include "passphrase_vault.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "base/base64.hpp"
#include "core/providers/passphrase/passphrase.hpp"
#include "core/providers/providers.hpp"
#include "core/random.hpp"
#include "core/vault.hpp"
#include "core/vault_file.hpp"
#include "core/vault_location.hpp"
#include "core/vault_seal.hpp"

namespace otk::test {

namespace {

// Unwraps a Result, or throws a runtime_error that names the step `what` and adds the error
// message.
template <typename T>
T valueOf(Result<T> result, const char* what) {
  if (!result) {
    throw std::runtime_error(std::string(what) + ": " + result.error().message());
  }
  return std::move(*result);
}

void check(const Status& status, const char* what) {
  if (!status) {
    throw std::runtime_error(std::string(what) + ": " + status.error().message());
  }
}

}  // namespace

void writeCheapPassphraseVault(const std::string& path, const std::string& passphrase,
                               const std::vector<FixtureAccount>& accounts) {
  core::Payload payload;
  payload.Accounts.emplace();
  for (const FixtureAccount& account : accounts) {
    valueOf(payload.Add(account.name, account.secret, account.description, false),
            "adding a fixture account");
  }
  core::VaultHeader header;
  header.Version = core::kVaultFormatVersion;
  header.VaultID = valueOf(core::newVaultID(), "vault identifier");
  header.Provider = core::kProviderPassphrase;
  header.Cipher = core::cipherFor(header.Provider);
  // Minimum time, memory and threads keep each later derivation on this vault fast.
  header.KDF = core::KDFParams{
      .Name = core::kKDFName,
      .Salt = base64::encode(valueOf(core::randomBytes(core::kKDFSaltLen), "salt")),
      .Time = core::kKDFMinTime,
      .Memory = core::kKDFMinMemoryKiB,
      .Threads = static_cast<std::uint8_t>(core::kKDFMinThreads),
      .KeyLen = core::kKDFKeyLen,
  };
  // The key comes from the same KDF parameters stored in the header, so reopening the vault with
  // `passphrase` derives it again.
  const SecretBytes key = valueOf(core::deriveKey(passphrase, header.KDF), "deriving the key");
  check(core::encryptPayload(header, payload, key.view()), "sealing the fixture vault");
  // Sealing comes first because the write is given only the header.
  check(core::writeVaultFile(core::locateVault(path), header), "writing the fixture vault");
}

}  // namespace otk::test
