// Reading and atomically replacing the vault file. A write goes to an exclusive temporary
// file beside the vault (".accounts-N.tmp", mode 0600), is flushed to disk, renamed over the
// vault and the directory is flushed, so a crash leaves either the old or the new file. A
// vault path that is a symbolic link is written through: the link stays.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/vault_header.hpp"
#include "core/vault_location.hpp"

namespace otk::core {

/// The sentinel for a vault file that does not exist: "хранилище не инициализировано".
[[nodiscard]] const Error& ErrVaultNotInitialized();

/// Reads and validates the header of the vault at `path`.
[[nodiscard]] Result<VaultHeader> ReadVaultHeader(const std::string& path);

/// Makes the directory of `location`, serialises `header` and replaces the file at the
/// location's target with it atomically. A failed
/// rename leaves the old file in place; only an empty directory at `path` is removed for a
/// second try. When that second rename fails too, the temporary file is kept as the only
/// copy and the error is marked Errc::vault_copy_kept: the key that copy was sealed under
/// must then stay where it is.
[[nodiscard]] Status writeVaultFile(const VaultLocation& location, VaultHeader header);

/// Replaces the file at the target of `location` with `data` atomically (the steps above) in
/// the location's directory, which must exist. When the path is a symbolic link, the file it
/// leads to is replaced and the link is kept.
[[nodiscard]] Status replaceFileAtomically(const VaultLocation& location, std::string_view data);

}  // namespace otk::core
