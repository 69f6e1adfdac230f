// Fuzz target: Base32 decoding. The decoder must agree with a plain bit-by-bit reading of
// the alphabet (accept exactly the inputs made of it, give the same bytes), report the
// first byte outside the alphabet, and the encoder must invert it on whole groups.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base32.hpp"

namespace {

int symbol(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= '2' && c <= '7') {
    return c - '2' + 26;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Reference: five bits per symbol, whole bytes only; a last group of 1, 3 or 6 symbols
  // (whose bits cannot end on a byte that an encoder would write) gives nothing.
  std::string expected;
  std::size_t bad = std::string_view::npos;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = symbol(text[i]);
    if (v < 0) {
      bad = i;
      break;
    }
    buffer = (buffer << 5 | static_cast<std::uint32_t>(v)) & 0xFFFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      expected.push_back(static_cast<char>(buffer >> bits & 0xFF));
    }
    if (i % 8 == 7) {
      bits = 0;
    }
  }
  const std::size_t tail = text.size() % 8;
  if (bad == std::string_view::npos && (tail == 1 || tail == 3 || tail == 6)) {
    expected.resize(text.size() / 8 * 5);
  }

  const auto decoded = otk::base32::decode(text);
  if (bad != std::string_view::npos) {
    if (decoded ||
        decoded.error().message() != "illegal base32 data at input byte " + std::to_string(bad)) {
      __builtin_trap();
    }
  } else if (!decoded || *decoded != expected) {
    __builtin_trap();
  }

  // Encoding any bytes and decoding them gives the bytes back.
  const std::string encoded = otk::base32::encode(text);
  const auto round = otk::base32::decode(encoded);
  if (!round || *round != text) {
    __builtin_trap();
  }
  return 0;
}
