// Where the vault lives when the user names no file: "otk/accounts.json" under the user's
// configuration directory (XDG_CONFIG_HOME, else HOME/.config).
#pragma once

#include <string>

#include "base/error.hpp"

namespace otk::core {

inline constexpr const char* kFallbackVaultPath = "~/.config/otk/accounts.json";

/// The default vault path, or "не удалось определить каталог конфигурации: %w".
[[nodiscard]] Result<std::string> defaultVaultPath();

/// The default vault path, or "~/.config/otk/accounts.json" when it cannot be determined.
[[nodiscard]] std::string defaultVaultPathString();

}  // namespace otk::core
