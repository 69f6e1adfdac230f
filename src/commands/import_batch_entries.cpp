/*
 * Parses the batch JSON into entries and checks each entry the way otk add would. parseBatch reads
 * the document in place from the secret buffer. It expects an object whose "entries" member is an
 * array of objects, and reads each object through a fixed table of six members; other top-level
 * keys are skipped. checkEntry then turns one entry into an Account or a refusal reason. The name
 * must not be a key link carrying a secret and must pass validation. The secret must not be blank
 * and is reduced to its own secret when given as a link. The timestamps must parse as RFC 3339.
 */
#include "commands/import_batch_entries.hpp"

#include <array>
#include <utility>

#include "base/json_record.hpp"
#include "base/utf8.hpp"
#include "commands/actions.hpp"

namespace otk::commands {

namespace {

using EntryMember = json::Member<BatchEntry>;

// An optional text member: null or absent leaves it unset.
template <std::optional<std::string> BatchEntry::*Field>
Status readOptionalText(json::Reader& r, BatchEntry& entry, const json::NoContext& /*ctx*/) {
  // A null leaves the field unset, just as an absent member does, so a present null is not an
  // error.
  if (json::take_null(r)) {
    return {};
  }
  std::string text;
  OTK_TRY(json::read_string(r, text));
  entry.*Field = std::move(text);
  return {};
}

// The secret goes into SecretBytes, never through an ordinary std::string.
Status readSecret(json::Reader& r, BatchEntry& entry, const json::NoContext& /*ctx*/) {
  if (json::take_null(r)) {
    return {};
  }
  SecretBytes secret;
  OTK_TRY(json::read_secret(r, secret));
  entry.Secret = std::move(secret);
  return {};
}

EntryMember readOnly(std::string_view name,
                     Status (*read)(json::Reader&, BatchEntry&, const json::NoContext&)) {
  EntryMember m;
  m.name = name;
  m.read = read;
  return m;
}

const std::array<EntryMember, 6>& entryMembers() {
  // Built once on first use and shared by every entry that is read.
  static const std::array<EntryMember, 6> members{
      readOnly("name", &readOptionalText<&BatchEntry::Name>),
      readOnly("secret", &readSecret),
      json::member<&BatchEntry::Description>("description"),
      json::member<&BatchEntry::Favorite>("favorite"),
      readOnly("created_at", &readOptionalText<&BatchEntry::CreatedAt>),
      readOnly("updated_at", &readOptionalText<&BatchEntry::UpdatedAt>),
  };
  return members;
}

Status readEntries(json::Reader& r, std::vector<BatchEntry>& entries) {
  if (r.peek() != json::Kind::array_begin) {
    return fail("entries: ожидается массив");
  }
  r.next();
  // The loop also stops at the end of input, so an unclosed array cannot loop forever.
  while (r.peek() != json::Kind::array_end && r.peek() != json::Kind::end) {
    // The index is the count read so far, so the third entry reports "entries[2]: ".
    const std::string where = "entries[" + std::to_string(entries.size()) + "]: ";
    BatchEntry entry;
    if (auto st = json::read_members(r, entry, entryMembers()); !st) {
      return fail(wrap(st.error(), where + "%w"));
    }
    // A missing name or secret fails the whole batch, whereas checkEntry's refusals affect only
    // their own entry.
    if (!entry.Name) {
      return fail(where + "нет обязательного поля \"name\"");
    }
    if (!entry.Secret) {
      return fail(where + "нет обязательного поля \"secret\"");
    }
    entries.push_back(std::move(entry));
  }
  r.next();  // array_end
  return {};
}

Status readBatch(json::Reader& r, std::vector<BatchEntry>& entries) {
  OTK_TRY(json::expect_object(r));
  r.next();
  bool seen = false;
  while (r.peek() == json::Kind::key) {
    if (!json::name_matches(r.next().text(), "entries")) {
      r.skip_value();
      continue;
    }
    // A repeated "entries" key replaces the earlier list, so the last one wins.
    entries.clear();
    OTK_TRY(readEntries(r, entries));
    seen = true;
  }
  r.next();  // object_end
  if (!seen) {
    return fail("нет обязательного поля \"entries\"");
  }
  return {};
}

// The time `text` as the vault writes it, or why it is none.
Result<DateTime> entryTime(const std::optional<std::string>& text, std::string_view member) {
  // An absent time gives a default DateTime, not an error.
  if (!text) {
    return DateTime();
  }
  auto parsed = DateTime::parse_rfc3339(*text);
  if (!parsed) {
    return fail(wrap(parsed.error(), "некорректное время " + std::string(member) + ": %w"));
  }
  return *parsed;
}

}  // namespace

Result<std::vector<BatchEntry>> parseBatch(SecretBytes&& text) {
  std::vector<BatchEntry> entries;
  if (auto st = json::read_document_in_place(
          std::move(text), [&](json::Reader& r) { return readBatch(r, entries); });
      !st) {
    return fail(wrap(st.error(), "некорректный пакет: %w"));
  }
  return entries;
}

CheckedEntry checkEntry(const BatchEntry& entry) {
  CheckedEntry checked;
  // value_or("") only guards the access; readEntries has already refused entries without a name.
  checked.name = accountName(entry.Name.value_or(""));
  // Moves the result out with the reason set and no account; the first failing check decides the
  // reason.
  auto refuse = [&](const Error& why) {
    checked.reason = why.message();
    return std::move(checked);
  };
  // Checked before validation, so a link pasted as a name is refused with its own message.
  if (keyLinkHasSecret(checked.name)) {
    return refuse(Error(std::string(kNameIsKeyLink)));
  }
  if (auto st = validateAccountName(checked.name); !st) {
    return refuse(st.error());
  }
  const std::string_view secret = entry.Secret ? entry.Secret->view() : std::string_view();
  if (utf8::trim_space(secret).empty()) {
    return refuse(Error(std::string(kEmptySecret)));
  }
  // As in add, a key link yields its secret and the link itself is never stored.
  auto given = givenSecret(secret, true);
  if (!given) {
    return refuse(given.error());
  }
  auto created = entryTime(entry.CreatedAt, "created_at");
  if (!created) {
    return refuse(created.error());
  }
  auto updated = entryTime(entry.UpdatedAt, "updated_at");
  if (!updated) {
    return refuse(updated.error());
  }
  // The account is built only after every check has passed.
  Account account;
  account.Secret = std::move(given->Secret);
  account.Description = entry.Description;
  account.Favorite = entry.Favorite;
  account.CreatedAt = *created;
  account.UpdatedAt = *updated;
  checked.account = std::move(account);
  return checked;
}

}  // namespace otk::commands
