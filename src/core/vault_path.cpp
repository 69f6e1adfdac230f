/*
 * Finds the default vault file by joining "otk/accounts.json" onto XDG_CONFIG_HOME, or onto HOME
 * plus "/.config" when that variable is unset or empty, and cleaning the result. The string form
 * falls back to the fixed tilde path.
 */
#include "core/vault_path.hpp"

#include <cstdlib>

#include "base/path.hpp"

namespace otk::core {

namespace {

Result<std::string> userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    // A set but relative XDG_CONFIG_HOME fails here instead of falling back to HOME.
    if (xdg[0] != '/') {
      return fail("path in $XDG_CONFIG_HOME is relative");
    }
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return std::string(home) + "/.config";
}

}  // namespace

Result<std::string> defaultVaultPath() {
  auto dir = userConfigDir();
  if (!dir) {
    return fail(wrap(dir.error(), "не удалось определить каталог конфигурации: %w"));
  }
  return path::clean(*dir + "/otk/accounts.json");
}

std::string defaultVaultPathString() {
  auto p = defaultVaultPath();
  return p ? *p : std::string(kFallbackVaultPath);
}

}  // namespace otk::core
