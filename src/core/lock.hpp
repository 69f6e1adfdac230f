// The vault lock: an advisory flock on "<vault>.lock" that serialises instances of otk.
// Readers take it shared, anything that may write takes it exclusive; it is held while the
// vault is opened, changed and saved, and released on every way out.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "core/vault_location.hpp"

namespace otk::core {

/// Runs `action` (may be empty) while holding the lock of the vault at `location`, shared
/// or exclusive. A path that names an existing file other than a regular one, or one larger
/// than any vault, is refused first, before anything is made (`precheckVaultFile`). Creates
/// the vault's directory (0700) and the lock file (0600) when missing. The lock file lies beside the target, so a path that is a symbolic link and the file it
/// leads to share one lock. On a read-only file system a shared lock is taken on the
/// existing lock file opened read-only, and the action runs without a lock when there is
/// none. Gives the action's result unchanged, or the lock's own error. When `on_busy` is
/// given and another process holds the lock, it is called once before the wait begins.
[[nodiscard]] Status WithVaultLock(const VaultLocation& location, bool exclusive,
                                   const std::function<Status()>& action,
                                   const std::function<void()>& on_busy = {});

/// Takes a blocking flock on `fd`, retrying after signals.
[[nodiscard]] Status lockFile(const Fd& fd, bool exclusive);
/// Releases the flock on `fd`.
[[nodiscard]] Status unlockFile(const Fd& fd);

}  // namespace otk::core
