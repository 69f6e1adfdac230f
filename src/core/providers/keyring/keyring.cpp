// The "keyring" key provider: a random 32-byte key kept, in Base64, in the OS keyring under
// service "otk" and user "vault:<vault identifier>", so that the vault file itself holds no
// key material and can move between directories.
#include "core/providers/keyring/keyring.hpp"

#include <memory>
#include <optional>
#include <string>

#include "base/base64.hpp"
#include "base/wipe.hpp"
#include "core/providers/keyring/keyring_store.hpp"
#include "core/random.hpp"

namespace otk::core {

namespace {

// The length of a new key, and the only decoded length that Open accepts.
constexpr std::size_t kKeyringKeySize = 32;

class KeyringProvider final : public KeyProvider {
 public:
  // A missing entry counts as success, so a repeated cleanup, or one for a vault whose key is
  // already gone, does not fail; other store errors pass through.
  Status Cleanup(const std::string& vaultID) override {
    auto deleted = keyringStore()->Delete(kKeyringService, keyringUser(vaultID));
    if (!deleted && !is(deleted.error(), Errc::keyring_not_found)) {
      return fail(deleted.error());
    }
    return {};
  }

  // The random bytes are the vault key, and the keyring gets only their Base64 text. When storing
  // fails, the new key is dropped, so a caller never receives a key that was not stored.
  Result<CreatedKey> Create(const std::string& vaultID) override {
    OTK_TRY_ASSIGN(SecretBytes key, randomBytes(kKeyringKeySize));
    const SecretBytes encoded(base64::encode(key.view()));
    auto stored = keyringStore()->Set(kKeyringService, keyringUser(vaultID), encoded.view());
    if (!stored) {
      return fail(wrap(stored.error(), "не удалось сохранить ключ в keyring: %w"));
    }
    return CreatedKey{std::move(key), std::nullopt};
  }

  std::string Name() const override { return std::string(kProviderKeyring); }

  Result<SecretBytes> Open(const VaultHeader& header) override {
    auto value = keyringStore()->Get(kKeyringService, keyringUser(header.VaultID));
    if (!value) {
      // Not-found is kept apart from other keyring failures: it means no entry exists here for
      // this vault identifier.
      if (is(value.error(), Errc::keyring_not_found)) {
        return fail(wrap(value.error(),
                         "ключ vault не найден в keyring (возможно, файл перенесён с другой "
                         "машины)"));
      }
      return fail(wrap(value.error(), "не удалось получить ключ из keyring: %w"));
    }
    auto decoded = base64::decode(value->view());
    if (!decoded) {
      return fail(wrap(decoded.error(), "повреждённый ключ в keyring: %w"));
    }
    SecretBytes key(std::move(*decoded));
    // Catches a value that decodes but has the wrong length; for example, 44 Base64 characters
    // give 32 bytes, while 24 give only 18.
    if (key.size() != kKeyringKeySize) {
      return fail("неверная длина ключа в keyring: " + std::to_string(key.size()));
    }
    return key;
  }
};

}  // namespace

std::string keyringUser(const std::string& vaultID) { return "vault:" + vaultID; }

std::unique_ptr<KeyProvider> makeKeyringProvider(const ProviderOptions& /*opts*/) {
  return std::make_unique<KeyringProvider>();
}

}  // namespace otk::core
