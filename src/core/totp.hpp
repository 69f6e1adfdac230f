// TOTP secrets and codes: the canonical stored form of a secret, its Base32 decoding, and
// six-digit RFC 6238 codes (HMAC-SHA1, 30-second steps from the Unix epoch).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk::core {

/// White space removed, upper-cased (simple case mapping), trailing "=" removed.
[[nodiscard]] SecretBytes normalizeSecret(std::string_view secret);

/// The key bytes of a secret, never empty, or "секретный ключ не может быть пустым" (nothing
/// left after normalising, or no byte decoded) / "ошибка декодирования секретного ключа: %w".
[[nodiscard]] Result<SecretBytes> decodeSecret(std::string_view secret);

/// As `decodeSecret` for a secret as the vault stores it: one in normalised form is decoded
/// as it is, without normalising it again; any other text takes `decodeSecret`'s way, so the
/// key and the errors are the same.
[[nodiscard]] Result<SecretBytes> decodeStoredSecret(std::string_view secret);

/// The normalised secret when it decodes, else the decoding error.
[[nodiscard]] Result<SecretBytes> normalizeAndValidateSecret(std::string_view secret);

/// The code of `secret` for the 30-second step that holds the second `at`.
[[nodiscard]] Result<std::string> generateTOTPAt(std::string_view secret,
                                                 std::chrono::sys_seconds at);
/// The same for an instant; its fraction of a second goes toward the earlier second.
[[nodiscard]] Result<std::string> generateTOTPAt(std::string_view secret,
                                                 std::chrono::system_clock::time_point at);

/// The code of `secret` for the wall clock's current time.
[[nodiscard]] Result<std::string> generateTOTP(std::string_view secret);

/// The same for a secret as the vault stores it (see `decodeStoredSecret`).
[[nodiscard]] Result<std::string> generateStoredTOTP(std::string_view secret);

}  // namespace otk::core
