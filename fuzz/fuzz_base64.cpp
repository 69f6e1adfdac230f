// Fuzz target: Base64 decoding. The decoder (a table-driven fast path over whole quanta,
// then a careful quantum decoder) must agree with a plain reading of padded Base64 with
// line breaks skipped: same inputs accepted, same bytes out. Every failure names a byte
// offset inside the input, and encoding then decoding gives any bytes back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace {

int symbol(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

std::optional<std::string> reference(std::string_view text) {
  std::string s;
  for (const char c : text) {
    if (c != '\n' && c != '\r') {
      s.push_back(c);
    }
  }
  if (s.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t q = 0; q < s.size(); q += 4) {
    const bool last = q + 4 == s.size();
    std::size_t pad = 0;
    if (last && s[q + 3] == '=') {
      pad = s[q + 2] == '=' ? 2 : 1;
    }
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int x = j < 4 - pad ? symbol(s[q + j]) : 0;
      if (x < 0) {
        return std::nullopt;
      }
      v = v << 6 | static_cast<std::uint32_t>(x);
    }
    out.push_back(static_cast<char>(v >> 16 & 0xFF));
    if (pad < 2) {
      out.push_back(static_cast<char>(v >> 8 & 0xFF));
    }
    if (pad < 1) {
      out.push_back(static_cast<char>(v & 0xFF));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = otk::base64::decode(text);
  const std::optional<std::string> expected = reference(text);
  if (decoded.has_value() != expected.has_value()) {
    __builtin_trap();
  }
  if (decoded) {
    if (*decoded != *expected) {
      __builtin_trap();
    }
  } else {
    const std::string prefix = "illegal base64 data at input byte ";
    const std::string message = decoded.error().message();
    if (!message.starts_with(prefix) || std::stoul(message.substr(prefix.size())) > size) {
      __builtin_trap();
    }
  }

  const auto round = otk::base64::decode(otk::base64::encode(text));
  if (!round || *round != text) {
    __builtin_trap();
  }
  return 0;
}
