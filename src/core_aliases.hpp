// The front end's forwarding layer onto the core: the commands call the core only through
// these functions, which pass arguments and results through unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/api.hpp"

namespace otk::commands {

using core::Account;
using core::AccountInfo;
using core::kProviderAuto;
using core::kProviderKeyring;
using core::kProviderPassphrase;
using core::kProviderPlaintext;
using core::ProviderOptions;
using core::SecretText;
using core::Vault;

inline Result<std::string> defaultVaultPath() { return core::DefaultVaultPath(); }
inline std::string defaultVaultPathString() { return core::DefaultVaultPathString(); }
inline Result<Vault> openVault(const std::string& path, std::string_view requested,
                               const ProviderOptions& opts) {
  return core::OpenVault(path, requested, opts);
}
inline Result<std::optional<Account>> lookupAccount(const std::string& path,
                                                    std::string_view requested,
                                                    const ProviderOptions& opts,
                                                    std::string_view name) {
  return core::LookupAccount(path, requested, opts, name);
}
inline Result<Vault> createVault(const std::string& path, std::string_view requested,
                                 const ProviderOptions& opts) {
  return core::CreateVault(path, requested, opts);
}
inline Result<Vault> openOrCreateVault(const std::string& path, std::string_view requested,
                                       const ProviderOptions& opts) {
  return core::OpenOrCreateVault(path, requested, opts);
}
inline Status rekeyVault(Vault& vault, std::string_view target, const ProviderOptions& opts) {
  return core::RekeyVault(vault, target, opts);
}
inline Status withVaultLock(const std::string& path, bool exclusive,
                            const std::function<Status()>& action) {
  return core::WithVaultLock(path, exclusive, action);
}
inline Result<SecretBytes> normalizeAndValidateSecret(std::string_view secret) {
  return core::NormalizeAndValidateSecret(secret);
}
inline Result<SecretBytes> decodeSecret(std::string_view secret) {
  return core::DecodeSecret(secret);
}
inline Result<std::string> generateTOTP(std::string_view secret) {
  return core::GenerateTOTP(secret);
}
inline Result<std::string> generateStoredTOTP(std::string_view secret) {
  return core::GenerateStoredTOTP(secret);
}
inline bool keyLinkHasSecret(std::string_view text) { return core::KeyLinkHasSecret(text); }
inline Result<SecretText> secretFromText(std::string_view text) {
  return core::SecretFromText(text);
}
inline Status validateAccountName(std::string_view name) { return core::ValidateAccountName(name); }
inline std::string quoteName(std::string_view name) { return core::QuoteName(name); }
inline Result<SecretBytes> readSecretValue(const ProviderOptions& opts, std::string_view prompt,
                                           bool confirm, bool forceLine) {
  return core::ReadSecretValue(opts, prompt, confirm, forceLine);
}

/// The core's sentinels, the very same values.
inline const Error& ErrVaultNotInitialized() { return core::ErrVaultNotInitialized(); }
inline const Error& ErrVaultAlreadyInitialized() { return core::ErrVaultAlreadyInitialized(); }

}  // namespace otk::commands
