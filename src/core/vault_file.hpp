// Reading the vault file and replacing it whole. A write makes the vault's directory when
// missing and replaces the file in one step through `AtomicFile`, so a crash leaves either
// the old or the new file. A vault path that is a symbolic link is written through: the link
// stays.
#pragma once

#include <string>

#include "base/error.hpp"
#include "core/vault_header.hpp"
#include "core/vault_location.hpp"

namespace otk::core {

/// The sentinel for a vault file that does not exist: "хранилище не инициализировано".
[[nodiscard]] const Error& ErrVaultNotInitialized();

/// Reads and validates the header of the vault at `path`.
[[nodiscard]] Result<VaultHeader> ReadVaultHeader(const std::string& path);

/// Makes the directory of `location` (0700, with its parents), serialises `header` and
/// replaces the file at the location's target with it (`AtomicFile`). A failed replacement
/// leaves the old file in place, except where `AtomicFile::commit` keeps the only copy.
[[nodiscard]] Status writeVaultFile(const VaultLocation& location, VaultHeader header);

}  // namespace otk::core
