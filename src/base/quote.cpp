/*
 * Renders text for messages and terminals by decoding UTF-8 one code point at a time. quote
 * escapes every non-printable point and adds quotes. visible and escape_controls share
 * escape_some, which escapes only control characters, and bidi controls too for visible. All three
 * use append_escape, so a code point gets the same escape in each.
 */
#include "base/quote.hpp"

#include "base/utf8.hpp"

namespace otk {

namespace {

void append_hex(std::string& out, unsigned long value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

// The escape `quote` writes for the non-printable code point `cp` (not a quote or backslash).
void append_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    out += "\\x";
    append_hex(out, cp, 2);
  } else if (cp < 0x10000) {
    out += "\\u";
    append_hex(out, cp, 4);
  } else {
    out += "\\U";
    append_hex(out, cp, 8);
  }
}

std::string escape_some(std::string_view s, bool bidi_too) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode(s);
    const std::string_view piece = s.substr(0, d.size);
    s.remove_prefix(d.size);
    if (!d.valid) {
      out += "\\x";
      // An invalid sequence is escaped by its first byte alone (0xFF gives \xff); the decoder's
      // size decides how many bytes are passed over.
      append_hex(out, static_cast<unsigned char>(piece[0]), 2);
    } else if (is_control(d.cp) || (bidi_too && is_bidi_control(d.cp))) {
      append_escape(out, d.cp);
    } else {
      out += piece;
    }
  }
  return out;
}

}  // namespace

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_bidi_control(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string visible(std::string_view s) { return escape_some(s, true); }

std::string escape_controls(std::string_view s) { return escape_some(s, false); }

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode(s);
    // Kept before the prefix is removed, because an invalid sequence is escaped by its first byte.
    const auto byte = static_cast<unsigned char>(s[0]);
    s.remove_prefix(d.size);
    if (!d.valid) {
      out += "\\x";
      append_hex(out, byte, 2);
      continue;
    }
    const char32_t cp = d.cp;
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (utf8::is_print(cp)) {
      utf8::append(out, cp);
      continue;
    }
    append_escape(out, cp);
  }
  out.push_back('"');
  return out;
}

}  // namespace otk
