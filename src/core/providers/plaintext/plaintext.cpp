/*
 * Supplies the plaintext provider, whose operations all succeed without doing anything: Create
 * gives an empty CreatedKey, Open gives an empty key, and Cleanup has nothing to remove.
 */
#include "core/providers/plaintext/plaintext.hpp"

namespace otk::core {

namespace {

class PlaintextProvider final : public KeyProvider {
 public:
  Status Cleanup(const std::string&) override { return {}; }
  Result<CreatedKey> Create(const std::string&) override { return CreatedKey{}; }
  std::string Name() const override { return std::string(kProviderPlaintext); }
  Result<SecretBytes> Open(const VaultHeader&) override { return SecretBytes(); }
};

}  // namespace

std::unique_ptr<KeyProvider> makePlaintextProvider(const ProviderOptions& /*opts*/) {
  return std::make_unique<PlaintextProvider>();
}

}  // namespace otk::core
