// The batch that otk-import-batch takes on standard input: one JSON document
// {"entries": [{"name", "secret", "description", "favorite", "created_at", "updated_at"}, ...]},
// read into entries, and each entry checked on its own by the rules `otk add` applies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/wipe.hpp"
#include "core_aliases.hpp"

namespace otk::commands {

/// The most bytes of batch text accepted.
inline constexpr std::size_t kMaxBatchBytes = std::size_t{64} << 20;

/// One entry as the batch gives it; the timestamps as written, checked later.
struct BatchEntry {
  std::optional<std::string> Name;
  std::optional<SecretBytes> Secret;
  std::string Description;
  bool Favorite = false;
  std::optional<std::string> CreatedAt;
  std::optional<std::string> UpdatedAt;
};

/// The entries of the batch `text`, in order. Fails on a text that is not such a document,
/// or on an entry without "name" or "secret" ("entries[<index>]: ...").
[[nodiscard]] Result<std::vector<BatchEntry>> parseBatch(SecretBytes&& text);

/// The entry as the account `otk add` would store under `name` (its name in the form the
/// vault keeps), or the reason `otk add` would refuse it. Timestamps left out stay zero.
struct CheckedEntry {
  std::string name;
  std::optional<Account> account;  ///< none: refused
  std::string reason;              ///< why it was refused
};
[[nodiscard]] CheckedEntry checkEntry(const BatchEntry& entry);

}  // namespace otk::commands
