/*
 * Tokenizes JSON held in a padded buffer in one forward pass and reads the tokens into typed
 * fields. advance is a state machine over State and the closers_ stack that makes one token in
 * current_ per call, which peek and next cache through has_current_. Strings are unescaped in
 * place, so token texts point into buffer_ or repaired_ and live as long as the Reader. The first
 * error is stored, turns every later token into an end token, and comes back from finish, which
 * read_document calls after the caller's read function.
 */
#include "base/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"
#include "base/wipe.hpp"

namespace otk::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The NUL padding is no whitespace, so this scan always stops inside the buffer.
const char* skip_space(const char* p) {
  while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') {
    ++p;
  }
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // Setting bit 0x20 lowercases an ASCII letter, so 'A' (0x41) becomes 'a' (0x61); digits were
  // handled above.
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The value of the four hexadecimal digits at `p`, or -1.
long hex4(const char* p) {
  // Example: "00e9" gives 0, 0, 14, then 14*16+9 = 233. A NUL from the padding fails hex_value at
  // once, so a cut-off escape reads no further.
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_value(p[i]);
    if (d < 0) {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// The first byte at or after `p` that ends a run of plain text inside a string: a quotation
// mark, a backslash or a control character (the NUL padding after the input is one). Sets
// `high` when a byte of 0x80 or above may have been passed.
const char* plain_run_end(const char* p, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  for (;; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte stops the run when it is '"' or '\\', or when min(v, 0x1F) equals v, that is when it
    // is 0x1F or below; the unsigned minimum keeps bytes of 0x80 and above from counting as
    // control bytes.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (_mm_movemask_epi8(v) != 0) {
      high = true;  // perhaps beyond the stop: then the text is only checked needlessly
    }
    if (mask != 0) {
      // The lowest set mask bit is the first stopping byte; at the latest the NUL padding after
      // the input stops the run.
      return p + __builtin_ctz(mask);
    }
  }
#else
  for (;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) {
      return p;
    }
    if (c >= 0x80) {
      high = true;
    }
  }
#endif
}

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    const utf8::Decoded d = utf8::decode(s);
    if (!d.valid) {
      return false;
    }
    s.remove_prefix(d.size);
  }
  return true;
}

}  // namespace

// ---- Tokenizing ----------------------------------------------------------------------

Reader::Reader(std::string_view input) {
  buffer_.reserve(input.size() + kPadding);
  buffer_.assign(input);
  buffer_.append(kPadding, '\0');
  begin_ = buffer_.data();
  end_ = begin_ + input.size();
  pos_ = begin_;
}

Reader::Reader(SecretBytes&& input) : buffer_(std::move(input)) {
  const std::size_t size = buffer_.size();
  // Grows (moving the bytes and wiping the old buffer) only without the spare capacity.
  buffer_.reserve(size + kPadding);
  buffer_.append(kPadding, '\0');
  begin_ = buffer_.data();
  end_ = begin_ + size;
  pos_ = begin_;
}

Reader::~Reader() = default;

void Reader::fail_with(std::string message) {
  if (!error_) {
    error_ = Error(std::move(message));
  }
  current_ = Token{};
  has_current_ = true;
  state_ = State::done;
}

void Reader::fail_at(const char* at, const char* reason) {
  if (at >= end_) {
    fail_with("json: unexpected end of input");
    return;
  }
  fail_with("json: syntax error at byte " + std::to_string(at - begin_) + ": " + reason);
}

Kind Reader::peek() {
  if (!has_current_) {
    advance();
  }
  return current_.kind;
}

Token Reader::next() {
  if (!has_current_) {
    advance();
  }
  if (current_.kind != Kind::end) {
    has_current_ = false;
  }
  return current_;
}

void Reader::skip_value() {
  // Example: for [1,[2]] the depth goes 1, 1, 2, 2, 1, 0 and the loop stops after the outer ']'; a
  // scalar leaves depth 0 and stops after one token.
  std::size_t depth = 0;
  do {
    switch (next().kind) {
      case Kind::object_begin:
      case Kind::array_begin:
        ++depth;
        break;
      case Kind::object_end:
      case Kind::array_end:
        --depth;
        break;
      case Kind::end:
        // A syntax error or the end of input ends the skip early; finish reports the error.
        return;
      default:
        break;
    }
  } while (depth > 0);
}

Status Reader::finish() {
  // Draining the tokens runs the syntax check over the rest of the input.
  while (next().kind != Kind::end) {
  }
  if (error_) {
    return fail(*error_);
  }
  return {};
}

