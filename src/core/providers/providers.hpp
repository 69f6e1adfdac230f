// Every key provider, one row each: its name (the header's "provider"), the cipher its
// vaults are sealed with, how it is made, whether the automatic choice may take it and what
// it needs to be available, and the header member it fills besides the nonce. Choosing a
// provider, making one by name, checking a header's pair of provider and cipher, the
// header's members and the lists of names in flag texts and messages all read this table. A
// new provider is a folder beside the others and a row here.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_record.hpp"
#include "core/providers/keyprovider.hpp"
#include "core/providers/keyring/keyring.hpp"
#include "core/providers/keyring/keyring_probe.hpp"
#include "core/providers/passphrase/passphrase.hpp"
#include "core/providers/plaintext/plaintext.hpp"
#include "core/vault_header.hpp"
#include "core/vault_seal.hpp"

namespace otk::core {

struct ProviderRow {
  std::string_view Name;    ///< the header's "provider"
  std::string_view Cipher;  ///< the header's "cipher" for this provider
  std::unique_ptr<KeyProvider> (*New)(const ProviderOptions& opts);
  /// Whether "auto" may choose it (the first such row that is available wins; one of them
  /// needs nothing to be available).
  bool Automatic = false;
  /// Asked before the provider is chosen; none: always available.
  bool (*Available)() = nullptr;
  /// The error when it is asked for by name and not available.
  std::string_view Unavailable;
  /// The header member it fills besides the nonce, written after "nonce" and part of the
  /// additional authenticated data; none (no name) when it has none.
  json::Member<VaultHeader> HeaderData = {};

  [[nodiscard]] constexpr bool hasHeaderData() const { return !HeaderData.name.empty(); }
};

/// The providers, in the order they are listed to the user.
inline constexpr ProviderRow kProviders[] = {
    {kProviderKeyring, kCipherAES256GCM, makeKeyringProvider, true, keyringAvailable,
     "keyring недоступен; используйте --key-provider passphrase", {}},
    {kProviderPassphrase, kCipherAES256GCM, makePassphraseProvider, true, nullptr, {}, kKDFMember},
    {kProviderPlaintext, kCipherNone, makePlaintextProvider, false, nullptr, {}, {}},
};

/// The provider a user may ask for that is no provider itself: the first automatic one that
/// is available.
inline constexpr std::string_view kProviderAuto = "auto";

/// The row of provider `name` (byte for byte); none for a name no provider has.
constexpr const ProviderRow* findProvider(std::string_view name) {
  for (const ProviderRow& row : kProviders) {
    if (row.Name == name) {
      return &row;
    }
  }
  return nullptr;
}

/// The cipher that vaults of `provider` are sealed with; empty for a name no provider has.
constexpr std::string_view cipherFor(std::string_view provider) {
  const ProviderRow* row = findProvider(provider);
  return row != nullptr ? row->Cipher : std::string_view();
}

/// How many providers fill a header member of their own.
constexpr std::size_t kProviderHeaderDataCount = [] {
  std::size_t n = 0;
  for (const ProviderRow& row : kProviders) {
    n += row.hasHeaderData() ? 1 : 0;
  }
  return n;
}();

/// Which names a list of providers holds: the providers, or what a user may ask for ("auto"
/// first, then the providers).
enum class ProviderList { providers, requests };

/// The names of `which`, joined by `separator`, the last two by `last_separator`.
[[nodiscard]] std::string providerNames(ProviderList which, std::string_view separator,
                                        std::string_view last_separator);

/// The providers, made by name. newKeyProvider maps the name of each row; anything else
/// fails with "неизвестный провайдер ключа %q".
[[nodiscard]] Result<std::unique_ptr<KeyProvider>> newKeyProvider(std::string_view name,
                                                                  const ProviderOptions& opts);

/// Chooses the provider for a new vault or a rekey: "auto" and "" the first automatic
/// provider that is available, a provider's name that provider when it is available.
[[nodiscard]] Result<std::string> resolveProvider(std::string_view requested);

}  // namespace otk::core
