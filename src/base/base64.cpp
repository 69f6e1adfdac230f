#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace otk::base64 {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values; 0xFF marks bytes outside the alphabet.
constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// For the fast path: the value of a symbol already shifted into place for each of the four
// positions of a quantum, so that a quantum is four lookups ORed together. Bytes outside the
// alphabet set bit 24, which no symbol reaches.
constexpr std::uint32_t kBad = 1U << 24;
using ShiftedTable = std::array<std::uint32_t, 256>;
constexpr ShiftedTable shifted(unsigned shift) {
  ShiftedTable table{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint8_t value = kDecodeTable[c];
    table[c] = value == 0xFF ? kBad : static_cast<std::uint32_t>(value) << shift;
  }
  return table;
}
constexpr std::array<ShiftedTable, 4> kShifted = {shifted(18), shifted(12), shifted(6), shifted(0)};

int value_of(unsigned char c) {
  const std::uint8_t v = kDecodeTable[c];
  return v == 0xFF ? -1 : v;
}

std::unexpected<Error> corrupt(std::size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset));
}

bool is_newline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                            static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[v >> 18 & 0x3F]);
    out.push_back(kAlphabet[v >> 12 & 0x3F]);
    out.push_back(kAlphabet[v >> 6 & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) {
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    }
    out.push_back(kAlphabet[v >> 18 & 0x3F]);
    out.push_back(kAlphabet[v >> 12 & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[v >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

// Decodes quantum by quantum: four symbols give three bytes; padding may only end the
// input (apart from line breaks), after two or three symbols.
Result<std::string> decode(std::string_view src) {
  // Fast path over whole quanta of plain symbols; anything else (line breaks, padding, bad
  // bytes, the tail) goes through the quantum decoder below.
  std::string out(src.size() / 4 * 3, '\0');
  std::size_t si = 0;
  std::size_t di = 0;
  {
    // Local pointers: stores through char* would otherwise make the compiler reload them.
    const auto* sym = reinterpret_cast<const unsigned char*>(src.data());
    const std::size_t n = src.size();
    char* dst = out.data();
    while (si + 4 <= n) {
      const std::uint32_t v = kShifted[0][sym[si]] | kShifted[1][sym[si + 1]] |
                              kShifted[2][sym[si + 2]] | kShifted[3][sym[si + 3]];
      if ((v & kBad) != 0) {
        break;
      }
      dst[di] = static_cast<char>(v >> 16 & 0xFF);
      dst[di + 1] = static_cast<char>(v >> 8 & 0xFF);
      dst[di + 2] = static_cast<char>(v & 0xFF);
      di += 3;
      si += 4;
    }
  }
  out.resize(di);
  for (;;) {
    std::array<std::uint8_t, 4> dbuf{};
    std::size_t dlen = 4;
    bool end = false;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) {
          return out;
        }
        return corrupt(si - j);
      }
      const char in = src[si++];
      const int v = value_of(static_cast<unsigned char>(in));
      if (v >= 0) {
        dbuf[j] = static_cast<std::uint8_t>(v);
        continue;
      }
      if (is_newline(in)) {
        --j;  // wraps to the same slot after the loop's increment
        continue;
      }
      if (in != '=') {
        return corrupt(si - 1);
      }
      // Padding: only after two or three symbols of a quantum.
      if (j < 2) {
        return corrupt(si - 1);
      }
      if (j == 2) {
        while (si < src.size() && is_newline(src[si])) {
          ++si;
        }
        if (si == src.size()) {
          return corrupt(src.size());
        }
        if (src[si] != '=') {
          return corrupt(si - 1);
        }
        ++si;
      }
      while (si < src.size() && is_newline(src[si])) {
        ++si;
      }
      if (si < src.size()) {
        return corrupt(si);
      }
      dlen = j;
      end = true;
      break;
    }
    const std::uint32_t val = static_cast<std::uint32_t>(dbuf[0]) << 18 |
                              static_cast<std::uint32_t>(dbuf[1]) << 12 |
                              static_cast<std::uint32_t>(dbuf[2]) << 6 | dbuf[3];
    const std::array<char, 3> bytes{static_cast<char>(val >> 16 & 0xFF),
                                    static_cast<char>(val >> 8 & 0xFF),
                                    static_cast<char>(val & 0xFF)};
    out.append(bytes.data(), dlen - 1);
    if (end) {
      return out;
    }
  }
}

}  // namespace otk::base64
