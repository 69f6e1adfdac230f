#include "core/totp.hpp"

#include <nettle/hmac.h>

#include <array>
#include <cstdint>

#include "base/base32.hpp"
#include "base/datetime.hpp"
#include "base/utf8.hpp"
#include "base/wipe.hpp"

namespace otk::core {

std::string normalizeSecret(std::string_view secret) {
  std::string s = utf8::upper(utf8::remove_space(secret));
  while (!s.empty() && s.back() == '=') {
    s.pop_back();
  }
  return s;
}

Result<std::string> decodeSecret(std::string_view secret) {
  std::string normalized = normalizeSecret(secret);
  const WipeOnExit wipeNormalized(normalized);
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

Result<std::string> normalizeAndValidateSecret(std::string_view secret) {
  OTK_TRY(decodeSecret(secret));
  return normalizeSecret(secret);
}

Result<std::string> generateTOTPAt(std::string_view secret,
                                   std::chrono::system_clock::time_point at) {
  return generateTOTPAt(secret, std::chrono::floor<std::chrono::seconds>(at));
}

Result<std::string> generateTOTPAt(std::string_view secret, std::chrono::sys_seconds at) {
  OTK_TRY_ASSIGN(const SecretBytes key, decodeSecret(secret));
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

Result<std::string> generateTOTP(std::string_view secret) {
  // The wall clock as whole seconds (its nanoseconds are never negative, so this is the
  // earlier second), valid for every time the system reports; system_clock::now() counts
  // nanoseconds in 64 bits and wraps in 2262.
  const DateTime now = DateTime::now_utc();
  return generateTOTPAt(secret, std::chrono::sys_seconds(std::chrono::seconds(now.unix_seconds())));
}

}  // namespace otk::core
