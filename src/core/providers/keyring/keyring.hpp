// The "keyring" key provider: a random 32-byte key kept in the OS keyring, one entry per
// vault, named after the vault identifier.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/providers/keyprovider.hpp"

namespace otk::core {

inline constexpr std::string_view kProviderKeyring = "keyring";

/// The keyring user name of vault `vaultID`'s entry: "vault:" followed by the identifier.
[[nodiscard]] std::string keyringUser(const std::string& vaultID);

/// Keeps the key of each vault in the process-wide keyring store. `opts` is not used.
[[nodiscard]] std::unique_ptr<KeyProvider> makeKeyringProvider(const ProviderOptions& opts = {});

}  // namespace otk::core
