#include "base/json_reader.hpp"

// SSE2 is part of x86-64: let the tokenizer skip white space and copy strings 16 bytes at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/utf8.hpp"

namespace otk::json {

namespace {

// ---- Tokenizing ----------------------------------------------------------------------

// RapidJSON refuses two kinds of text that are valid JSON: a \u escape of a lone UTF-16
// surrogate, and a number too large for a double. Before it sees the input, a lone
// surrogate escape is turned into the escape of U+FFFD (what it reads as), and a number
// with an exponent or with more than 20 integer digits into "0.0...0" of the same length.
// Neither number can ever be read into an integer field, so both are refused the same way
// when a field takes them and skipped alike when no field does. Offsets stay unchanged.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of the \uXXXX escape at `at`, or -1 when there is none.
long escape_at(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') {
    return -1;
  }
  long v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex(s[i])) {
      return -1;
    }
    const char c = s[i];
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Length of the JSON number at the start of `s` when `s` is exactly one, else 0.
// `int_digits` receives the number of digits before any fraction or exponent.
std::size_t json_number_length(std::string_view s, std::size_t& int_digits, bool& exponent) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    return i - start;
  };
  if (i < s.size() && s[i] == '-') {
    ++i;
  }
  int_digits = digits();
  if (int_digits == 0 || (int_digits > 1 && s[i - int_digits] == '0')) {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) {
      return 0;
    }
  }
  exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    if (digits() == 0) {
      return 0;
    }
  }
  return i == s.size() ? i : 0;
}

// Rewrites `buf` into what RapidJSON should see.
void prepare_for_tokenizer(std::span<char> buf) {
  const std::string_view in(buf.data(), buf.size());
  auto patch = [&](std::size_t at, std::string_view with) {
    std::copy(with.begin(), with.end(), buf.begin() + static_cast<std::ptrdiff_t>(at));
  };
  bool in_string = false;
  std::size_t i = 0;
  // Inside strings only quotes and backslashes matter: jump to the nearer of the two. Both
  // positions are kept until passed, so a string of many escapes is still scanned once.
  std::size_t next_backslash = 0;
  std::size_t next_quote = 0;
  auto find = [&](char ch, std::size_t from) {
    const void* at = std::memchr(in.data() + from, ch, in.size() - from);
    return at == nullptr ? in.size() : static_cast<std::size_t>(static_cast<const char*>(at) - in.data());
  };
  while (i < in.size()) {
    if (in_string) {
      if (next_backslash < i) {
        next_backslash = find('\\', i);
      }
      if (next_quote < i) {
        next_quote = find('"', i);
      }
      if (next_quote < next_backslash) {
        i = next_quote + 1;
        in_string = false;
        continue;
      }
      i = next_backslash;
      if (i >= in.size()) {
        break;
      }
    }
    const char c = in[i];
    if (in_string) {
      if (const long v = escape_at(in, i); v < 0) {
        i += 2;  // an escape of one character, or a bad one that the tokenizer reports
      } else if (v >= 0xD800 && v <= 0xDBFF) {
        const long low = escape_at(in, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          patch(i + 2, "FFFD");
          i += 6;
        }
      } else {
        if (v >= 0xDC00 && v <= 0xDFFF) {
          patch(i + 2, "FFFD");
        }
        i += 6;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < in.size() && is_number_char(in[end])) {
      ++end;
    }
    std::size_t int_digits = 0;
    bool exponent = false;
    const std::size_t n = json_number_length(in.substr(i, end - i), int_digits, exponent);
    if (n != 0 && (exponent || int_digits > 20)) {
      std::string zeros(n, '0');
      zeros[1] = '.';
      patch(i, zeros);
    }
    i = end;
  }
}

}  // namespace

// Collects RapidJSON's events as tokens and enforces the nesting limit.
class Collector : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Collector> {
 public:
  explicit Collector(Reader& reader) : r_(reader) {}

  bool too_deep = false;

  bool Null() { return add(Kind::null); }
  bool Bool(bool b) {
    add(Kind::boolean);
    r_.tokens_.back().boolean = b;
    return true;
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return add(Kind::number, std::string_view(s, n));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return add(Kind::string, text(s, n)); }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return add(Kind::key, text(s, n)); }
  bool StartObject() { return open(Kind::object_begin); }
  bool EndObject(rapidjson::SizeType) { return close(Kind::object_end); }
  bool StartArray() { return open(Kind::array_begin); }
  bool EndArray(rapidjson::SizeType) { return close(Kind::array_end); }

 private:
  // The decoded text; one with invalid UTF-8 is repaired into storage of its own.
  std::string_view text(const char* s, rapidjson::SizeType n) {
    const std::string_view raw(s, n);
    // Plain ASCII, the bulk of any vault, is skipped eight bytes at a time.
    std::size_t ascii = 0;
    for (std::uint64_t w = 0; ascii + 8 <= raw.size(); ascii += 8) {
      std::memcpy(&w, raw.data() + ascii, 8);
      if ((w & 0x8080808080808080ULL) != 0) {
        break;
      }
    }
    for (std::string_view rest = raw.substr(ascii); !rest.empty();) {
      if (static_cast<unsigned char>(rest[0]) < 0x80) {
        rest.remove_prefix(1);
        continue;
      }
      const utf8::Decoded d = utf8::decode(rest);
      if (!d.valid) {
        return r_.repaired_.emplace_back(utf8::to_valid(raw));
      }
      rest.remove_prefix(d.size);
    }
    return raw;
  }
  bool add(Kind kind, std::string_view text = {}) {
    // Lengths fit in 32 bits: RapidJSON's own are, and a repaired text (at most three times
    // as long as its input) would need a string of well over a gigabyte.
    r_.tokens_.push_back(Token{text.data(), static_cast<std::uint32_t>(text.size()), kind, false});
    return true;
  }
  bool open(Kind kind) {
    if (++depth_ > kMaxDepth) {
      too_deep = true;
      return false;
    }
    return add(kind);
  }
  bool close(Kind kind) {
    --depth_;
    return add(kind);
  }

  Reader& r_;
  std::size_t depth_ = 0;
};

