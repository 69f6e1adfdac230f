// The records of the vault file's header: format version, vault identifier, key provider,
// cipher, nonce, KDF parameters and the sealed payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace otk::core {

inline constexpr std::int64_t kVaultFormatVersion = 1;

/// Parameters of the passphrase key derivation, as stored in "kdf".
struct KDFParams {
  std::string Name;          ///< "name"
  std::string Salt;          ///< "salt", Base64
  std::uint32_t Time = 0;    ///< "time", passes
  std::uint32_t Memory = 0;  ///< "memory", KiB
  std::uint8_t Threads = 0;  ///< "threads", lanes
  std::uint32_t KeyLen = 0;  ///< "key_len", bytes

  bool operator==(const KDFParams&) const = default;
};

/// The top-level object of the vault file, members in file order.
struct VaultHeader {
  std::int64_t Version = 0;       ///< "version"
  std::string VaultID;            ///< "vault_id"
  std::string Provider;           ///< "provider"
  std::string Cipher;             ///< "cipher"
  std::string Nonce;              ///< "nonce", omitted when empty
  std::optional<KDFParams> KDF;   ///< "kdf", omitted when absent
  std::string Ciphertext;         ///< "ciphertext"

  bool operator==(const VaultHeader&) const = default;
};

}  // namespace otk::core
