/*
 * Keeps the vault's accounts in an in-memory map and enforces the name rules on each change. Every
 * Payload method calls ensure first, so an absent map acts as an empty one and is created on first
 * use. Checks run before any account is changed, so a rejected Add, Update or Rename leaves the
 * accounts as they were. Names in messages go through quoteName, and List and Favorites share
 * sortedInfos for their case-insensitive order.
 */
#include "core/store.hpp"

#include <algorithm>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "core/otpauth.hpp"
#include "core/totp.hpp"

namespace otk::core {

namespace {

constexpr std::size_t kMaxNameLength = 128;

std::unexpected<Error> accountNotFound(std::string_view name) {
  return fail("аккаунт " + quoteName(name) + " не найден");
}

// Returns the normalised text rather than the decoded key, so the stored secret stays Base32 text;
// any failure gets the "некорректный секрет" prefix.
Result<SecretBytes> checkedSecret(std::string_view secret) {
  auto normalized = normalizeAndValidateSecret(secret);
  if (!normalized) {
    return fail(wrap(normalized.error(), "некорректный секрет: %w"));
  }
  return normalized;
}

std::vector<AccountInfo> sortedInfos(const AccountMap& accounts, bool favorites_only) {
  std::vector<std::pair<std::string, AccountInfo>> keyed;
  keyed.reserve(accounts.size());
  for (const auto& [name, account] : accounts) {
    if (favorites_only && !account.Favorite) {
      continue;
    }
    keyed.emplace_back(utf8::lower(name), AccountInfo{account, name});
  }
  // Lower-cased names compare first and the original bytes break ties; for example "b", "a", "A"
  // sort as "A", "a", "b", since 'A' precedes 'a' byte-wise.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) {
      return a.first < b.first;
    }
    return a.second.Name < b.second.Name;
  });
  std::vector<AccountInfo> out;
  out.reserve(keyed.size());
  for (auto& entry : keyed) {
    out.push_back(std::move(entry.second));
  }
  return out;
}

}  // namespace

Status validateAccountName(std::string_view name) {
  if (name.empty()) {
    return fail("имя аккаунта не может быть пустым");
  }
  if (name.front() == '-') {
    return fail("имя аккаунта не может начинаться с '-'");
  }
  if (utf8::length(name) > kMaxNameLength) {
    return fail("имя аккаунта слишком длинное (максимум 128 символов)");
  }
  // Only well-formed code points are tested for spaces and controls; a malformed sequence is
  // stepped over by its decoded size and is not rejected here.
  for (std::string_view rest = name; !rest.empty();) {
    const utf8::Decoded d = utf8::decode(rest);
    if (d.valid && utf8::is_space(d.cp)) {
      return fail("имя аккаунта не может содержать пробелы");
    }
    if (d.valid && utf8::is_control(d.cp)) {
      return fail("имя аккаунта содержит недопустимые символы");
    }
    rest.remove_prefix(d.size);
  }
  return {};
}

std::string quoteName(std::string_view name) { return quote(redactKeyLink(name)); }

Payload newPayload() {
  Payload p;
  p.Accounts.emplace();
  return p;
}

void Payload::ensure() {
  if (!Accounts) {
    Accounts.emplace();
  }
}

Result<bool> Payload::Add(std::string_view name, std::string_view secret,
                          const std::optional<std::string>& description, bool force) {
  OTK_TRY(validateAccountName(name));
  // Both checks come before ensure and the lookup, so a bad name or secret leaves the map
  // untouched.
  OTK_TRY_ASSIGN(SecretBytes normalized, checkedSecret(secret));
  ensure();
  const auto it = Accounts->find(name);
  const bool present = it != Accounts->end();
  if (present && !force) {
    return fail("аккаунт " + quoteName(name) +
                " уже существует (используйте --force для перезаписи)");
  }
  Account record;
  record.Secret = std::move(normalized);
  record.CreatedAt = present ? it->second.CreatedAt : DateTime::now_utc();
  record.UpdatedAt = DateTime::now_utc();
  if (description) {
    record.Description = *description;
  } else if (present) {
    record.Description = it->second.Description;
  }
  record.Favorite = present && it->second.Favorite;
  if (present) {
    it->second = std::move(record);
  } else {
    Accounts->emplace(std::string(name), std::move(record));
  }
  // True means an existing record was overwritten, false that a new name was inserted.
  return present;
}

Status Payload::Update(std::string_view name, std::optional<std::string_view> secret,
                       const std::optional<std::string>& description) {
  ensure();
  const auto it = Accounts->find(name);
  if (it == Accounts->end()) {
    return accountNotFound(name);
  }
  if (secret) {
    // The assignment happens only on success, and the early return also skips the description, so
    // a bad secret changes nothing.
    OTK_TRY_ASSIGN(it->second.Secret, checkedSecret(*secret));
  }
  if (description) {
    it->second.Description = *description;
  }
  it->second.UpdatedAt = DateTime::now_utc();
  return {};
}

Status Payload::Rename(std::string_view old_name, std::string_view new_name) {
  OTK_TRY(validateAccountName(new_name));
  ensure();
  // Compared before the lookup, so renaming a missing account to its own name reports the
  // same-name error rather than not found.
  if (old_name == new_name) {
    return fail("новое имя совпадает со старым");
  }
  const auto it = Accounts->find(old_name);
  if (it == Accounts->end()) {
    return accountNotFound(old_name);
  }
  if (Accounts->contains(new_name)) {
    return fail("аккаунт " + quoteName(new_name) + " уже существует");
  }
  // Extracting the node re-keys the existing record without copying its secret, and reinserting
  // puts it at its new sorted position; CreatedAt is kept.
  auto node = Accounts->extract(it);
  node.key() = std::string(new_name);
  node.mapped().UpdatedAt = DateTime::now_utc();
  Accounts->insert(std::move(node));
  return {};
}

Status Payload::Remove(std::string_view name) {
  ensure();
  const auto it = Accounts->find(name);
  if (it == Accounts->end()) {
    return accountNotFound(name);
  }
  Accounts->erase(it);
  return {};
}

Status Payload::SetFavorite(std::string_view name, bool favorite) {
  ensure();
  const auto it = Accounts->find(name);
  if (it == Accounts->end()) {
    return accountNotFound(name);
  }
  it->second.Favorite = favorite;
  it->second.UpdatedAt = DateTime::now_utc();
  return {};
}

std::optional<Account> Payload::Get(std::string_view name) {
  ensure();
  const auto it = Accounts->find(name);
  if (it == Accounts->end()) {
    return std::nullopt;
  }
  // Returns a copy, so changes to the result do not reach the map.
  return it->second;
}

std::vector<AccountInfo> Payload::List() {
  ensure();
  return sortedInfos(*Accounts, false);
}

std::vector<AccountInfo> Payload::Favorites() {
  ensure();
  return sortedInfos(*Accounts, true);
}

}  // namespace otk::core
