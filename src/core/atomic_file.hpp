// The vault file replaced in one step. The new content goes to a temporary file beside the
// vault (".accounts-N.tmp", N a random unsigned 32-bit number, created exclusively with
// mode 0600 and flock-ed while it lives); `commit` flushes it, renames it over the vault and flushes the directory, so
// that a crash at any moment leaves either the old file or the new one. Every other way out
// removes the temporary file, except the one case where it holds the only copy left.
//
// While the temporary file exists the signals that end a process from outside (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) are held back, so that an interrupted write still renames or
// removes its file; the signal then ends the process as it would have. Only a kill that
// cannot be caught (SIGKILL, a crash, a power loss) can leave a temporary file behind: the
// next write of the vault removes it (`removeStaleTempFiles`).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/signals.hpp"
#include "core/vault_location.hpp"

namespace otk::core {

class AtomicFile {
 public:
  /// Creates the temporary file in the directory of `location` (which must exist), to
  /// replace its `Target`: "не удалось создать временный файл: %w" when no name can be
  /// created; setting its mode to exactly 0600 fails with the error unchanged.
  [[nodiscard]] static Result<AtomicFile> create(const VaultLocation& location);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  /// Closes the temporary file and removes it, unless it was renamed into place or kept.
  ~AtomicFile();

  /// Appends `data` to the temporary file: "не удалось записать vault: %w" on failure.
  [[nodiscard]] Status write(std::string_view data);

  /// Flushes and closes the temporary file, renames it over the target, flushes the
  /// directory and sets the target's mode to 0600; errors of these steps come unchanged,
  /// except a failed rename: "не удалось заменить файл хранилища: %w". A failed rename
  /// leaves the old file in place; only an empty directory at the target is removed for a
  /// second try. When that second rename fails too, the temporary file is kept as the only
  /// copy, named in the message, and the error is marked Errc::vault_copy_kept. Called once.
  [[nodiscard]] Status commit();

 private:
  AtomicFile(SignalBlock signals, std::string target, std::string dir, std::string temp_path,
             Fd fd);
  void discard();

  SignalBlock signals_;  // held from before the file is made until it is renamed or removed
  std::string target_;
  std::string dir_;
  std::string temp_path_;  // empty once renamed or kept: nothing left to remove
  Fd fd_;
};

/// True for a name the temporary files take: ".accounts-", an unsigned 32-bit number in
/// decimal without leading zeros, ".tmp".
[[nodiscard]] bool isTempFileName(std::string_view name);

/// Removes the regular files named like temporary files (`isTempFileName`) in the directory
/// of `location`: what writes cut short by an uncatchable kill left behind. Only otk makes
/// such names there, and the caller holds the vault's exclusive lock; a file whose flock is
/// held is a write of another vault in the same directory and stays. Failures are ignored:
/// a file that stays is never read, and the write goes on.
void removeStaleTempFiles(const VaultLocation& location);

}  // namespace otk::core
