// The key provider contract: where a vault's 32-byte key comes from (the OS keyring, a
// passphrase, or nowhere for plaintext vaults), and the options that carry the user's
// streams and passphrase settings to the providers. The providers themselves, one row each,
// are in providers.hpp.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "base/wipe.hpp"
#include "core/vault_header.hpp"

namespace otk::core {

/// The user's input, output and passphrase settings, filled by the front end per call.
struct ProviderOptions {
  Input* Stdin = nullptr;    ///< absent: the process's standard input
  Output* Stderr = nullptr;  ///< absent: the process's standard error
  bool StdinIsTTY = false;
  bool PassphraseStdin = false;
  SecretBytes Passphrase;
  bool PassphraseSet = false;
};

/// What Create gives: the key and, for the passphrase provider, the KDF parameters.
struct CreatedKey {
  SecretBytes Key;
  std::optional<KDFParams> KDF;
};

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  /// Removes what the provider keeps outside the vault file; a missing entry is success.
  [[nodiscard]] virtual Status Cleanup(const std::string& vaultID) = 0;
  /// Produces the key of a new (or newly rekeyed) vault.
  [[nodiscard]] virtual Result<CreatedKey> Create(const std::string& vaultID) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;
  /// Produces the key of an existing vault from its header.
  [[nodiscard]] virtual Result<SecretBytes> Open(const VaultHeader& header) = 0;
};

}  // namespace otk::core
