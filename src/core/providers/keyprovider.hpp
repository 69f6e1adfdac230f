// Key providers: where a vault's 32-byte key comes from (the OS keyring, a passphrase, or
// nowhere for plaintext vaults), the options that carry the user's streams and passphrase
// settings to them, and the keyring store interface through which all keyring access goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "base/wipe.hpp"
#include "core/vault_header.hpp"

namespace otk::core {

inline constexpr const char* kKeyringService = "otk";
/// The provider a user may ask for that is no provider itself: the keyring when it is
/// available, else the passphrase.
inline constexpr std::string_view kProviderAuto = "auto";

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

/// The OS keyring. Get and Delete report a missing entry with an error of identity
/// Errc::keyring_not_found. Implementations accept calls from two threads at once.
class KeyringStore {
 public:
  virtual ~KeyringStore() = default;
  [[nodiscard]] virtual Status Delete(const std::string& service, const std::string& user) = 0;
  [[nodiscard]] virtual Result<SecretBytes> Get(const std::string& service,
                                                const std::string& user) = 0;
  [[nodiscard]] virtual Status Set(const std::string& service, const std::string& user,
                                   std::string_view value) = 0;
};

/// The process-wide keyring store (the OS keyring unless replaced); read at every call.
[[nodiscard]] std::shared_ptr<KeyringStore> keyringStore();
/// Replaces the process-wide keyring store (tests).
void setKeyringStore(std::shared_ptr<KeyringStore> store);

/// The adapter onto the OS keyring (Secret Service over D-Bus).
[[nodiscard]] std::shared_ptr<KeyringStore> osKeyring();

/// The providers, made by name. newKeyProvider maps "keyring", "passphrase" and
/// "plaintext"; anything else fails with "неизвестный провайдер ключа %q".
[[nodiscard]] Result<std::unique_ptr<KeyProvider>> newKeyProvider(std::string_view name,
                                                                  const ProviderOptions& opts);
[[nodiscard]] std::unique_ptr<KeyProvider> makeKeyringProvider();
[[nodiscard]] std::unique_ptr<KeyProvider> makePassphraseProvider(const ProviderOptions& opts);
[[nodiscard]] std::unique_ptr<KeyProvider> makePlaintextProvider();

/// Chooses the provider for a new vault or a rekey ("auto" and "" probe the keyring).
[[nodiscard]] Result<std::string> resolveProvider(std::string_view requested);

/// True when the OS keyring answered a probe within two seconds.
[[nodiscard]] bool keyringAvailable();

}  // namespace otk::core
