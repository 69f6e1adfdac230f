// Fuzz target: double-quoted rendering of arbitrary bytes. The result must be valid UTF-8
// in quotes with only printable code points and no bare quote inside, and reading its escapes back
// must give exactly the input: nothing the user sees can hide or alter a byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/quote.hpp"
#include "base/utf8.hpp"

namespace {

std::optional<std::uint32_t> hex(std::string_view s, std::size_t& i, int digits) {
  std::uint32_t v = 0;
  for (int k = 0; k < digits; ++k, ++i) {
    if (i >= s.size()) {
      return std::nullopt;
    }
    const char c = s[i];
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;  // the renderer writes lower-case hex only
    }
    v = v << 4 | d;
  }
  return v;
}

// The inverse of quote(), strict about every escape; nullopt for anything quote() cannot
// have produced.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') {
    return std::nullopt;
  }
  const std::string_view s = q.substr(1, q.size() - 2);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '"') {
      return std::nullopt;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i >= s.size()) {
      return std::nullopt;
    }
    const char e = s[i++];
    switch (e) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      default: break;
    }
    const int digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0) {
      return std::nullopt;
    }
    const std::optional<std::uint32_t> v = hex(s, i, digits);
    if (!v) {
      return std::nullopt;
    }
    if (e == 'x') {
      out.push_back(static_cast<char>(*v));
    } else {
      if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) {
        return std::nullopt;
      }
      otk::utf8::append(out, static_cast<char32_t>(*v));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string q = otk::quote(input);
  std::string_view rest(q);
  while (!rest.empty()) {
    const otk::utf8::Decoded d = otk::utf8::decode(rest);
    if (!d.valid || !otk::utf8::is_print(d.cp)) {
      __builtin_trap();  // invalid UTF-8 or a non-printable code point reached the output
    }
    rest.remove_prefix(d.size);
  }
  const std::optional<std::string> back = unquote(q);
  if (!back || *back != input) {
    __builtin_trap();
  }
  return 0;
}
