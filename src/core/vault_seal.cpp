/*
 * Seals the accounts payload into a vault header and opens it again. encryptPayload serializes the
 * payload to JSON. It then either stores the JSON as plain Base64 or seals it with AES-256-GCM
 * under a fresh random nonce, bound to the header's additional data. The result is written to the
 * header's nonce and ciphertext fields. On the opening side, openPayloadText decodes those fields
 * and checks the cipher, key length and nonce length. Aes256Gcm then verifies the tag, and either
 * the whole payload or one named account is parsed.
 */
#include "core/vault_seal.hpp"

#include <nettle/gcm.h>
#include <nettle/memops.h>

#include <cstring>

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/quote.hpp"
#include "core/random.hpp"
#include "core/store_json.hpp"
#include "core/vault_format.hpp"
#include "base/wipe.hpp"

namespace otk::core {

namespace {

// Buffers below are sized with kNonceSize and kTagSize while nettle uses its own sizes, so the two
// must agree.
static_assert(GCM_IV_SIZE == kNonceSize && GCM_DIGEST_SIZE == kTagSize);

const std::uint8_t* bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}
std::uint8_t* bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }
std::uint8_t* bytes(SecretBytes& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// AES-256-GCM state under one key; the key schedule is wiped when it goes.
class Aes256Gcm {
 public:
  // Reads exactly 32 bytes of key. Both callers check key.size() against kKeySize before
  // constructing.
  explicit Aes256Gcm(std::string_view key) { gcm_aes256_set_key(ctx_.get(), bytes(key)); }
  Aes256Gcm(const Aes256Gcm&) = delete;
  Aes256Gcm& operator=(const Aes256Gcm&) = delete;

  /// `plaintext` encrypted, followed by the tag.
  std::string seal(std::string_view nonce, std::string_view aad, std::string_view plaintext) {
    start(nonce, aad);
    // GCM ciphertext is as long as the plaintext and is followed by the 16-byte tag, so 100 bytes
    // in give 116 out.
    std::string out(plaintext.size() + kTagSize, '\0');
    gcm_aes256_encrypt(ctx_.get(), plaintext.size(), bytes(out), bytes(plaintext));
    gcm_aes256_digest(ctx_.get(), kTagSize, bytes(out) + plaintext.size());
    return out;
  }

  /// The plaintext of `sealed` (ciphertext and tag), or nothing when the tag does not
  /// verify. No byte of an unverified plaintext leaves this function.
  std::optional<SecretBytes> open(std::string_view nonce, std::string_view aad,
                                  std::string_view sealed) {
    // A valid input holds at least a tag. Without this check, n below would wrap around.
    if (sealed.size() < kTagSize) {
      return std::nullopt;
    }
    const std::size_t n = sealed.size() - kTagSize;
    start(nonce, aad);
    // With room for the JSON reader's padding, which then reads the payload where it is.
    SecretBytes out;
    out.reserve(n + json::kPadding);
    out.resize(n);
    // Decryption runs before the tag is checked, but only into `out`, which is dropped unreturned
    // when verification fails.
    gcm_aes256_decrypt(ctx_.get(), n, bytes(out), bytes(sealed));
    std::uint8_t tag[kTagSize];
    gcm_aes256_digest(ctx_.get(), kTagSize, tag);
    // memeql_sec returns nonzero when the bytes are equal, so 0 means the tag differs.
    if (memeql_sec(tag, bytes(sealed) + n, kTagSize) == 0) {
      return std::nullopt;
    }
    return out;
  }

 private:
  // The nonce must be set before the additional data is fed, and both before any encryption or
  // decryption.
  void start(std::string_view nonce, std::string_view aad) {
    gcm_aes256_set_iv(ctx_.get(), nonce.size(), bytes(nonce));
    gcm_aes256_update(ctx_.get(), aad.size(), bytes(aad));
  }

  Wiped<gcm_aes256_ctx> ctx_;
};

std::unexpected<Error> unsupportedCipher(std::string_view cipher) {
  return fail("неподдерживаемый шифр " + quote(cipher));
}

std::unexpected<Error> badKeyLength(std::size_t n) {
  return fail("неверная длина ключа шифрования: " + std::to_string(n));
}

// Parses opened payload bytes, which it takes over; an absent map becomes empty.
Result<Payload> payloadFrom(SecretBytes&& json) {
  auto payload = parsePayloadBuffer(std::move(json));
  if (!payload) {
    return fail(wrap(payload.error(), "повреждённые данные хранилища: %w"));
  }
  payload->ensure();
  return payload;
}

}  // namespace

