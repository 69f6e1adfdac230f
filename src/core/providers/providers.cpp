#include "core/providers/keyprovider.hpp"

#include "base/quote.hpp"

namespace otk::core {

namespace {

// No key: the payload is stored only Base64-encoded.
class PlaintextProvider final : public KeyProvider {
 public:
  Status Cleanup(const std::string&) override { return {}; }
  Result<CreatedKey> Create(const std::string&) override { return CreatedKey{}; }
  std::string Name() const override { return std::string(kProviderPlaintext); }
  Result<SecretBytes> Open(const VaultHeader&) override { return SecretBytes(); }
};

}  // namespace

std::unique_ptr<KeyProvider> makePlaintextProvider() {
  return std::make_unique<PlaintextProvider>();
}

Result<std::unique_ptr<KeyProvider>> newKeyProvider(std::string_view name,
                                                    const ProviderOptions& opts) {
  if (name == kProviderKeyring) {
    return makeKeyringProvider();
  }
  if (name == kProviderPassphrase) {
    return makePassphraseProvider(opts);
  }
  if (name == kProviderPlaintext) {
    return makePlaintextProvider();
  }
  return fail("неизвестный провайдер ключа " + quote(name));
}

Result<std::string> resolveProvider(std::string_view requested) {
  if (requested.empty() || requested == kProviderAuto) {
    return std::string(keyringAvailable() ? kProviderKeyring : kProviderPassphrase);
  }
  if (requested == kProviderKeyring) {
    if (!keyringAvailable()) {
      return fail("keyring недоступен; используйте --key-provider passphrase");
    }
    return std::string(kProviderKeyring);
  }
  if (requested == kProviderPassphrase || requested == kProviderPlaintext) {
    return std::string(requested);
  }
  return fail("неизвестный провайдер ключа " + quote(requested) +
              " (допустимо: auto, keyring, passphrase, plaintext)");
}

}  // namespace otk::core
