#include "core/store_json.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace otk::core {

namespace {

Status writeDatetime(json::Writer& w, std::string_view name, const DateTime& t) {
  auto text = t.format_rfc3339();
  if (!text) {
    return fail(wrap(text.error(), "json: " + std::string(name) + ": %w"));
  }
  w.key(name);
  w.string(*text);
  return {};
}

Status writeAccount(json::Writer& w, const Account& a) {
  w.begin_object();
  w.key("secret");
  w.string(a.Secret.view());
  if (!a.Description.empty()) {
    w.key("description");
    w.string(a.Description);
  }
  if (a.Favorite) {
    w.key("favorite");
    w.boolean(true);
  }
  OTK_TRY(writeDatetime(w, "created_at", a.CreatedAt));
  OTK_TRY(writeDatetime(w, "updated_at", a.UpdatedAt));
  w.end_object();
  return {};
}

Status readAccount(json::Reader& r, Account& a) {
  if (json::take_null(r)) {
    return {};
  }
  const json::Field fields[] = {
      {"secret", [&](json::Reader& v) { return json::read_secret(v, a.Secret); }},
      {"description", [&](json::Reader& v) { return json::read_string(v, a.Description); }},
      {"favorite", [&](json::Reader& v) { return json::read_bool(v, a.Favorite); }},
      {"created_at", [&](json::Reader& v) { return json::read_datetime(v, a.CreatedAt); }},
      {"updated_at", [&](json::Reader& v) { return json::read_datetime(v, a.UpdatedAt); }},
  };
  return json::read_members(r, fields);
}

// Which accounts a reading keeps: all of them, or the one of a given name.
struct Keep {
  std::optional<std::string_view> only;
  bool operator()(std::string_view name) const { return !only || name == *only; }
};

Status readAccounts(json::Reader& r, std::optional<AccountMap>& accounts, const Keep& keep) {
  if (json::take_null(r)) {
    accounts.reset();
    return {};
  }
  AccountMap map;
  const auto entry = [&](std::string_view name, json::Reader& v) -> Status {
    Account a;  // a repeated name is read afresh and replaces the earlier record
    const Status read = readAccount(v, a);
    if (read && keep(name)) {
      // Vaults are written with their names in byte order: the end is the place to look first.
      map.insert_or_assign(map.end(), std::string(name), std::move(a));
    }
    return read;
  };
  OTK_TRY(json::read_map(r, entry));
  accounts = std::move(map);
  return {};
}

}  // namespace

Result<SecretBytes> marshalPayload(const Payload& payload) {
  json::Writer w;
  if (payload.Accounts) {
    // The members' names, quotes and two date-times take about 100 bytes an account; texts
    // with escapes may need more, and the writer then grows as usual.
    std::size_t size = 16;
    for (const auto& [name, account] : *payload.Accounts) {
      size += 112 + name.size() + account.Secret.size() + account.Description.size();
    }
    w.reserve(size);
  }
  w.begin_object();
  w.key("accounts");
  if (!payload.Accounts) {
    w.null();
  } else {
    w.begin_object();
    for (const auto& [name, account] : *payload.Accounts) {
      w.key(name);
      OTK_TRY(writeAccount(w, account));
    }
    w.end_object();
  }
  w.end_object();
  return w.take();
}

namespace {

Status readPayload(json::Reader& r, Payload& p, const Keep& keep = {}) {
  if (json::take_null(r)) {
    return {};
  }
  const json::Field fields[] = {
      {"accounts", [&](json::Reader& v) { return readAccounts(v, p.Accounts, keep); }},
  };
  return json::read_members(r, fields);
}

}  // namespace

Result<Payload> parsePayload(std::string_view text) {
  Payload p;
  OTK_TRY(json::read_document(text, [&](json::Reader& r) { return readPayload(r, p); }));
  return p;
}

Result<Payload> parsePayloadBuffer(SecretBytes&& text) {
  Payload p;
  OTK_TRY(json::read_document_in_place(std::move(text),
                                       [&](json::Reader& r) { return readPayload(r, p); }));
  return p;
}

Result<std::optional<Account>> parsePayloadAccount(SecretBytes&& text, std::string_view name) {
  Payload p;
  OTK_TRY(json::read_document_in_place(
      std::move(text), [&](json::Reader& r) { return readPayload(r, p, Keep{name}); }));
  if (!p.Accounts || p.Accounts->empty()) {
    return std::nullopt;
  }
  return std::move(p.Accounts->begin()->second);
}

}  // namespace otk::core
