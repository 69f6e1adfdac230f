/*
 * Decodes UTF-8 one code point at a time and builds the string functions on that loop: each
 * advances by decode's size, at least one byte, so an invalid byte is handled as one unit. put
 * encodes for append and the case mappers. Character classes and non-ASCII case mappings come from
 * utf8proc; ASCII is handled by arithmetic first. trim_space returns a view into its argument,
 * which must outlive it.
 */
#include "base/utf8.hpp"

#include <utf8proc.h>

namespace otk::utf8 {

namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

template <class Map>
std::string map_cases(std::string_view s, Map map) {
  // If every byte is ASCII, each byte is mapped as its own code point with no decoding, and the
  // length stays the same.
  bool ascii = true;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  out.reserve(s.size());
  if (ascii) {
    for (const char c : s) {
      out.push_back(static_cast<char>(map(static_cast<char32_t>(static_cast<unsigned char>(c)))));
    }
    return out;
  }
  // Otherwise each code point is decoded, mapped and encoded again.
  while (!s.empty()) {
    const Decoded d = decode(s);
    append(out, map(d.cp));
    s.remove_prefix(d.size);
  }
  return out;
}

}  // namespace

Decoded decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  // Every failure consumes only the lead byte, so the following bytes are decoded afresh by the
  // next call.
  const Decoded bad{kReplacement, 1, false};
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms of ASCII, and F5 and above no value up to U+10FFFF;
  // these and bare continuation bytes fall to bad.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    min = 0x10000;
  } else {
    return bad;
  }
  // A sequence cut off by the end of s is rejected, as with E2 82 at the end.
  if (s.size() <= need) {
    return bad;
  }
  // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is above min 0x80, so U+00E9
  // with size 2.
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!is_cont(b)) {
      return bad;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Overlong, out-of-range and surrogate results are refused: E0 80 80 yields 0, below 0x800, and
  // ED A0 80 yields 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return bad;
  }
  return {cp, need + 1, true};
}

char* put(char* out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = kReplacement;
  }
  // Example: 0xE9 is below 0x800, so it becomes 0xC0 | 3 = C3 and then 0x80 | 0x29 = A9.
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(put(bytes, cp) - bytes));
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decode(s).size);
    ++n;
  }
  return n;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Of the space separators only U+0020 counts; the other separators and every C category (controls,
// format, surrogate, private use, unassigned) give false.
bool is_print(char32_t cp) {
  if (cp == 0x20) {
    return true;
  }
  if (cp > 0x10FFFF) {
    return false;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool is_letter(char32_t cp) {
  if (cp < 0x80) {
    // Folding bit 0x20 lets one range test cover both cases: 'A' (0x41) becomes 'a' (0x61), while
    // '@' (0x40) becomes 0x60 and stays outside.
    return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  }
  if (cp > 0x10FFFF) {
    return false;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  }
  if (cp > 0x10FFFF) {
    return false;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    // All three number categories count, not only decimal digits.
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

char32_t to_upper(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  }
  // U+00DF has no simple upper-case mapping (only the full one, "SS"); utf8proc maps it
  // to U+1E9E all the same.
  if (cp == 0xDF) {
    return cp;
  }
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

char32_t to_lower(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  }
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

std::string upper(std::string_view s) { return map_cases(s, to_upper); }
std::string lower(std::string_view s) { return map_cases(s, to_lower); }

std::string_view trim_space(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = decode(s);
    if (!d.valid || !is_space(d.cp)) {
      break;
    }
    s.remove_prefix(d.size);
  }
  // Scan backwards to the start of the last code point: at most 4 bytes.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    // The walk back stops at a non-continuation byte or after three steps, the most a four-byte
    // sequence needs.
    while (start > 0 && s.size() - start < 4 && is_cont(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    const Decoded d = decode(s.substr(start));
    // Invalid bytes, or trailing bytes that are not one whole sequence, end the trim, so they are
    // kept.
    if (!d.valid || start + d.size != s.size() || !is_space(d.cp)) {
      break;
    }
    s.remove_suffix(d.size);
  }
  return s;
}

std::string remove_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Decoded d = decode(s);
    // Invalid bytes are copied unchanged, one at a time, since decode gives them size 1.
    if (!(d.valid && is_space(d.cp))) {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::string to_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Decoded d = decode(s);
    if (d.valid) {
      out.append(s.substr(0, d.size));
    } else {
      // U+FFFD is the three bytes EF BF BD, so each invalid byte grows to three.
      append(out, kReplacement);
    }
    s.remove_prefix(d.size);
  }
  return out;
}

}  // namespace otk::utf8