namespace {

const char* syntax_reason(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentRootNotSingular: return "data after the value";
    case rapidjson::kParseErrorObjectMissName: return "expected a member name";
    case rapidjson::kParseErrorObjectMissColon: return "expected ':' after a member name";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket: return "expected ',' or '}'";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket: return "expected ',' or ']'";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: return "invalid \\u escape";
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:  // a NUL byte inside the string
      return "invalid character in a string";
    case rapidjson::kParseErrorNumberMissFraction: return "missing digits after '.'";
    case rapidjson::kParseErrorNumberMissExponent: return "missing digits in an exponent";
    default: return "invalid value";
  }
}

void wipe_string(std::string& s) {
  if (!s.empty()) {
    ::explicit_bzero(s.data(), s.size());
  }
}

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

Result<Reader> Reader::tokenize(std::string_view input) {
  std::string buffer;
  buffer.reserve(input.size() + kPadding);
  buffer.assign(input);
  return tokenize_in_place(std::move(buffer));
}

Result<Reader> Reader::tokenize_in_place(std::string&& text) {
  Reader r;
  const std::size_t size = text.size();
  if (text.capacity() - size >= kPadding) {
    r.buffer_ = std::move(text);
  } else {
    r.buffer_.reserve(size + kPadding);
    r.buffer_.assign(text);
    wipe_string(text);
  }
  const std::string_view input(r.buffer_.data(), size);  // for its size and offsets
  prepare_for_tokenizer(std::span(r.buffer_.data(), size));
  // RapidJSON decodes strings in place and stops at a NUL byte as at the end of the input.
  // Its SSE2 scanning loads whole aligned 16-byte blocks, so the block that holds that NUL
  // may reach up to 15 bytes past it: NUL padding keeps those loads inside the buffer.
  static_assert(kPadding >= 16);
  r.buffer_.append(kPadding, '\0');
  r.tokens_.reserve(size / 12);  // about one token per dozen bytes of a payload
  rapidjson::InsituStringStream stream(r.buffer_.data());
  Collector collector(r);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, collector);
  if (!ok) {
    if (collector.too_deep) {
      return fail("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    if (ok.Offset() >= input.size()) {
      return fail("json: unexpected end of input");
    }
    return fail("json: syntax error at byte " + std::to_string(ok.Offset()) + ": " +
                syntax_reason(ok.Code()));
  }
  // Stopped short of the end: at a NUL byte, which is trailing data.
  if (stream.Tell() != input.size()) {
    return fail("json: syntax error at byte " + std::to_string(stream.Tell()) +
                ": data after the value");
  }
  return r;
}

Reader::~Reader() {
  if (!buffer_.empty()) {
    ::explicit_bzero(buffer_.data(), buffer_.size());
  }
  for (std::string& s : repaired_) {
    wipe_string(s);
  }
}

Kind Reader::peek() const { return pos_ < tokens_.size() ? tokens_[pos_].kind : Kind::end; }

const Token& Reader::next() { return tokens_[pos_++]; }

void Reader::skip_value() {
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
      default:
        break;
    }
  } while (depth > 0);
}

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
    if (j >= field.size() || lower(static_cast<unsigned char>(field[j])) != folded) {
      return false;
    }
    ++j;
    member.remove_prefix(d.size);
  }
  return j == field.size();
}

bool take_null(Reader& r) {
  if (r.peek() != Kind::null) {
    return false;
  }
  r.next();
  return true;
}

Status expect_object(const Reader& r) {
  if (r.peek() != Kind::object_begin) {
    return want("an object", r.peek());
  }
  return {};
}

Status read_members(Reader& r, std::span<const Field> fields) {
  OTK_TRY(expect_object(r));
  r.next();
  while (r.peek() == Kind::key) {
    const std::string_view name = r.next().text();
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (f.name == name) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      for (const Field& f : fields) {
        if (name_matches(name, f.name)) {
          field = &f;
          break;
        }
      }
    }
    if (field == nullptr) {
      r.skip_value();
      continue;
    }
    if (auto st = field->read(r); !st) {
      return fail(wrap(st.error(), std::string(field->name) + ": %w"));
    }
  }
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
  if (ec != std::errc() || end != text.data() + text.size() || v > max) {
    return out_of_range(what);
  }
  out = v;
  return {};
}

namespace {

Status read_tokens(Reader& r, const std::function<Status(Reader&)>& read) {
  if (auto st = read(r); !st) {
    return fail(wrap(st.error(), "json: %w"));
  }
  return {};
}

}  // namespace

Status read_document(std::string_view input, const std::function<Status(Reader&)>& read) {
  OTK_TRY_ASSIGN(Reader r, Reader::tokenize(input));
  return read_tokens(r, read);
}

Status read_document_in_place(std::string&& input, const std::function<Status(Reader&)>& read) {
  OTK_TRY_ASSIGN(Reader r, Reader::tokenize_in_place(std::move(input)));
  return read_tokens(r, read);
}

}  // namespace otk::json
