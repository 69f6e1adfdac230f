/*
 * Decodes unpadded Base32 eight characters at a time, packing their 5-bit values into five bytes
 * and keeping only the bytes that a short last group fully fills. Encodes by streaming bits out
 * five at a time. Decoded bytes are kept in SecretBytes, and the per-group buffers are held in
 * Wiped holders.
 */
#include "base/base32.hpp"

#include <array>
#include <cstdint>

#include "base/wipe.hpp"

namespace otk::base32 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= '2' && c <= '7') {
    return c - '2' + 26;
  }
  return -1;
}

}  // namespace

Result<SecretBytes> decode(std::string_view text) {
  // What is decoded is a key: the output never grows (no stray copies), and the output and
  // the group buffers are wiped when decoding fails or ends.
  SecretBytes out;
  // Reserves five output bytes per eight characters, rounded down, plus one group's worth for a
  // short tail: ten characters reserve 11 bytes and need 6.
  out.reserve(text.size() * 5 / 8 + 5);
  Wiped<std::array<std::uint8_t, 8>> values;
  Wiped<std::array<std::uint8_t, 5>> group;
  for (std::size_t start = 0; start < text.size(); start += 8) {
    std::array<std::uint8_t, 8>& v = *values;
    // Cleared for each group so that the empty slots of a short last group pack as zero bits.
    v = {};
    const std::size_t len = std::min<std::size_t>(8, text.size() - start);
    for (std::size_t j = 0; j < len; ++j) {
      const int x = value_of(static_cast<unsigned char>(text[start + j]));
      if (x < 0) {
        return fail("illegal base32 data at input byte " + std::to_string(start + j));
      }
      v[j] = static_cast<std::uint8_t>(x);
    }
    std::array<std::uint8_t, 5>& b = *group;
    b = {
        static_cast<std::uint8_t>(v[0] << 3 | v[1] >> 2),
        static_cast<std::uint8_t>(v[1] << 6 | v[2] << 1 | v[3] >> 4),
        static_cast<std::uint8_t>(v[3] << 4 | v[4] >> 1),
        static_cast<std::uint8_t>(v[4] << 7 | v[5] << 2 | v[6] >> 3),
        static_cast<std::uint8_t>(v[6] << 5 | v[7]),
    };
    std::size_t bytes = 0;
    // A short group keeps only whole bytes: five characters carry 25 bits, so 3 bytes.
    switch (len) {
      case 8: bytes = 5; break;
      case 7: bytes = 4; break;
      case 5: bytes = 3; break;
      case 4: bytes = 2; break;
      case 2: bytes = 1; break;
      default: bytes = 0; break;  // 1, 3 or 6 characters give nothing
    }
    out.append(std::string_view(reinterpret_cast<const char*>(b.data()), bytes));
  }
  return out;
}

std::string encode(std::string_view data) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char ch : data) {
    buffer = (buffer << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 0x1F]);
      bits -= 5;
    }
  }
  // Leftover bits are shifted to the top of one last symbol: the single byte 0xFF gives "7" and
  // then "4".
  if (bits > 0) {
    out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
  }
  return out;
}

}  // namespace otk::base32
