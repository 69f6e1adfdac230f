// Reading the vault file and replacing it whole. A write makes the vault's directory when
// missing and replaces the file in one step through `AtomicFile`, so a crash leaves either
// the old or the new file. A vault path that is a symbolic link is written through: the link
// stays.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "core/vault_header.hpp"
#include "core/vault_location.hpp"

namespace otk::core {

/// The sentinel for a vault file that does not exist: "хранилище не инициализировано".
[[nodiscard]] const Error& ErrVaultNotInitialized();

/// The largest vault file that is read, far above any real vault (10,000 accounts take
/// about 1.5 MB): a larger or endless file is refused before it fills the memory.
inline constexpr std::uint64_t kMaxVaultFileSize = std::uint64_t{64} << 20;

/// Refuses a vault path that names something other than a regular file (a directory, a
/// device, a FIFO, a socket; links followed) or a file larger than `kMaxVaultFileSize`:
/// "не удалось прочитать хранилище: %w", the cause naming the path and what is wrong. A
/// missing path, or one that cannot be looked up, passes: the read reports it. Looks
/// without opening, so a FIFO never blocks it; the lock runs it before making anything.
[[nodiscard]] Status precheckVaultFile(const std::string& path);

/// Reads and validates the header of the vault at `path`. A path that is not a regular file
/// (as `precheckVaultFile`) or a file larger than `kMaxVaultFileSize` gives
/// "не удалось прочитать хранилище: %w".
[[nodiscard]] Result<VaultHeader> ReadVaultHeader(const std::string& path);

/// Whether a write first removes the temporary files earlier writes left behind.
enum class StaleTempFiles { keep, remove };

/// Makes the directory of `location` (0700, with its parents), serialises `header` and
/// replaces the file at the location's target with it (`AtomicFile`). A failed replacement
/// leaves the old file in place, except where `AtomicFile::commit` keeps the only copy.
/// With `StaleTempFiles::remove` the temporary files of cut-short writes are removed first
/// (`removeStaleTempFiles`); the callers pass it when they replace a vault they opened, never
/// when they make a new one, which may stand where a failed replacement kept its only copy.
[[nodiscard]] Status writeVaultFile(const VaultLocation& location, VaultHeader header,
                                    StaleTempFiles stale = StaleTempFiles::keep);

}  // namespace otk::core
