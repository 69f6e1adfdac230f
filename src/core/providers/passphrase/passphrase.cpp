/*
 * Validates a vault's KDF parameters and derives the vault key from a passphrase with Argon2id,
 * and wraps this as the passphrase provider. Create reads a new passphrase, draws a random salt
 * and fills the parameters from the creation constants. It then derives through the same deriveKey
 * that Open uses with the header's parameters, so both paths pass the same checks. The salt
 * travels Base64-encoded in the parameters and is decoded again during validation.
 */
#include "core/providers/passphrase/passphrase.hpp"

#include <cstdint>
#include <memory>
#include <span>

#include "base/base64.hpp"
#include "base/wipe.hpp"
#include "core/providers/passphrase/argon2/argon2id.hpp"
#include "core/random.hpp"
#include "core/secret_input.hpp"

namespace otk::core {
namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// The first failing check decides the error. On success the decoded salt is returned as raw bytes
// in a string.
Result<std::string> validateKDFParams(const std::optional<KDFParams>& params) {
  if (!params || params->Name != kKDFName) {
    return fail("в vault отсутствуют корректные параметры KDF");
  }
  const KDFParams& p = *params;
  if (p.KeyLen != kKDFKeyLen) {
    return fail("неподдерживаемая длина ключа KDF: " + number(p.KeyLen));
  }
  if (p.Time < kKDFMinTime || p.Time > kKDFMaxTime) {
    return fail("недопустимое число итераций KDF: " + number(p.Time));
  }
  if (p.Threads < kKDFMinThreads || p.Threads > kKDFMaxThreads) {
    return fail("недопустимое число потоков KDF: " + number(p.Threads));
  }
  if (p.Memory < kKDFMinMemoryKiB || p.Memory > kKDFMaxMemoryKiB) {
    return fail("недопустимый объём памяти KDF: " + number(p.Memory) + " КиБ");
  }
  auto salt = base64::decode(p.Salt);
  if (!salt) {
    return fail(wrap(salt.error(), "повреждённая соль KDF: %w"));
  }
  // The bounds apply to the decoded bytes, not to the Base64 text.
  if (salt->size() < kKDFMinSaltLen || salt->size() > kKDFMaxSaltLen) {
    return fail("недопустимая длина соли KDF: " + number(salt->size()) + " байт");
  }
  return salt;
}

// params->… below is only reached after validation has confirmed a value is present.
Result<SecretBytes> deriveKey(std::string_view passphrase, const std::optional<KDFParams>& params) {
  OTK_TRY_ASSIGN(std::string salt, validateKDFParams(params));

  SecretBytes key;
  // Validation fixes KeyLen to kKDFKeyLen, so argon2id is always given a 32-byte tag.
  key.resize(params->KeyLen);
  const auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  argon2::Inputs inputs;
  inputs.password = bytes(passphrase);
  inputs.salt = bytes(salt);
  // threads stays 0, so argon2id uses the lanes or the online processors, whichever is fewer. The
  // accepted ranges (at least 8192 KiB, at most 16 lanes) keep memoryKiB at least 8 times lanes.
  argon2::Params costs;
  costs.passes = params->Time;
  costs.memoryKiB = params->Memory;
  costs.lanes = params->Threads;
  const Status derived = argon2::argon2id(
      std::span(reinterpret_cast<std::uint8_t*>(key.data()), key.size()), inputs, costs);
  if (!derived) {
    return fail(wrap(derived.error(), "не удалось вычислить ключ Argon2id: %w"));
  }
  return key;
}

Status passphraseProvider::Cleanup(const std::string& /*vaultID*/) { return {}; }

std::string passphraseProvider::Name() const { return std::string(kProviderPassphrase); }

Result<CreatedKey> passphraseProvider::Create(const std::string& /*vaultID*/) {
  OTK_TRY_ASSIGN(const SecretBytes passphrase, readPassphrase(opts_, kNewPassphrasePrompt, true));
  // Each new vault gets its own 16-byte salt.
  OTK_TRY_ASSIGN(const std::string salt, randomBytes(kKDFSaltLen));
  KDFParams params;
  params.Name = kKDFName;
  params.Salt = base64::encode(salt);
  params.Time = kKDFTime;
  params.Memory = kKDFMemoryKiB;
  params.Threads = kKDFThreads;
  params.KeyLen = kKDFKeyLen;
  // Deriving here also validates the creation constants: constants outside the accepted ranges
  // would make Create fail.
  OTK_TRY_ASSIGN(SecretBytes key, deriveKey(passphrase.view(), params));
  return CreatedKey{std::move(key), std::move(params)};
}

Result<SecretBytes> passphraseProvider::Open(const VaultHeader& header) {
  OTK_TRY_ASSIGN(const SecretBytes passphrase, readPassphrase(opts_, kPassphrasePrompt, false));
  // A header without "kdf" fails here through the same validation.
  return deriveKey(passphrase.view(), header.KDF);
}

std::unique_ptr<KeyProvider> makePassphraseProvider(const ProviderOptions& opts) {
  return std::make_unique<passphraseProvider>(opts);
}

}  // namespace otk::core
