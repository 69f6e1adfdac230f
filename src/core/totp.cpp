#include "core/totp.hpp"

#include <nettle/hmac.h>

#include <array>
#include <cstdint>

#include "base/base32.hpp"
#include "base/datetime.hpp"
#include "base/utf8.hpp"
#include "base/wipe.hpp"

namespace otk::core {

SecretBytes normalizeSecret(std::string_view secret) {
  const SecretBytes spaceless(utf8::remove_space(secret));
  SecretBytes s(utf8::upper(spaceless.view()));
  while (!s.empty() && s.back() == '=') {
    s.pop_back();
  }
  return s;
}

namespace {

// Decoding of a normalised secret.
Result<SecretBytes> decodeNormalized(std::string_view normalized) {
  if (normalized.empty()) {
    return fail("секретный ключ не может быть пустым");
  }
  auto key = base32::decode(normalized);
  if (!key) {
    return fail(wrap(key.error(), "ошибка декодирования секретного ключа: %w"));
  }
  // A lone last group of 1, 3 or 6 characters decodes to no byte at all; a code under an
  // empty HMAC key proves nothing, so such a text is no secret either.
  if (key->empty()) {
    return fail("секретный ключ не может быть пустым");
  }
  return key;
}

// The code of `key` for the 30-second step that holds the second `at`.
std::string codeAt(const SecretBytes& key, std::chrono::sys_seconds at) {
  const std::int64_t seconds = at.time_since_epoch().count();
  // Truncating division: a time before 1970 gives a negative counter, sent in two's complement.
  const auto counter = static_cast<std::uint64_t>(seconds / 30);
  std::array<std::uint8_t, 8> message{};
  for (std::size_t i = 0; i < 8; ++i) {
    message[7 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  // The HMAC state holds the key's pads, and the digest all that is needed for the code.
  Wiped<hmac_sha1_ctx> ctx;
  hmac_sha1_set_key(ctx.get(), key.size(), key.bytes());
  hmac_sha1_update(ctx.get(), message.size(), message.data());
  Wiped<std::array<std::uint8_t, SHA1_DIGEST_SIZE>> digest;
  std::array<std::uint8_t, SHA1_DIGEST_SIZE>& mac = *digest;
  hmac_sha1_digest(ctx.get(), mac.size(), mac.data());
  const std::size_t offset = mac[19] & 0x0F;
  const std::uint32_t number = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                               mac[offset + 3];
  std::string code = std::to_string(number % 1000000);
  code.insert(0, 6 - code.size(), '0');
  return code;
}

// The wall clock as whole seconds (its nanoseconds are never negative, so this is the
// earlier second), valid for every time the system reports; system_clock::now() counts
// nanoseconds in 64 bits and wraps in 2262.
std::chrono::sys_seconds now() {
  return std::chrono::sys_seconds(std::chrono::seconds(DateTime::now_utc().unix_seconds()));
}

}  // namespace

Result<SecretBytes> decodeSecret(std::string_view secret) {
  const SecretBytes normalized = normalizeSecret(secret);
  return decodeNormalized(normalized.view());
}

Result<SecretBytes> decodeStoredSecret(std::string_view secret) {
  // Text made only of the Base32 alphabet is its own normal form; anything else (a vault
  // written by hand) is normalised first, as a typed secret would be.
  if (auto key = base32::decode(secret); key && !key->empty()) {
    return key;
  }
  return decodeSecret(secret);
}

Result<SecretBytes> normalizeAndValidateSecret(std::string_view secret) {
  SecretBytes normalized = normalizeSecret(secret);
  OTK_TRY(decodeNormalized(normalized.view()));
  return normalized;
}

Result<std::string> generateTOTPAt(std::string_view secret,
                                   std::chrono::system_clock::time_point at) {
  return generateTOTPAt(secret, std::chrono::floor<std::chrono::seconds>(at));
}

Result<std::string> generateTOTPAt(std::string_view secret, std::chrono::sys_seconds at) {
  OTK_TRY_ASSIGN(const SecretBytes key, decodeSecret(secret));
  return codeAt(key, at);
}

Result<std::string> generateTOTP(std::string_view secret) { return generateTOTPAt(secret, now()); }

Result<std::string> generateStoredTOTP(std::string_view secret) {
  OTK_TRY_ASSIGN(const SecretBytes key, decodeStoredSecret(secret));
  return codeAt(key, now());
}

}  // namespace otk::core
