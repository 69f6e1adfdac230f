// The front end's forwarding layer onto the core: the commands call the core only through
// these functions, which pass arguments and results through unchanged.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/api.hpp"

namespace otk::commands {

using core::Account;
using core::AccountInfo;
using core::ImportStats;
using core::KeyAhead;
using core::Payload;
using core::kProviderAuto;
using core::kProviderPlaintext;
using core::ProviderList;
using core::ProviderOptions;
using core::ProviderRow;
using core::SecretText;
using core::Vault;
using core::VaultLocation;

/// The providers' names joined by `separator`, the last two by `last_separator`.
inline std::string providerNames(ProviderList which, std::string_view separator,
                                 std::string_view last_separator) {
  // Each wrapper is a single return of the capitalized core function of the same meaning. Changing
  // a core signature therefore touches only the matching wrapper here.
  return core::ProviderNames(which, separator, last_separator);
}
// std::span does not own the rows, so the returned view is valid only as long as the core's
// provider table.
inline std::span<const ProviderRow> keyProviders() { return core::KeyProviders(); }
inline Result<std::string> defaultVaultPath() { return core::DefaultVaultPath(); }
inline std::string defaultVaultPathString() { return core::DefaultVaultPathString(); }
// The VaultLocation returned here is what vaultExists, openVault, lookupAccount, createVault,
// openOrCreateVault and withVaultLock take.
inline VaultLocation locateVault(const std::string& path) { return core::LocateVault(path); }
inline Result<bool> vaultExists(const VaultLocation& location) {
  return core::VaultExists(location);
}
inline Result<Vault> openVault(const VaultLocation& location, std::string_view requested,
                               const ProviderOptions& opts) {
  return core::OpenVault(location, requested, opts);
}
// The result is an optional KeyAhead, while the second openVault overload takes a pointer. A
// caller passes either the address of the held value or null, and the pointer is forwarded as
// given.
inline std::optional<KeyAhead> deriveKeyAhead(const VaultLocation& location,
                                              const ProviderOptions& opts) {
  return core::DeriveKeyAhead(location, opts);
}
// The overload without `ahead` forwards to the core overload without it; the two are not merged
// here.
inline Result<Vault> openVault(const VaultLocation& location, std::string_view requested,
                               const ProviderOptions& opts, const KeyAhead* ahead) {
  return core::OpenVault(location, requested, opts, ahead);
}
inline Result<std::optional<Account>> lookupAccount(const VaultLocation& location,
                                                    std::string_view requested,
                                                    const ProviderOptions& opts,
                                                    std::string_view name) {
  return core::LookupAccount(location, requested, opts, name);
}
inline Result<Vault> createVault(const VaultLocation& location, std::string_view requested,
                                 const ProviderOptions& opts) {
  return core::CreateVault(location, requested, opts);
}
inline Result<Vault> openOrCreateVault(const VaultLocation& location, std::string_view requested,
                                       const ProviderOptions& opts) {
  return core::OpenOrCreateVault(location, requested, opts);
}
inline Status rekeyVault(Vault& vault, std::string_view target, const ProviderOptions& opts) {
  return core::RekeyVault(vault, target, opts);
}
// on_busy defaults to an empty std::function, which is forwarded as is. Both callbacks are taken
// by const reference and are not copied in this layer.
inline Status withVaultLock(const VaultLocation& location, bool exclusive,
                            const std::function<Status()>& action,
                            const std::function<void()>& on_busy = {}) {
  return core::WithVaultLock(location, exclusive, action, on_busy);
}
// normalizeAndValidateSecret, decodeSecret and readSecretValue all return SecretBytes, so secret
// material keeps that type across the boundary.
inline Result<SecretBytes> normalizeAndValidateSecret(std::string_view secret) {
  return core::NormalizeAndValidateSecret(secret);
}
inline Result<SecretBytes> decodeSecret(std::string_view secret) {
  return core::DecodeSecret(secret);
}
inline Result<std::string> generateTOTP(std::string_view secret) {
  return core::GenerateTOTP(secret);
}
// generateTOTP and generateStoredTOTP forward to two different core functions and must not be
// swapped.
inline Result<std::string> generateStoredTOTP(std::string_view secret) {
  return core::GenerateStoredTOTP(secret);
}
inline bool keyLinkHasSecret(std::string_view text) { return core::KeyLinkHasSecret(text); }
inline Result<SecretText> secretFromText(std::string_view text) {
  return core::SecretFromText(text);
}
inline Status validateAccountName(std::string_view name) { return core::ValidateAccountName(name); }
inline std::string quoteName(std::string_view name) { return core::QuoteName(name); }
// `confirm` and `forceLine` are plain bools passed in order. Swapping them at a call site still
// compiles.
inline Result<SecretBytes> readSecretValue(const ProviderOptions& opts, std::string_view prompt,
                                           bool confirm, bool forceLine) {
  return core::ReadSecretValue(opts, prompt, confirm, forceLine);
}

/// The core's sentinels, the very same values.
inline const Error& ErrVaultNotInitialized() { return core::ErrVaultNotInitialized(); }
// Both sentinels are returned by reference to the core's own objects, so no copy is made here.
inline const Error& ErrVaultAlreadyInitialized() { return core::ErrVaultAlreadyInitialized(); }

}  // namespace otk::commands
