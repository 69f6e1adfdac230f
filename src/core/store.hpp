// The accounts payload: every account of the vault by name, with its secret, description,
// favourite mark and timestamps, and the operations that add, change, rename, remove, look
// up and list accounts in memory, and that import another payload or normalise one
// (store_import.cpp). Names follow the account name rules; secrets are stored normalised.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/datetime.hpp"
#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk::core {

/// One account, members in the order they are written.
struct Account {
  SecretBytes Secret;       ///< "secret", normalised Base32
  std::string Description;  ///< "description", left out when empty
  bool Favorite = false;    ///< "favorite", left out when false
  DateTime CreatedAt;       ///< "created_at"
  DateTime UpdatedAt;       ///< "updated_at"

  bool operator==(const Account&) const = default;
};

/// An account with its name, as `List` and `Favorites` give it.
struct AccountInfo : Account {
  std::string Name;
};

/// Accounts by name, in byte order of the names; looked up with any string view.
using AccountMap = std::map<std::string, Account, std::less<>>;

/// What `Payload::Import` did with the source's entries.
struct ImportStats {
  int Added = 0;    ///< "added": names that were not present
  int Updated = 0;  ///< "updated": present names replaced (overwrite)
  int Skipped = 0;  ///< "skipped": present names left alone (no overwrite)

  bool operator==(const ImportStats&) const = default;
};

/// The decrypted content of a vault.
struct Payload {
  /// "accounts"; absent (null in JSON) counts as empty. Keys are names as given.
  std::optional<AccountMap> Accounts;

  /// Adds the account `name` with `secret`, or replaces it when `force` is set. The
  /// description is `description` when given, else the present one, else empty; the
  /// creation time and favourite mark of a replaced account stay. Gives whether an
  /// account was replaced.
  [[nodiscard]] Result<bool> Add(std::string_view name, std::string_view secret,
                                 const std::optional<std::string>& description, bool force);

  /// Changes the secret and/or the description of `name` (an empty description clears it)
  /// and moves its update time, also when neither is given.
  [[nodiscard]] Status Update(std::string_view name, std::optional<std::string_view> secret,
                              const std::optional<std::string>& description);

  /// Moves the account `old_name` to `new_name`, keeping its record.
  [[nodiscard]] Status Rename(std::string_view old_name, std::string_view new_name);

  /// Deletes the account `name`.
  [[nodiscard]] Status Remove(std::string_view name);

  /// Sets the favourite mark of `name` to `favorite`.
  [[nodiscard]] Status SetFavorite(std::string_view name, bool favorite);

  /// A copy of the account `name` (matched byte for byte), or nothing.
  [[nodiscard]] std::optional<Account> Get(std::string_view name);

  /// Every account, ordered by the lower-cased name, then by the name, both byte-wise.
  [[nodiscard]] std::vector<AccountInfo> List();

  /// The favourite accounts, in the order of `List`.
  [[nodiscard]] std::vector<AccountInfo> Favorites();

  // Import and normalisation, defined in store_import.cpp.

  /// Checks and repairs every entry in place: name rules, secret normalised, missing
  /// timestamps filled in. Stops at the first bad entry ("аккаунт %q: %w").
  [[nodiscard]] Status NormalizeAndValidate();

  /// Merges `source` (nullptr: absent) into this payload: new names are added, present
  /// ones replaced when `overwrite` is set and skipped otherwise, each entry normalised as
  /// by `NormalizeAndValidate` first. On an error the counts reached so far come with it
  /// and the entries merged before it stay.
  [[nodiscard]] std::pair<ImportStats, Status> Import(const Payload* source, bool overwrite);

  /// Makes an absent map empty.
  void ensure();
};

/// A payload with an empty map.
[[nodiscard]] Payload newPayload();

/// Checks `name` against the account name rules, first failure first.
[[nodiscard]] Status validateAccountName(std::string_view name);

/// The account name `name` as messages show it: double-quoted with escapes (`quote`), and
/// with the secret of a key link masked (`redactKeyLink`). Every message that shows a name
/// given by the user goes through this, so a link typed where a name goes never shows its
/// secret.
[[nodiscard]] std::string quoteName(std::string_view name);

}  // namespace otk::core