void Reader::advance() {
  has_current_ = true;
  const char* p = skip_space(pos_);
  pos_ = p;
  switch (state_) {
    case State::done:
      current_ = Token{};
      return;
    case State::after_value:
      // With no open container the root value is complete, and only whitespace may follow it.
      if (closers_.empty()) {
        if (p < end_) {
          fail_at(p, "data after the value");
          return;
        }
        state_ = State::done;
        current_ = Token{};
        return;
      }
      if (*p == closers_.back()) {
        close(p);
        return;
      }
      if (*p != ',') {
        fail_at(p, closers_.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        return;
      }
      // In an array the comma is followed by a value; in an object, by a member name, read after
      // the switch.
      pos_ = skip_space(p + 1);
      if (closers_.back() == ']') {
        read_value();
        return;
      }
      break;  // a member follows
    case State::first_member:
      // Only an empty object closes here; a '}' after a comma reaches the member-name check
      // instead and fails there.
      if (*p == '}') {
        close(p);
        return;
      }
      break;
    case State::first_element:
      // After '[' a ']' closes an empty array; a ']' after a comma goes to read_value instead and
      // fails as an invalid value.
      if (*p == ']') {
        close(p);
        return;
      }
      read_value();
      return;
    case State::root:
    case State::value:
      read_value();
      return;
  }
  // A member name, its colon, and then its value.
  if (*pos_ != '"') {
    fail_at(pos_, "expected a member name");
    return;
  }
  // read_text leaves pos_ after the closing quote and sets current_ to the key token; the colon is
  // consumed now so that the next call reads the value in State::value.
  if (!read_text(Kind::key)) {
    return;
  }
  const char* colon = skip_space(pos_);
  if (*colon != ':') {
    fail_at(colon, "expected ':' after a member name");
    return;
  }
  pos_ = colon + 1;
  state_ = State::value;
}

void Reader::close(const char* at) {
  // The token points at the closing byte with size 0, and the enclosing container resumes in
  // after_value.
  current_ = Token{at, 0, *at == '}' ? Kind::object_end : Kind::array_end, false};
  closers_.pop_back();
  pos_ = at + 1;
  state_ = State::after_value;
}

void Reader::open(Kind kind, char closer, State next) {
  // The check comes before the push, so at most kMaxDepth containers are ever open.
  if (closers_.size() >= kMaxDepth) {
    fail_with("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    return;
  }
  closers_.push_back(closer);
  current_ = Token{pos_, 0, kind, false};
  ++pos_;
  state_ = next;
}

void Reader::read_value() {
  // Every other byte goes to read_number, which reports it; a NUL at the end of input is reported
  // as an unexpected end.
  switch (*pos_) {
    case '{':
      open(Kind::object_begin, '}', State::first_member);
      return;
    case '[':
      open(Kind::array_begin, ']', State::first_element);
      return;
    case '"':
      if (read_text(Kind::string)) {
        state_ = State::after_value;
      }
      return;
    case 't':
      read_literal("true", Kind::boolean, true);
      return;
    case 'f':
      read_literal("false", Kind::boolean, false);
      return;
    case 'n':
      read_literal("null", Kind::null, false);
      return;
    default:
      read_number();
      return;
  }
}

void Reader::read_literal(std::string_view word, Kind kind, bool value) {
  const char* p = pos_;
  for (const char c : word) {
    // A NUL from the padding matches no letter of the word, so a cut-off literal fails as an
    // unexpected end of input.
    if (*p != c) {
      fail_at(p, "invalid value");
      return;
    }
    ++p;
  }
  current_ = Token{pos_, 0, kind, value};
  pos_ = p;
  state_ = State::after_value;
}

void Reader::read_number() {
  // Example: "-0.5e+3" reads '-', '0', ".5" and "e+3" into a number token of 7 bytes; "01" reads
  // only "0", and the '1' then fails as data after the value or as a missing comma.
  const char* p = pos_;
  if (*p == '-') {
    ++p;
  }
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (is_digit(*p)) {
      ++p;
    }
  } else {
    fail_at(p, "invalid value");
    return;
  }
  if (*p == '.') {
    ++p;
    if (!is_digit(*p)) {
      fail_at(p, "missing digits after '.'");
      return;
    }
    while (is_digit(*p)) {
      ++p;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') {
      ++p;
    }
    if (!is_digit(*p)) {
      fail_at(p, "missing digits in an exponent");
      return;
    }
    while (is_digit(*p)) {
      ++p;
    }
  }
  current_ = Token{pos_, static_cast<std::uint32_t>(p - pos_), Kind::number, false};
  pos_ = p;
  state_ = State::after_value;
}

// Decodes the escape at `in` (a backslash) to `out`, which never runs ahead of `in`: no
// escape is shorter than what it stands for. A lone UTF-16 surrogate reads as U+FFFD.
bool Reader::read_escape(const char*& in, char*& out) {
  const char* at = in;
  char c = 0;
  switch (at[1]) {
    case '"': c = '"'; break;
    case '\\': c = '\\'; break;
    case '/': c = '/'; break;
    case 'b': c = '\b'; break;
    case 'f': c = '\f'; break;
    case 'n': c = '\n'; break;
    case 'r': c = '\r'; break;
    case 't': c = '\t'; break;
    case 'u': {
      long v = hex4(at + 2);
      if (v < 0) {
        fail_at(at, "invalid \\u escape");
        return false;
      }
      in = at + 6;
      if (v >= 0xD800 && v <= 0xDBFF && in[0] == '\\' && in[1] == 'u') {
        const long low = hex4(in + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          in += 6;
        }
      }
      out = utf8::put(out, static_cast<char32_t>(v));  // a lone surrogate as U+FFFD
      return true;
    }
    default:
      fail_at(at, "invalid character in a string");
      return false;
  }
  *out++ = c;
  in = at + 2;
  return true;
}

// Reads the string whose quotation mark is at `pos_` as a token of `kind`, decoding it
// where it stands.
bool Reader::read_text(Kind kind) {
  const char* in = pos_ + 1;
  // out starts at the same offset in buffer_ as in, so the decoded text overwrites the escapes it
  // came from.
  char* const start = buffer_.data() + (in - begin_);
  char* out = start;
  bool high = false;
  for (;;) {
    const char* stop = plain_run_end(in, high);
    // Before the first escape out equals in and nothing moves; after it each run shifts left by
    // the bytes the escapes saved.
    if (out != in) {
      std::memmove(out, in, static_cast<std::size_t>(stop - in));
    }
    out += stop - in;
    in = stop;
    if (*in == '"') {
      break;
    }
    if (*in == '\\') {
      if (!read_escape(in, out)) {
        return false;
      }
      continue;
    }
    fail_at(in, "invalid character in a string");  // a control character, or the end
    return false;
  }
  pos_ = in + 1;
  std::string_view text(start, static_cast<std::size_t>(out - start));
  // The repair goes into a separate copy, because replacement characters can be longer than the
  // bytes they replace in the buffer.
  if (high && !valid_utf8(text)) {
    text = repaired_.emplace_back(utf8::to_valid(text)).view();
  }
  // Lengths fit in 32 bits: a repaired text is at most three times its input, and inputs
  // are vault files far below a gigabyte.
  current_ = Token{text.data(), static_cast<std::uint32_t>(text.size()), kind, false};
  return true;
}

namespace {

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::object_begin: return "an object";
    case Kind::array_begin: return "an array";
    case Kind::string: return "a string";
    case Kind::number: return "a number";
    case Kind::boolean: return "a boolean";
    case Kind::null: return "null";
    default: return "no value";
  }
}

