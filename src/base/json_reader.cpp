#include "base/json_reader.hpp"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstring>
#include <optional>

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

// The input as RapidJSON should see it, when it differs from `in`.
std::optional<std::string> prepare_for_tokenizer(std::string_view in) {
  std::optional<std::string> out;
  auto patch = [&](std::size_t at, std::string_view with) {
    if (!out) {
      out.emplace(in);
    }
    out->replace(at, with.size(), with);
  };
  bool in_string = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
        ++i;
      } else if (c != '\\') {
        ++i;
      } else if (const long v = escape_at(in, i); v < 0) {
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
  return out;
}

// Collects RapidJSON's events as tokens and enforces the nesting limit.
class Collector : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Collector> {
 public:
  std::vector<Token> tokens;
  std::size_t depth = 0;
  bool too_deep = false;

  bool Null() { return add(Kind::null); }
  bool Bool(bool b) {
    add(Kind::boolean);
    tokens.back().boolean = b;
    return true;
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return add(Kind::number, std::string(s, n));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return add(Kind::string, valid_text(s, n));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return add(Kind::key, valid_text(s, n)); }
  bool StartObject() { return open(Kind::object_begin); }
  bool EndObject(rapidjson::SizeType) { return close(Kind::object_end); }
  bool StartArray() { return open(Kind::array_begin); }
  bool EndArray(rapidjson::SizeType) { return close(Kind::array_end); }

 private:
  static std::string valid_text(const char* s, rapidjson::SizeType n) {
    const std::string_view text(s, n);
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        return utf8::to_valid(text);
      }
    }
    return std::string(text);
  }
  bool add(Kind kind, std::string text = {}) {
    tokens.push_back(Token{kind, false, std::move(text)});
    return true;
  }
  bool open(Kind kind) {
    if (++depth > kMaxDepth) {
      too_deep = true;
      return false;
    }
    return add(kind);
  }
  bool close(Kind kind) {
    --depth;
    return add(kind);
  }
};

const char* syntax_reason(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentRootNotSingular: return "data after the value";
    case rapidjson::kParseErrorObjectMissName: return "expected a member name";
    case rapidjson::kParseErrorObjectMissColon: return "expected ':' after a member name";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket: return "expected ',' or '}'";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket: return "expected ',' or ']'";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: return "invalid \\u escape";
    case rapidjson::kParseErrorStringEscapeInvalid: return "invalid character in a string";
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
  std::optional<std::string> prepared = prepare_for_tokenizer(input);
  const std::string_view text = prepared ? std::string_view(*prepared) : input;
  rapidjson::MemoryStream stream(text.data(), text.size());
  Collector collector;
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, collector);
  if (prepared) {
    wipe_string(*prepared);
  }
  if (!ok) {
    Reader discard(std::move(collector.tokens));  // wipes what was collected
    if (collector.too_deep) {
      return fail("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    if (ok.Offset() >= text.size()) {
      return fail("json: unexpected end of input");
    }
    return fail("json: syntax error at byte " + std::to_string(ok.Offset()) + ": " +
                syntax_reason(ok.Code()));
  }
  // RapidJSON stops at a NUL byte as at the end of the input; anything left is trailing data.
  if (stream.Tell() != text.size()) {
    Reader discard(std::move(collector.tokens));
    return fail("json: syntax error at byte " + std::to_string(stream.Tell()) +
                ": data after the value");
  }
  return Reader(std::move(collector.tokens));
}

Reader::~Reader() {
  for (Token& t : tokens_) {
    wipe_string(t.text);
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
    const std::string& name = r.next().text;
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

Status read_map(Reader& r, const std::function<Status(std::string name, Reader&)>& entry) {
  OTK_TRY(expect_object(r));
  r.next();
  while (r.peek() == Kind::key) {
    OTK_TRY(entry(r.next().text, r));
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
  out = r.next().text;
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
  OTK_TRY_ASSIGN(out, DateTime::parse_rfc3339(r.next().text));
  return {};
}

namespace {

// The text of an integer number token, or an error for a fraction or an exponent.
Result<std::string_view> integer_text(Reader& r) {
  if (r.peek() != Kind::number) {
    return want("an integer", r.peek());
  }
  const std::string& text = r.next().text;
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

Status read_document(std::string_view input, const std::function<Status(Reader&)>& read) {
  OTK_TRY_ASSIGN(Reader r, Reader::tokenize(input));
  if (auto st = read(r); !st) {
    return fail(wrap(st.error(), "json: %w"));
  }
  return {};
}

}  // namespace otk::json
