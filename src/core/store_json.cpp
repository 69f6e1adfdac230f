#include "core/store_json.hpp"

#include "base/json_reader.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"

namespace otk::core {

namespace {

// An account's members, in the order they are written.
constexpr json::Member<Account> kAccountMembers[] = {
    json::member<&Account::Secret>("secret"),
    json::member<&Account::Description>("description", json::Omit::empty),
    json::member<&Account::Favorite>("favorite", json::Omit::empty),
    json::member<&Account::CreatedAt>("created_at"),
    json::member<&Account::UpdatedAt>("updated_at"),
};

// Which accounts a reading keeps: all of them, or the one of a given name.
struct Keep {
  std::optional<std::string_view> only;
  bool operator()(std::string_view name) const { return !only || name == *only; }
};

Status readAccounts(json::Reader& r, Payload& p, const Keep& keep) {
  if (json::take_null(r)) {
    p.Accounts.reset();
    return {};
  }
  AccountMap map;
  const auto entry = [&](std::string_view name, json::Reader& v) -> Status {
    Account a;  // a repeated name is read afresh and replaces the earlier record
    const Status read = json::read_record(v, a, kAccountMembers);
    if (read && keep(name)) {
      // Vaults are written with their names in byte order: the end is the place to look first.
      map.insert_or_assign(map.end(), std::string(name), std::move(a));
    }
    return read;
  };
  OTK_TRY(json::read_map(r, entry));
  p.Accounts = std::move(map);
  return {};
}

// The map is written in its order, which is the names' byte order; an absent map as null.
Status writeAccounts(json::Writer& w, const Payload& p, std::string_view /*name*/) {
  if (!p.Accounts) {
    w.null();
    return {};
  }
  w.begin_object();
  for (const auto& [name, account] : *p.Accounts) {
    w.key(name);
    OTK_TRY(json::write_record(w, account, kAccountMembers));
  }
  w.end_object();
  return {};
}

std::size_t accountsSize(const Payload& p) {
  std::size_t size = 4;
  if (p.Accounts) {
    for (const auto& [name, account] : *p.Accounts) {
      size += name.size() + 6 + json::members_size(account, kAccountMembers);
    }
  }
  return size;
}

// The payload's one member; reading it may keep only some accounts.
constexpr json::Member<Payload, Keep> kPayloadMembers[] = {
    {.name = "accounts", .read = readAccounts, .write = writeAccounts, .size = accountsSize},
};

}  // namespace

Result<SecretBytes> marshalPayload(const Payload& payload) {
  json::Writer w;
  // Texts with escapes may need more than the estimate; the writer then grows as usual.
  w.reserve(2 + json::members_size(payload, kPayloadMembers));
  OTK_TRY(json::write_record(w, payload, kPayloadMembers));
  return w.take();
}

Result<Payload> parsePayload(std::string_view text) {
  return json::parse_record<Payload>(text, kPayloadMembers);
}

Result<Payload> parsePayloadBuffer(SecretBytes&& text) {
  return json::parse_record<Payload>(std::move(text), kPayloadMembers);
}

Result<std::optional<Account>> parsePayloadAccount(SecretBytes&& text, std::string_view name) {
  OTK_TRY_ASSIGN(Payload p, json::parse_record<Payload>(std::move(text), kPayloadMembers,
                                                        Keep{name}));
  if (!p.Accounts || p.Accounts->empty()) {
    return std::nullopt;
  }
  return std::move(p.Accounts->begin()->second);
}

}  // namespace otk::core
