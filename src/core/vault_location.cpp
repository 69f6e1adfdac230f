/*
 * Fills a VaultLocation from one path by following its links once, then deriving the directory and
 * lock path from the target.
 */
#include "core/vault_location.hpp"

#include "base/filesystem.hpp"
#include "base/path.hpp"

namespace otk::core {

VaultLocation locateVault(const std::string& path) {
  VaultLocation location;
  location.Path = path;
  location.Target = follow_links(path);
  location.Dir = path::dir(location.Target);
  location.LockPath = location.Target + ".lock";
  return location;
}

}  // namespace otk::core
