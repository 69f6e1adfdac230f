// The "passphrase" key provider: the vault key is Argon2id (version 0x13) over a passphrase
// the user types, pipes in or sets in OTK_PASSPHRASE. The salt and the costs live in the
// vault header's "kdf"; nothing is kept outside the vault file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_record.hpp"
#include "core/providers/keyprovider.hpp"
#include "core/vault_header.hpp"

namespace otk::core {

inline constexpr std::string_view kProviderPassphrase = "passphrase";

/// The members of "kdf", in the order they are written (all of them, always).
inline constexpr json::Member<KDFParams> kKDFParamsMembers[] = {
    json::member<&KDFParams::Name>("name"),
    json::member<&KDFParams::Salt>("salt"),
    json::member<&KDFParams::Time>("time"),
    json::member<&KDFParams::Memory>("memory"),
    json::member<&KDFParams::Threads>("threads"),
    json::member<&KDFParams::KeyLen>("key_len"),
};
constexpr std::span<const json::Member<KDFParams>> json_members(const KDFParams* /*record*/) {
  return kKDFParamsMembers;
}

/// The header member this provider fills: "kdf", left out when absent. Like every
/// provider's member, it is read whatever the provider and is part of the additional
/// authenticated data.
inline constexpr json::Member<VaultHeader> kKDFMember =
    json::member<&VaultHeader::KDF>("kdf", json::Omit::empty);

// The parameters written when a key is created.
inline constexpr const char* kKDFName = "argon2id";
inline constexpr std::uint32_t kKDFTime = 3;             ///< passes
inline constexpr std::uint32_t kKDFMemoryKiB = 65536;    ///< 64 MiB
inline constexpr std::uint8_t kKDFThreads = 4;           ///< lanes
inline constexpr std::uint32_t kKDFKeyLen = 32;          ///< bytes
inline constexpr std::size_t kKDFSaltLen = 16;           ///< bytes

// The parameters accepted when a key is derived; both ends included.
inline constexpr std::uint32_t kKDFMinTime = 1;
inline constexpr std::uint32_t kKDFMaxTime = 10;
inline constexpr std::uint32_t kKDFMinThreads = 1;
inline constexpr std::uint32_t kKDFMaxThreads = 16;
inline constexpr std::uint32_t kKDFMinMemoryKiB = 8192;      ///< 8 MiB
inline constexpr std::uint32_t kKDFMaxMemoryKiB = 1048576;   ///< 1 GiB
inline constexpr std::size_t kKDFMinSaltLen = 16;
inline constexpr std::size_t kKDFMaxSaltLen = 64;

inline constexpr std::string_view kNewPassphrasePrompt = "Новый пароль vault: ";
inline constexpr std::string_view kPassphrasePrompt = "Пароль vault: ";

/// The checks deriveKey runs before it derives anything (see there); gives the decoded salt.
[[nodiscard]] Result<std::string> validateKDFParams(const std::optional<KDFParams>& params);

/// The vault key for `passphrase` (its bytes as read, unchanged) under `params`. The
/// parameters are checked first, in this order, each with its own message: present and
/// named "argon2id", key length 32, 1 to 10 passes, 1 to 16 lanes, 8 MiB to 1 GiB of
/// memory, a Base64 salt ("повреждённая соль KDF: %w") of 16 to 64 bytes. The `Threads`
/// lanes are computed in parallel, on as many threads as there are online processors at
/// most.
[[nodiscard]] Result<SecretBytes> deriveKey(std::string_view passphrase,
                                            const std::optional<KDFParams>& params);

/// The provider made with `opts`, through which it reads passphrases.
[[nodiscard]] std::unique_ptr<KeyProvider> makePassphraseProvider(const ProviderOptions& opts);

/// Reads passphrases through the given options (readPassphrase) and derives the key.
class passphraseProvider final : public KeyProvider {
 public:
  explicit passphraseProvider(const ProviderOptions& opts) : opts_(opts) {}

  /// Nothing is stored outside the vault file.
  [[nodiscard]] Status Cleanup(const std::string& vaultID) override;
  /// Asks for a new passphrase (confirmed when typed), draws a fresh salt and gives the key
  /// with the parameters for the header. `vaultID` is not used.
  [[nodiscard]] Result<CreatedKey> Create(const std::string& vaultID) override;
  [[nodiscard]] std::string Name() const override;
  /// Asks for the passphrase, then derives the key from the header's "kdf".
  [[nodiscard]] Result<SecretBytes> Open(const VaultHeader& header) override;

 private:
  ProviderOptions opts_;
};

}  // namespace otk::core
