// Sealing and opening the accounts payload stored in the header's "ciphertext": AES-256-GCM
// under the vault's 32-byte key with a fresh 12-byte nonce and the header's additional
// authenticated data, or, for the cipher "none", plain Base64 of the payload's JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "core/store.hpp"
#include "core/vault_header.hpp"

namespace otk::core {

/// The values of "cipher".
inline constexpr std::string_view kCipherAES256GCM = "aes-256-gcm";
inline constexpr std::string_view kCipherNone = "none";

inline constexpr std::size_t kKeySize = 32;    ///< AES-256
inline constexpr std::size_t kNonceSize = 12;  ///< GCM nonce
inline constexpr std::size_t kTagSize = 16;    ///< GCM authentication tag

/// The text of the AEAD's failure, wrapped by the opening error.
inline constexpr std::string_view kAuthFailedText = "cipher: message authentication failed";

/// Seals `payload` into `header`'s "nonce" and "ciphertext" under `key` (ignored for the
/// cipher "none"). On failure the header is unchanged.
[[nodiscard]] Status encryptPayload(VaultHeader& header, const Payload& payload,
                                    std::string_view key);

/// Opens the payload held in `header` with `key` (ignored for the cipher "none"). A wrong
/// key and a changed header, nonce or ciphertext give the same authentication error.
[[nodiscard]] Result<Payload> decryptPayload(const VaultHeader& header, std::string_view key);

/// As `decryptPayload`, keeping only the account `name` of the checked payload (see
/// `parsePayloadAccount`).
[[nodiscard]] Result<std::optional<Account>> decryptAccount(const VaultHeader& header,
                                                            std::string_view key,
                                                            std::string_view name);

}  // namespace otk::core