std::unexpected<Error> want(std::string_view wanted, Kind got) {
  return fail("want " + std::string(wanted) + ", got " + std::string(kind_name(got)));
}

}  // namespace

bool name_matches(std::string_view member, std::string_view field) {
  auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  std::size_t j = 0;
  while (!member.empty()) {
    const utf8::Decoded d = utf8::decode(member);
    char32_t folded = 0;
    if (d.cp < 0x80) {
      folded = lower(d.cp);
    } else if (d.cp == 0x212A) {  // KELVIN SIGN folds to k
      folded = 'k';
    } else if (d.cp == 0x017F) {  // LATIN SMALL LETTER LONG S folds to s
      folded = 's';
    } else {
      return false;  // no other non-ASCII code point folds onto ASCII
    }
    // Each decoded code point matches one byte of the ASCII field name. Example: "ID" matches
    // "id", and a three-byte KELVIN SIGN matches a single "k".
    if (j >= field.size() || lower(static_cast<unsigned char>(field[j])) != folded) {
      return false;
    }
    ++j;
    member.remove_prefix(d.size);
  }
  // Both names must be used up, so "name" does not match "names".
  return j == field.size();
}

bool take_null(Reader& r) {
  if (r.peek() != Kind::null) {
    return false;
  }
  r.next();
  return true;
}

