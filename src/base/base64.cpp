#include "base/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// All ones in the bytes of `c` strictly between `lo` and `hi`. Bytes compare as signed: any
// byte from 0x80 up is negative and in no range of symbols.
__attribute__((target("avx2"))) inline __m256i in_range(__m256i c, __m256i lo, __m256i hi) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(c, lo), _mm256_cmpgt_epi8(hi, c));
}

// Decodes blocks of 32 plain symbols into 24 bytes each, 32 bytes stored at a time, and
// stops before the first block that holds anything else (a line break, padding, a bad byte).
// `dst` has room for 8 bytes more than the blocks give. Returns the number of symbols read.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* src,
                                                               std::size_t n, char* dst) {
  const __m256i upper_lo = _mm256_set1_epi8('A' - 1);
  const __m256i upper_hi = _mm256_set1_epi8('Z' + 1);
  const __m256i lower_lo = _mm256_set1_epi8('a' - 1);
  const __m256i lower_hi = _mm256_set1_epi8('z' + 1);
  const __m256i digit_lo = _mm256_set1_epi8('0' - 1);
  const __m256i digit_hi = _mm256_set1_epi8('9' + 1);
  // Four sextets a, b, c, d of a 32-bit lane become the bytes of a<<18|b<<12|c<<6|d, moved to
  // the front of each 128-bit half in stream order, then the halves joined.
  const __m256i pair_weights = _mm256_set1_epi32(0x01400140);
  const __m256i quad_weights = _mm256_set1_epi32(0x00011000);
  const __m256i bytes_order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t si = 0;
  std::size_t di = 0;
  for (; si + 32 <= n; si += 32, di += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + si));
    const __m256i upper = in_range(c, upper_lo, upper_hi);
    const __m256i lower = in_range(c, lower_lo, lower_hi);
    const __m256i digit = in_range(c, digit_lo, digit_hi);
    const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
    const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
    const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                          _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
    if (static_cast<unsigned>(_mm256_movemask_epi8(valid)) != 0xFFFFFFFFU) {
      break;
    }
    // What to add to each symbol for its value: A-Z -65, a-z -71, 0-9 +4, '+' +19, '/' +16.
    __m256i shift = _mm256_and_si256(upper, _mm256_set1_epi8(-65));
    shift = _mm256_or_si256(shift, _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
    shift = _mm256_or_si256(shift, _mm256_and_si256(digit, _mm256_set1_epi8(4)));
    shift = _mm256_or_si256(shift, _mm256_and_si256(plus, _mm256_set1_epi8(19)));
    shift = _mm256_or_si256(shift, _mm256_and_si256(slash, _mm256_set1_epi8(16)));
    const __m256i values = _mm256_add_epi8(c, shift);
    const __m256i pairs = _mm256_maddubs_epi16(values, pair_weights);
    const __m256i quads = _mm256_madd_epi16(pairs, quad_weights);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, bytes_order), halves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + di), packed);
  }
  return si;
}

// Whether the processor has AVX2 and the system saves its registers. Asked on first use
// rather than by a start-up constructor: most runs decode nothing.
bool has_avx2() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
      return false;
    }
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0x6U) != 0x6U) {  // XMM and YMM state
      return false;
    }
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
  }();
  return yes;
}
#endif

// Every pair of symbols, by the 12 bits they encode.
constexpr auto kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 0x3F]};
  }
  return pairs;
}();

}  // namespace

std::string encode(std::string_view data) {
  std::string out;
  // The second argument of the operation is not relied on: g++ 12 passes the capacity.
  const std::size_t size = (data.size() + 2) / 3 * 4;
  out.resize_and_overwrite(size, [&](char* dst, std::size_t) {
    const auto* src = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t i = 0;
    std::size_t o = 0;
    // Two symbols per table look-up: each half of a 24-bit group is a pair.
    for (; i + 3 <= n; i += 3, o += 4) {
      const std::uint32_t v = static_cast<std::uint32_t>(src[i]) << 16 |
                              static_cast<std::uint32_t>(src[i + 1]) << 8 | src[i + 2];
      std::memcpy(dst + o, kPairs[v >> 12].data(), 2);
      std::memcpy(dst + o + 2, kPairs[v & 0xFFF].data(), 2);
    }
    const std::size_t rest = n - i;
    if (rest > 0) {
      std::uint32_t v = static_cast<std::uint32_t>(src[i]) << 16;
      if (rest == 2) {
        v |= static_cast<std::uint32_t>(src[i + 1]) << 8;
      }
      dst[o] = kAlphabet[v >> 18 & 0x3F];
      dst[o + 1] = kAlphabet[v >> 12 & 0x3F];
      dst[o + 2] = rest == 2 ? kAlphabet[v >> 6 & 0x3F] : '=';
      dst[o + 3] = '=';
    }
    return size;
  });
  return out;
}

// Decodes quantum by quantum: four symbols give three bytes; padding may only end the
// input (apart from line breaks), after two or three symbols.
Result<std::string> decode(std::string_view src) {
  // Fast path over whole quanta of plain symbols; anything else (line breaks, padding, bad
  // bytes, the tail) goes through the quantum decoder below.
  std::string out;
  std::size_t si = 0;
  std::size_t di = 0;
  // Room for the whole quanta and for the wide stores of the vector path (every byte kept is
  // written before it is kept), and spare capacity for a reader that pads what it reads (the
  // JSON reader takes decoded payloads as they are when 16 bytes are left).
  const std::size_t cap = src.size() / 4 * 3 + 24;
  out.resize_and_overwrite(cap, [&](char* dst, std::size_t) {
    const auto* sym = reinterpret_cast<const unsigned char*>(src.data());
    const std::size_t n = src.size();
#if defined(__x86_64__)
    if (has_avx2()) {
      si = decode_blocks_avx2(sym, n, dst);
      di = si / 4 * 3;
    }
#endif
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
    // The last wide store may reach up to 8 bytes past what is kept: no stray copies.
    std::fill(dst + di, dst + std::min(cap, di + 8), '\0');
    return di;
  });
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
