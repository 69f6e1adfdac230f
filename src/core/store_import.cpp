// Bringing accounts from elsewhere into the payload's form: `Payload::Import` merges another
// payload and counts what it did, `Payload::NormalizeAndValidate` checks and repairs a
// payload in place (both declared with `Payload` in store.hpp).
#include "core/store.hpp"

#include "core/totp.hpp"

namespace otk::core {

namespace {

// Brings one entry into stored form: the name must follow the rules, the secret is
// normalised, a missing creation time becomes `now` and a missing update time the
// creation time. The name itself is never changed to fit.
Status normalizeEntry(std::string_view name, Account& account, const DateTime& now) {
  auto entry_error = [&](const Error& cause) {
    return fail(wrap(cause, "аккаунт " + quoteName(name) + ": %w"));
  };
  if (auto st = validateAccountName(name); !st) {
    return entry_error(st.error());
  }
  auto secret = normalizeAndValidateSecret(account.Secret.view());
  if (!secret) {
    return entry_error(secret.error());
  }
  account.Secret = std::move(*secret);
  if (account.CreatedAt.is_zero()) {
    account.CreatedAt = now;
  }
  if (account.UpdatedAt.is_zero()) {
    account.UpdatedAt = account.CreatedAt;
  }
  return {};
}

}  // namespace

Status Payload::NormalizeAndValidate() {
  ensure();
  const DateTime now = DateTime::now_utc();
  for (auto& [name, account] : *Accounts) {
    Account normalized = account;
    OTK_TRY(normalizeEntry(name, normalized, now));
    account = std::move(normalized);
  }
  return {};
}

std::pair<ImportStats, Status> Payload::Import(const Payload* source, bool overwrite) {
  ImportStats stats;
  if (source == nullptr) {
    return {stats, fail("нет данных для импорта")};
  }
  ensure();
  if (!source->Accounts) {
    return {stats, {}};
  }
  const DateTime now = DateTime::now_utc();
  for (const auto& [name, entry] : *source->Accounts) {
    Account copy = entry;
    if (auto st = normalizeEntry(name, copy, now); !st) {
      return {stats, st};
    }
    const auto it = Accounts->find(name);
    if (it == Accounts->end()) {
      Accounts->emplace(name, std::move(copy));
      ++stats.Added;
    } else if (overwrite) {
      it->second = std::move(copy);
      ++stats.Updated;
    } else {
      ++stats.Skipped;
    }
  }
  return {stats, {}};
}

}  // namespace otk::core
