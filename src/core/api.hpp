// The core's entries for the front end. Each forwards unchanged to the function that does
// the work; the front end reaches them only through src/core_aliases.hpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/lock.hpp"
#include "core/otpauth.hpp"
#include "core/providers/providers.hpp"
#include "core/secret_input.hpp"
#include "core/store.hpp"
#include "core/totp.hpp"
#include "core/vault.hpp"
#include "core/vault_file.hpp"
#include "core/vault_location.hpp"
#include "core/vault_path.hpp"

namespace otk::core {

// Returns a plain VaultLocation, not a Result, so locating a path reports no failure here.
inline VaultLocation LocateVault(const std::string& path) { return locateVault(path); }
inline Result<bool> VaultExists(const VaultLocation& location) { return vaultExists(location); }
inline Result<Vault> OpenVault(const VaultLocation& location, std::string_view requested,
                               const ProviderOptions& opts) {
  return openVault(location, requested, opts);
}
// An optional rather than a Result: an empty answer carries no reason. A KeyAhead it yields can be
// handed by pointer to the four-argument OpenVault.
inline std::optional<KeyAhead> DeriveKeyAhead(const VaultLocation& location,
                                              const ProviderOptions& opts) {
  return deriveKeyAhead(location, opts);
}
// Differs from the three-argument form only by the `ahead` pointer, which is forwarded as given.
inline Result<Vault> OpenVault(const VaultLocation& location, std::string_view requested,
                               const ProviderOptions& opts, const KeyAhead* ahead) {
  return openVault(location, requested, opts, ahead);
}
// A missing account is an empty optional inside a successful Result, so the caller can tell it
// apart from a failed open.
inline Result<std::optional<Account>> LookupAccount(const VaultLocation& location,
                                                    std::string_view requested,
                                                    const ProviderOptions& opts,
                                                    std::string_view name) {
  return lookupAccount(location, requested, opts, name);
}
inline Result<Vault> CreateVault(const VaultLocation& location, std::string_view requested,
                                 const ProviderOptions& opts) {
  return createVault(location, requested, opts);
}
inline Result<Vault> OpenOrCreateVault(const VaultLocation& location, std::string_view requested,
                                       const ProviderOptions& opts) {
  return openOrCreateVault(location, requested, opts);
}
// Takes the opened vault by non-const reference, so its header changes in place; rekeyAction reads
// the new provider from it afterwards.
inline Status RekeyVault(Vault& vault, std::string_view target, const ProviderOptions& opts) {
  return rekeyVault(vault, target, opts);
}
// rekeyAction passes "|" as both separators when it lists the choices for --to.
inline std::string ProviderNames(ProviderList which, std::string_view separator,
                                 std::string_view last_separator) {
  return providerNames(which, separator, last_separator);
}
// A span over kProviders itself; no copy of the table is made.
inline std::span<const ProviderRow> KeyProviders() { return kProviders; }
// The Result form can report a failure; DefaultVaultPathString below returns a plain string with
// no error channel.
inline Result<std::string> DefaultVaultPath() { return defaultVaultPath(); }
inline std::string DefaultVaultPathString() { return defaultVaultPathString(); }
inline Result<SecretBytes> DecodeSecret(std::string_view secret) { return decodeSecret(secret); }
inline Result<SecretBytes> NormalizeAndValidateSecret(std::string_view secret) {
  return normalizeAndValidateSecret(secret);
}
inline Result<std::string> GenerateTOTP(std::string_view secret) { return generateTOTP(secret); }
inline Result<std::string> GenerateStoredTOTP(std::string_view secret) {
  return generateStoredTOTP(secret);
}
// Returns a plain bool; renameAction uses it to refuse an otpauth link with a secret as the new
// name.
inline bool KeyLinkHasSecret(std::string_view text) { return keyLinkHasSecret(text); }
inline Result<SecretText> SecretFromText(std::string_view text) { return secretFromText(text); }
inline Status ValidateAccountName(std::string_view name) { return validateAccountName(name); }
// Gives the quoted form of a name that the remove and rename confirmations print.
inline std::string QuoteName(std::string_view name) { return quoteName(name); }

}  // namespace otk::core