Status encryptPayload(VaultHeader& header, const Payload& payload, std::string_view key) {
  auto json = marshalPayload(payload);
  if (!json) {
    return fail(wrap(json.error(), "не удалось сериализовать хранилище: %w"));
  }
  // For cipher "none" the nonce is cleared and the key is not looked at.
  if (header.Cipher == kCipherNone) {
    header.Nonce.clear();
    header.Ciphertext = base64::encode(json->view());
    return {};
  }
  if (header.Cipher != kCipherAES256GCM) {
    return unsupportedCipher(header.Cipher);
  }
  // Every check that can fail runs before the header is written. Nonce and Ciphertext are assigned
  // only after the last fallible step, so a failure leaves the header as it was.
  if (key.size() != kKeySize) {
    return badKeyLength(key.size());
  }
  Aes256Gcm gcm(key);
  OTK_TRY_ASSIGN(const std::string nonce, randomBytes(kNonceSize));
  OTK_TRY_ASSIGN(const std::string additional, aad(header));
  const std::string sealed = gcm.seal(nonce, additional, json->view());
  header.Nonce = base64::encode(nonce);
  header.Ciphertext = base64::encode(sealed);
  return {};
}

namespace {

// The payload's JSON as `header` holds it, opened with `key`.
Result<SecretBytes> openPayloadText(const VaultHeader& header, std::string_view key) {
  // Plaintext vaults hold the secrets right here.
  auto sealed = base64::decode(header.Ciphertext);
  if (!sealed) {
    return fail(wrap(sealed.error(), "повреждённое поле ciphertext: %w"));
  }
  SecretBytes decoded(std::move(*sealed));
  if (header.Cipher == kCipherNone) {
    return decoded;
  }
  if (header.Cipher != kCipherAES256GCM) {
    return unsupportedCipher(header.Cipher);
  }
  if (key.size() != kKeySize) {
    return badKeyLength(key.size());
  }
  auto nonce = base64::decode(header.Nonce);
  if (!nonce) {
    return fail(wrap(nonce.error(), "повреждённое поле nonce: %w"));
  }
  Aes256Gcm gcm(key);
  if (nonce->size() != kNonceSize) {
    return fail("неверная длина nonce");
  }
  OTK_TRY_ASSIGN(const std::string additional, aad(header));
  std::optional<SecretBytes> json = gcm.open(*nonce, additional, decoded.view());
  if (!json) {
    // kAuthFailedText becomes the inner error, under a message naming a wrong password or a
    // damaged file.
    return fail(wrap(Error(std::string(kAuthFailedText)),
                     "не удалось расшифровать хранилище (неверный пароль или повреждённый файл): %w"));
  }
  return std::move(*json);
}

}  // namespace

Result<Payload> decryptPayload(const VaultHeader& header, std::string_view key) {
  OTK_TRY_ASSIGN(SecretBytes json, openPayloadText(header, key));
  return payloadFrom(std::move(json));
}

Result<std::optional<Account>> decryptAccount(const VaultHeader& header, std::string_view key,
                                              std::string_view name) {
  // decryptAccount shares openPayloadText with decryptPayload, but it hands the buffer to
  // parsePayloadAccount instead of building a full Payload, and it does not call ensure.
  OTK_TRY_ASSIGN(SecretBytes json, openPayloadText(header, key));
  auto account = parsePayloadAccount(std::move(json), name);
  if (!account) {
    return fail(wrap(account.error(), "повреждённые данные хранилища: %w"));
  }
  return account;
}

}  // namespace otk::core
