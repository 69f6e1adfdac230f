// Reads JSON by the vault's rules. The text must be exactly one JSON value (whitespace
// around it allowed, nesting at most 10000 deep); invalid UTF-8 in texts reads as U+FFFD;
// numbers are kept as written and checked against the width and sign of the field they
// are read into. Records are read member by member: names match fields without regard to
// letter case (an exact match preferred), unknown members are skipped, a repeated member
// is read again over the earlier one, and null leaves a scalar field as it was.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/datetime.hpp"
#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk::json {

/// Nesting deeper than this many objects and arrays is refused.
inline constexpr std::size_t kMaxDepth = 10000;

/// Spare capacity beyond its size that lets a buffer be read where it is (the reader pads
/// its input with this many NUL bytes).
inline constexpr std::size_t kPadding = 16;

enum class Kind : std::uint8_t {
  object_begin,
  object_end,
  array_begin,
  array_end,
  key,
  string,
  number,
  boolean,
  null,
  end,  ///< past the last token
};

/// One token: 16 bytes.
struct Token {
  const char* data = nullptr;
  std::uint32_t size = 0;
  Kind kind = Kind::end;
  bool boolean = false;  ///< the value of a boolean

  /// A key or string (valid UTF-8), or a number as written; valid while the reader lives.
  [[nodiscard]] std::string_view text() const { return {data, size}; }
};
static_assert(sizeof(Token) == 16);

/// The tokens of one JSON value, read front to back in one pass as they are asked for.
/// Texts are decoded where they stand in the reader's buffer; a syntax error ends the
/// tokens (`Kind::end` from then on) and is kept for `finish`.
class Reader {
 public:
  /// A reader over a copy of `input`.
  explicit Reader(std::string_view input);
  /// A reader over `input` where it is when it has `kPadding` bytes of spare capacity (else
  /// over a copy); the reader owns the bytes from then on.
  explicit Reader(SecretBytes&& input);

  Reader(Reader&&) = delete;
  Reader& operator=(Reader&&) = delete;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  /// The texts, which may hold secrets, are wiped with their buffers.
  ~Reader();

  /// The kind of the next token (`Kind::end` after the value, or after a syntax error).
  [[nodiscard]] Kind peek();
  /// Consumes the next token (an end token at the end).
  Token next();
  /// Consumes one whole value (a scalar, or an object or array with its contents).
  void skip_value();
  /// Reads what is left of the input and gives its first syntax error, if any: the input
  /// must be exactly one JSON value. Errors read "json: ..." and never quote the input.
  [[nodiscard]] Status finish();

 private:
  enum class State : std::uint8_t { root, value, first_member, first_element, after_value, done };

  void advance();
  void read_value();
  bool read_text(Kind kind);
  bool read_escape(const char*& in, char*& out);
  void read_number();
  void read_literal(std::string_view word, Kind kind, bool value);
  void open(Kind kind, char closer, State next);
  void close(const char* at);
  void fail_at(const char* at, const char* reason);
  void fail_with(std::string message);

  // The input with `kPadding` NUL bytes after it: every 16-byte load that starts inside the
  // input stays inside the buffer. Texts point into it or, when they had to be repaired,
  // into `repaired_`, which keeps them where they are as it grows.
  SecretBytes buffer_;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  const char* pos_ = nullptr;
  std::deque<SecretBytes> repaired_;
  std::string closers_;  // one '}' or ']' per open container
  Token current_;
  bool has_current_ = false;
  State state_ = State::root;
  std::optional<Error> error_;
};

/// A member of a record: its JSON name (ASCII) and how its value is read.
struct Field {
  std::string_view name;
  std::function<Status(Reader&)> read;
};

/// True when the member name `member` equals the field name `field` (ASCII) under Unicode
/// simple case folding.
[[nodiscard]] bool name_matches(std::string_view member, std::string_view field);

/// Consumes a null and gives true, or consumes nothing and gives false.
[[nodiscard]] bool take_null(Reader& r);

/// An error unless the next value is an object.
[[nodiscard]] Status expect_object(Reader& r);

/// The field of `fields` (each with a `name`) that a JSON member named `member` fills: the
/// one named exactly so, else one named so without regard to letter case; none when there
/// is neither.
template <class Fields>
auto find_member(const Fields& fields, std::string_view member)
    -> const std::remove_reference_t<decltype(*std::begin(fields))>* {
  for (const auto& f : fields) {
    if (f.name == member) {
      return &f;
    }
  }
  for (const auto& f : fields) {
    if (name_matches(member, f.name)) {
      return &f;
    }
  }
  return nullptr;
}

/// Reads an object into `fields`, member by member in order: the field named exactly like
/// the member, else one that matches without regard to case, else the value is skipped.
/// A field's error comes back as "<name>: <error>".
[[nodiscard]] Status read_members(Reader& r, std::span<const Field> fields);

/// Reads an object as a map: `entry` is called with each member name in order and reads
/// the value.
[[nodiscard]] Status read_map(Reader& r,
                              const std::function<Status(std::string_view name, Reader&)>& entry);

/// Scalar fields: null leaves `out` unchanged; a value of another JSON type is an error.
[[nodiscard]] Status read_string(Reader& r, std::string& out);
/// A string field that holds a secret.
[[nodiscard]] Status read_secret(Reader& r, SecretBytes& out);
[[nodiscard]] Status read_bool(Reader& r, bool& out);
/// A date-time as RFC 3339 text.
[[nodiscard]] Status read_datetime(Reader& r, DateTime& out);
/// An integer written without fraction or exponent, within [`min`, `max`]; `what` names
/// the field's type in messages.
[[nodiscard]] Status read_int64(Reader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                                std::string_view what);
[[nodiscard]] Status read_uint64(Reader& r, std::uint64_t& out, std::uint64_t max,
                                 std::string_view what);

/// The name of an integer type in messages ("uint32").
template <class Int>
constexpr std::string_view integer_type_name() {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  constexpr int bits = std::numeric_limits<Int>::digits + (std::is_signed_v<Int> ? 1 : 0);
  constexpr std::string_view names[] = {"int8", "int16", "int32", "int64",
                                        "uint8", "uint16", "uint32", "uint64"};
  constexpr std::size_t index = (bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3) +
                                (std::is_signed_v<Int> ? 0 : 4);
  return names[index];
}

/// An integer field of type `Int`: its width and sign bound the value.
template <class Int>
[[nodiscard]] Status read_integer(Reader& r, Int& out) {
  using Limits = std::numeric_limits<Int>;
  if constexpr (std::is_signed_v<Int>) {
    std::int64_t v = out;
    OTK_TRY(read_int64(r, v, Limits::min(), Limits::max(), integer_type_name<Int>()));
    out = static_cast<Int>(v);
  } else {
    std::uint64_t v = out;
    OTK_TRY(read_uint64(r, v, Limits::max(), integer_type_name<Int>()));
    out = static_cast<Int>(v);
  }
  return {};
}

/// Reads the one value of `input` with `read`. A syntax error anywhere in the input comes
/// back in preference to an error of `read`, which comes back as "json: <error>".
[[nodiscard]] Status read_document(std::string_view input,
                                   const std::function<Status(Reader&)>& read);

/// As `read_document`, over a buffer taken as `Reader(SecretBytes&&)` takes it.
[[nodiscard]] Status read_document_in_place(SecretBytes&& input,
                                            const std::function<Status(Reader&)>& read);

}  // namespace otk::json
