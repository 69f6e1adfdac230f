// osKeyring: the keyring store over the OS keyring, the freedesktop Secret Service on the
// session bus.
#pragma once

#include <memory>

#include "core/providers/keyring/keyring_store.hpp"

namespace otk::core {

/// The adapter onto the OS keyring (Secret Service over D-Bus); the process-wide store
/// starts as one.
[[nodiscard]] std::shared_ptr<KeyringStore> osKeyring();

}  // namespace otk::core
