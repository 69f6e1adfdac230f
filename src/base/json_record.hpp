// A record's JSON members, described once: each member's name, the field it stands for and
// how the field's kind is read and written, in the order the writer puts them. The reader,
// the writer and the writer's size estimate all walk the same list, so a new field is one
// line of it. Reading follows json_reader's rules for records (names matched without regard
// to letter case, unknown members skipped, a repeated member read again over the earlier
// one, null leaving a field as it was).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/datetime.hpp"
#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/wipe.hpp"

namespace otk::json {

/// What a reading takes along besides the record, for members that need it; most need none.
struct NoContext {};

/// When the writer leaves a member out: never, or when its value is empty (false, zero,
/// empty text, an absent record).
enum class Omit : std::uint8_t { never, empty };

/// One member of `Record`. Made with `member` for fields of the kinds below, or filled by
/// hand for a member with rules of its own.
template <class Record, class Context = NoContext>
struct Member {
  using context = Context;

  std::string_view name;
  /// Reads the member's value into the record.
  Status (*read)(Reader&, Record&, const Context&) = nullptr;
  /// Writes the member's value (not its name); `name` is for messages.
  Status (*write)(Writer&, const Record&, std::string_view name) = nullptr;
  /// False when the writer leaves the member out; none: always written.
  bool (*present)(const Record&) = nullptr;
  /// About how many bytes the written value takes.
  std::size_t (*size)(const Record&) = nullptr;
};

/// An integer field (not a boolean); its type's width and sign bound the value.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The kinds of field. A record inside a record is an optional one: null makes it absent, an
// object is read over the one already there (members it lacks keep their values), and its
// members are found by `json_members(const Sub*)` beside the record's type.

inline Status read_value(Reader& r, std::string& out) { return read_string(r, out); }
inline Status read_value(Reader& r, SecretBytes& out) { return read_secret(r, out); }
inline Status read_value(Reader& r, bool& out) { return read_bool(r, out); }
inline Status read_value(Reader& r, DateTime& out) { return read_datetime(r, out); }
template <Integer Int>
Status read_value(Reader& r, Int& out) {
  return read_integer(r, out);
}

inline Status write_value(Writer& w, std::string_view s, std::string_view /*name*/) {
  w.string(s);
  return {};
}
inline Status write_value(Writer& w, const SecretBytes& s, std::string_view /*name*/) {
  w.string(s.view());
  return {};
}
inline Status write_value(Writer& w, bool b, std::string_view /*name*/) {
  w.boolean(b);
  return {};
}
/// Fails on a date-time RFC 3339 cannot carry: "json: <name>: <error>".
inline Status write_value(Writer& w, const DateTime& t, std::string_view name) {
  auto text = t.format_rfc3339();
  if (!text) {
    return fail(wrap(text.error(), "json: " + std::string(name) + ": %w"));
  }
  w.string(*text);
  return {};
}
template <Integer Int>
Status write_value(Writer& w, Int v, std::string_view /*name*/) {
  if constexpr (std::is_signed_v<Int>) {
    w.integer(v);
  } else {
    w.unsigned_integer(v);
  }
  return {};
}

inline bool is_empty(const std::string& s) { return s.empty(); }
inline bool is_empty(const SecretBytes& s) { return s.empty(); }
inline bool is_empty(bool b) { return !b; }
/// A date-time is never left out, not even the zero time.
inline bool is_empty(const DateTime& /*t*/) { return false; }
template <Integer Int>
bool is_empty(Int v) {
  return v == 0;
}
template <class Sub>
bool is_empty(const std::optional<Sub>& v) {
  return !v.has_value();
}

inline std::size_t value_size(const std::string& s) { return s.size() + 2; }
inline std::size_t value_size(const SecretBytes& s) { return s.size() + 2; }
inline std::size_t value_size(bool /*b*/) { return 5; }
inline std::size_t value_size(const DateTime& /*t*/) { return 32; }  // nanoseconds and zone
template <Integer Int>
std::size_t value_size(Int /*v*/) {
  return 20;
}

/// What the members of `Members` take along when they are read.
template <class Members>
using ContextOf =
    typename std::remove_cvref_t<decltype(*std::begin(std::declval<const Members&>()))>::context;

/// Reads an object into `record`, member by member in order; a member's error comes back as
/// "<name>: <error>".
template <class Record, class Members>
Status read_members(Reader& r, Record& record, const Members& members,
                    const ContextOf<Members>& ctx = {}) {
  OTK_TRY(expect_object(r));
  r.next();
  while (r.peek() == Kind::key) {
    const std::string_view name = r.next().text();
    const auto* m = find_member(members, name);
    if (m == nullptr) {
      r.skip_value();
      continue;
    }
    if (auto st = m->read(r, record, ctx); !st) {
      return fail(wrap(st.error(), std::string(m->name) + ": %w"));
    }
  }
  r.next();  // object_end
  return {};
}

/// A record: null leaves it as it is, an object is read by `read_members`.
template <class Record, class Members>
Status read_record(Reader& r, Record& record, const Members& members,
                   const ContextOf<Members>& ctx = {}) {
  if (take_null(r)) {
    return {};
  }
  return read_members(r, record, members, ctx);
}

/// Writes the members of `record` that are present, names and values, without braces.
template <class Record, class Members>
Status write_members(Writer& w, const Record& record, const Members& members) {
  for (const auto& m : members) {
    if (m.present != nullptr && !m.present(record)) {
      continue;
    }
    w.key(m.name);
    OTK_TRY(m.write(w, record, m.name));
  }
  return {};
}

/// Writes `record` as an object.
template <class Record, class Members>
Status write_record(Writer& w, const Record& record, const Members& members) {
  w.begin_object();
  OTK_TRY(write_members(w, record, members));
  w.end_object();
  return {};
}

/// About how many bytes `record`'s members take when written compact, without braces.
template <class Record, class Members>
std::size_t members_size(const Record& record, const Members& members) {
  std::size_t n = 0;
  for (const auto& m : members) {
    if (m.present == nullptr || m.present(record)) {
      n += m.name.size() + 4 + m.size(record);  // quotes, colon and comma
    }
  }
  return n;
}

template <class Sub>
Status read_value(Reader& r, std::optional<Sub>& out) {
  if (take_null(r)) {
    out.reset();
    return {};
  }
  OTK_TRY(expect_object(r));
  Sub& sub = out ? *out : out.emplace();
  return read_members(r, sub, json_members(static_cast<const Sub*>(nullptr)));
}
template <class Sub>
Status write_value(Writer& w, const std::optional<Sub>& v, std::string_view /*name*/) {
  if (!v) {
    w.null();
    return {};
  }
  return write_record(w, *v, json_members(static_cast<const Sub*>(nullptr)));
}
template <class Sub>
std::size_t value_size(const std::optional<Sub>& v) {
  return v ? 2 + members_size(*v, json_members(static_cast<const Sub*>(nullptr))) : 4;
}

/// The record type and field type of a pointer to a data member.
template <class Pointer>
struct MemberPointer;
template <class Record, class Value>
struct MemberPointer<Value Record::*> {
  using record = Record;
  using value = Value;
};

/// The member `name` for the field `Field` (a pointer to a data member), read, written,
/// left out and sized by the field's kind.
template <auto Field, class Context = NoContext>
constexpr auto member(std::string_view name, Omit omit = Omit::never) {
  using Record = typename MemberPointer<decltype(Field)>::record;
  Member<Record, Context> m;
  m.name = name;
  m.read = [](Reader& r, Record& record, const Context&) { return read_value(r, record.*Field); };
  m.write = [](Writer& w, const Record& record, std::string_view n) {
    return write_value(w, record.*Field, n);
  };
  if (omit == Omit::empty) {
    m.present = [](const Record& record) { return !is_empty(record.*Field); };
  }
  m.size = [](const Record& record) { return value_size(record.*Field); };
  return m;
}

/// Reads the one value of `text` as a `Record` described by `members`; a top-level null
/// gives a record with every field as it is made.
template <class Record, class Members>
Result<Record> parse_record(std::string_view text, const Members& members,
                            const ContextOf<Members>& ctx = {}) {
  Record record;
  OTK_TRY(read_document(text, [&](Reader& r) { return read_record(r, record, members, ctx); }));
  return record;
}

/// As `parse_record`, over a buffer read where it is (`read_document_in_place`).
template <class Record, class Members>
Result<Record> parse_record(SecretBytes&& text, const Members& members,
                            const ContextOf<Members>& ctx = {}) {
  Record record;
  OTK_TRY(read_document_in_place(std::move(text),
                                 [&](Reader& r) { return read_record(r, record, members, ctx); }));
  return record;
}

/// As `parse_record`, over a buffer taken over as a `SecretBytes`.
template <class Record, class Members>
Result<Record> parse_record(std::string&& text, const Members& members,
                            const ContextOf<Members>& ctx = {}) {
  return parse_record<Record>(SecretBytes(std::move(text)), members, ctx);
}

}  // namespace otk::json
