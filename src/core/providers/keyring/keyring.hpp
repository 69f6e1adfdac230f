// The keyring provider's naming of entries and the constants of the keyring probe. The
// provider itself, the OS keyring adapter and the probe are declared in keyprovider.hpp.
#pragma once

#include <chrono>
#include <string>

namespace otk::core {

/// The user name of the probe's entry.
inline constexpr const char* kKeyringProbeUser = "probe:availability";
/// How long keyringAvailable waits for the keyring to answer.
inline constexpr std::chrono::seconds kKeyringProbeTimeout{2};

/// The keyring user name of vault `vaultID`'s entry: "vault:" followed by the identifier.
[[nodiscard]] std::string keyringUser(const std::string& vaultID);

}  // namespace otk::core