Status expect_object(Reader& r) {
  if (r.peek() != Kind::object_begin) {
    // Nothing is consumed on failure, so the reader stays where the caller left it.
    return want("an object", r.peek());
  }
  return {};
}

Status read_members(Reader& r, std::span<const Field> fields) {
  OTK_TRY(expect_object(r));
  r.next();
  while (r.peek() == Kind::key) {
    // A repeated member is looked up again and read over the earlier value.
    const Field* field = find_member(fields, r.next().text());
    if (field == nullptr) {
      r.skip_value();
      continue;
    }
    if (auto st = field->read(r); !st) {
      return fail(wrap(st.error(), std::string(field->name) + ": %w"));
    }
  }
  // The loop ends on a token that is no key: object_end in valid input, or the end token after a
  // syntax error, which finish then reports.
  r.next();  // object_end
  return {};
}

Status read_map(Reader& r, const std::function<Status(std::string_view name, Reader&)>& entry) {
  OTK_TRY(expect_object(r));
  r.next();
  while (r.peek() == Kind::key) {
    OTK_TRY(entry(r.next().text(), r));
  }
  r.next();  // object_end
  return {};
}

Status read_string(Reader& r, std::string& out) {
  if (take_null(r)) {
    return {};
  }
  if (r.peek() != Kind::string) {
    return want("a string", r.peek());
  }
  out = r.next().text();
  return {};
}

Status read_secret(Reader& r, SecretBytes& out) {
  if (take_null(r)) {
    return {};
  }
  if (r.peek() != Kind::string) {
    return want("a string", r.peek());
  }
  out.assign(r.next().text());
  return {};
}

Status read_bool(Reader& r, bool& out) {
  if (take_null(r)) {
    return {};
  }
  if (r.peek() != Kind::boolean) {
    return want("a boolean", r.peek());
  }
  out = r.next().boolean;
  return {};
}

Status read_datetime(Reader& r, DateTime& out) {
  if (take_null(r)) {
    return {};
  }
  if (r.peek() != Kind::string) {
    return want("an RFC 3339 date-time string", r.peek());
  }
  OTK_TRY_ASSIGN(out, DateTime::parse_rfc3339(r.next().text()));
  return {};
}

namespace {

// The text of an integer number token, or an error for a fraction or an exponent.
Result<std::string_view> integer_text(Reader& r) {
  if (r.peek() != Kind::number) {
    return want("an integer", r.peek());
  }
  const std::string_view text = r.next().text();
  // Any fraction or exponent is refused, even in "1.0" or "1e0".
  if (text.find_first_of(".eE") != std::string::npos) {
    return fail("number is not an integer");
  }
  return std::string_view(text);
}

std::unexpected<Error> out_of_range(std::string_view what) {
  return fail("number out of range for " + std::string(what));
}

}  // namespace

Status read_int64(Reader& r, std::int64_t& out, std::int64_t min, std::int64_t max,
                  std::string_view what) {
  if (take_null(r)) {
    return {};
  }
  OTK_TRY_ASSIGN(const std::string_view text, integer_text(r));
  std::int64_t v = 0;
  // from_chars fails with result_out_of_range beyond int64, which is reported like a value outside
  // [min, max].
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return out_of_range(what);
  }
  out = v;
  return {};
}

Status read_uint64(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view what) {
  if (take_null(r)) {
    return {};
  }
  OTK_TRY_ASSIGN(const std::string_view text, integer_text(r));
  std::uint64_t v = 0;
  // A minus sign, even on zero, is out of range for an unsigned field.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Example: for uint8, "256" parses but is above max 255, and "-0" stops at the minus sign; both
  // are out of range.
  if (ec != std::errc() || end != text.data() + text.size() || v > max) {
    return out_of_range(what);
  }
  out = v;
  return {};
}

namespace {

// A syntax error anywhere comes first: it says more about the input than a field can.
Status read_all(Reader& r, const std::function<Status(Reader&)>& read) {
  // read runs to its own end first, and finish then reads the rest, so that a syntax error found
  // later replaces read's error.
  const Status st = read(r);
  OTK_TRY(r.finish());
  if (!st) {
    return fail(wrap(st.error(), "json: %w"));
  }
  return {};
}

}  // namespace

Status read_document(std::string_view input, const std::function<Status(Reader&)>& read) {
  Reader r(input);
  return read_all(r, read);
}

Status read_document_in_place(SecretBytes&& input, const std::function<Status(Reader&)>& read) {
  Reader r(std::move(input));
  return read_all(r, read);
}

}  // namespace otk::json
