#include "base/json_writer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "base/wipe.hpp"

namespace otk::json {

namespace {

// Bytes written as they are: printable ASCII other than the quotation mark, the backslash
// and the three characters escaped for HTML.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x80; ++c) {
    plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return plain;
}();

void append_u_escape(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(v >> shift) & 0xF]);
  }
}

// The length of the run of plain bytes at the start of `s`.
std::size_t plain_run(std::string_view s) {
  std::size_t run = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a block is plain when none of its bytes is a quotation mark,
  // a backslash, '<', '>', '&', below 0x20 or above 0x7F.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; run + 16 <= s.size(); run += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + run));
    // Signed: bytes above 0x7F are negative, so below the space too.
    __m128i stop = _mm_cmplt_epi8(v, space);
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, amp));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      return run + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
  while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) {
    ++run;
  }
  return run;
}

// The bytes append_string writes for `s`, quotes included.
std::size_t string_size(std::string_view s) {
  std::size_t size = 2;
  while (!s.empty()) {
    const std::size_t run = plain_run(s);
    if (run > 0) {
      size += run;
      s.remove_prefix(run);
      continue;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t':
          size += 2;
          break;
        default:
          size += c < 0x20 || c == '<' || c == '>' || c == '&' ? 6 : 1;
      }
      s.remove_prefix(1);
      continue;
    }
    const utf8::Decoded d = utf8::decode(s);
    if (!d.valid) {
      size += 3;  // U+FFFD
    } else if (d.cp == 0x2028 || d.cp == 0x2029) {
      size += 6;
    } else {
      size += d.size;
    }
    s.remove_prefix(d.size);
  }
  return size;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    // Runs of plain bytes, the bulk of any text, are copied whole.
    const std::size_t run = plain_run(s);
    if (run > 0) {
      out.append(s.data(), run);
      s.remove_prefix(run);
      continue;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaped so that the text is safe to embed in HTML.
        case '<': case '>': case '&': append_u_escape(out, c); break;
        default:
          if (c < 0x20) {
            append_u_escape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    const utf8::Decoded d = utf8::decode(s);
    if (!d.valid) {
      utf8::append(out, utf8::kReplacement);
    } else if (d.cp == 0x2028 || d.cp == 0x2029) {
      // Line and paragraph separators end lines in JavaScript source.
      append_u_escape(out, static_cast<unsigned>(d.cp));
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  out.push_back('"');
}

void Writer::room(std::size_t n) {
  if (out_.capacity() - out_.size() >= n) {
    return;
  }
  std::string bigger;
  bigger.reserve(std::max(out_.size() + n, out_.capacity() * 2));
  bigger.assign(out_);
  wipe(out_);
  out_.swap(bigger);
}

void Writer::room_for(std::string_view text) {
  // A comma, a line break, the indent and ": " besides the text. Every byte of the text
  // may become a six-byte escape; only when there is less room than that is it measured.
  const std::size_t besides = 8 + 2 * has_members_.size();
  if (out_.capacity() - out_.size() < besides + 6 * text.size()) {
    room(besides + string_size(text));
  }
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void Writer::begin_object() {
  room(8 + 2 * has_members_.size());
  out_.push_back('{');
  has_members_.push_back(false);
}

void Writer::end_object() {
  room(8 + 2 * has_members_.size());
  const bool had_members = has_members_.back();
  has_members_.pop_back();
  if (layout_ == Layout::indented && had_members) {
    newline_indent(has_members_.size());
  }
  out_.push_back('}');
}

void Writer::key(std::string_view name) {
  room_for(name);
  if (has_members_.back()) {
    out_.push_back(',');
  }
  has_members_.back() = true;
  if (layout_ == Layout::indented) {
    newline_indent(has_members_.size());
  }
  append_string(out_, name);
  out_ += layout_ == Layout::indented ? ": " : ":";
}

void Writer::string(std::string_view s) {
  room_for(s);
  append_string(out_, s);
}

void Writer::integer(std::int64_t v) {
  room(24);
  out_ += std::to_string(v);
}

void Writer::unsigned_integer(std::uint64_t v) {
  room(24);
  out_ += std::to_string(v);
}

void Writer::boolean(bool v) {
  room(8);
  out_ += v ? "true" : "false";
}

void Writer::null() {
  room(8);
  out_ += "null";
}

std::string Writer::take() {
  std::string out = std::move(out_);
  out_.clear();
  has_members_.clear();
  return out;
}

}  // namespace otk::json
