// The vault file's format: the header as JSON (read by the vault's JSON rules, written
// indented with one trailing line feed), the additional authenticated data built from the
// header's protecting members, and the check that provider and cipher belong together.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/vault_header.hpp"

namespace otk::core {

/// The additional authenticated data of `header`: the compact JSON of "version",
/// "vault_id", "provider", "cipher" and, when present, "kdf", built from the field values.
[[nodiscard]] Result<std::string> aad(const VaultHeader& header);

/// Checks that the provider is known and has its cipher: "plaintext" with "none",
/// "keyring" and "passphrase" with "aes-256-gcm" (texts compared byte for byte).
[[nodiscard]] Status validateVaultHeader(const VaultHeader& header);

/// Reads a header from `text` by the vault's JSON rules. Nothing is validated here; a
/// top-level null gives an all-zero header.
[[nodiscard]] Result<VaultHeader> parseVaultHeader(std::string_view text);
/// As `parseVaultHeader`, reading `text` where it is when it has `json::kPadding` bytes of
/// spare capacity; `text` is taken over and wiped when read.
[[nodiscard]] Result<VaultHeader> parseVaultHeaderBuffer(std::string&& text);

/// The bytes of the vault file for `header`: its JSON indented by two spaces per level,
/// "nonce" left out when empty and "kdf" when absent, then one line feed.
[[nodiscard]] Result<std::string> marshalVaultHeaderFile(const VaultHeader& header);

}  // namespace otk::core
