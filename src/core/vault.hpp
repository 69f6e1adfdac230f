// An opened vault and its life cycle: opening an existing vault with the provider its
// header names, creating a new one, opening-or-creating, saving, and moving it to another
// key provider (rekey). The key stays inside the Vault and is wiped when it goes away.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/providers/keyprovider.hpp"
#include "core/store.hpp"
#include "core/vault_header.hpp"
#include "core/vault_location.hpp"

namespace otk::core {

class Vault {
 public:
  Vault(VaultLocation location, VaultHeader header, core::Payload payload, SecretBytes key,
        std::unique_ptr<KeyProvider> provider, bool created);
  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;

  std::string Path;      ///< as the caller gave it
  VaultHeader Header;    ///< as read, or as last written
  core::Payload Payload; ///< the decrypted accounts

  /// Seals the payload with a fresh nonce and replaces the file.
  [[nodiscard]] Status Save();
  /// True when this Vault was made by creating a new vault file.
  [[nodiscard]] bool WasCreated() const { return created_; }
  /// Nothing to release beyond what the destructor does.
  void Close() {}

 private:
  friend Status rekeyVault(Vault& vault, std::string_view target, const ProviderOptions& opts);
  VaultLocation location_;  // where Save writes: the location `Path` was worked out into
  SecretBytes key_;
  std::unique_ptr<KeyProvider> provider_;
  bool created_ = false;
};

/// The sentinel for creating over something that exists: "хранилище уже инициализировано".
[[nodiscard]] const Error& ErrVaultAlreadyInitialized();

/// 16 random bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] Result<std::string> newVaultID();

// The entries below take the vault's location, worked out once per command (locateVault).

/// Whether anything (a vault, any other file, a directory) exists at the location's path,
/// links followed; "не удалось проверить хранилище: %w" when that cannot be told.
[[nodiscard]] Result<bool> vaultExists(const VaultLocation& location);

[[nodiscard]] Result<Vault> openVault(const VaultLocation& location, std::string_view requested,
                                      const ProviderOptions& opts);

/// A vault key derived before the vault's lock was taken, with what it was derived for: the
/// header's vault identifier, provider and KDF parameters (the salt among them).
struct KeyAhead {
  std::string VaultID;
  std::string Provider;
  std::optional<KDFParams> KDF;
  SecretBytes Key;

  /// Whether the key was derived for what `header` names, so that it opens that vault.
  [[nodiscard]] bool fits(const VaultHeader& header) const;
};

/// The key of the vault at `location` derived now, from its header read without the lock,
/// when its provider derives the key from a passphrase (the costly part of an open; the
/// others look nothing up ahead). Nothing when there is no such vault or when the header,
/// the passphrase or the derivation fails: the open under the lock meets the same failure
/// and reports it.
[[nodiscard]] std::optional<KeyAhead> deriveKeyAhead(const VaultLocation& location,
                                                     const ProviderOptions& opts);

/// `openVault` that takes the key of `ahead` (may be null) when `fits` the header read now,
/// and otherwise derives the key again as `openVault` does: the vault may have changed (a
/// rekey, another passphrase) since the key was derived.
[[nodiscard]] Result<Vault> openVault(const VaultLocation& location, std::string_view requested,
                                      const ProviderOptions& opts, const KeyAhead* ahead);
/// The account `name` of the vault at `location`, opened as `openVault` opens it and checked
/// whole, or nothing when it has no such account. Only that account is kept in memory, and
/// there is no Vault to save: the way for commands that only read one account.
[[nodiscard]] Result<std::optional<Account>> lookupAccount(const VaultLocation& location,
                                                           std::string_view requested,
                                                           const ProviderOptions& opts,
                                                           std::string_view name);
[[nodiscard]] Result<Vault> createVault(const VaultLocation& location, std::string_view requested,
                                        const ProviderOptions& opts);
[[nodiscard]] Result<Vault> openOrCreateVault(const VaultLocation& location,
                                              std::string_view requested,
                                              const ProviderOptions& opts);
/// Moves `vault` to the provider `target` names; the file is replaced in one step.
[[nodiscard]] Status rekeyVault(Vault& vault, std::string_view target, const ProviderOptions& opts);

}  // namespace otk::core
