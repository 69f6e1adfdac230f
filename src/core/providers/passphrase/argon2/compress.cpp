#include "core/providers/passphrase/argon2/compress.hpp"

#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace otk::core::argon2 {
namespace {

// G(X, Y) = P applied to the rows, then to the columns, of R = X ^ Y, XORed with R. P is
// the BLAKE2b round on sixteen words, with each addition a + b made a + b + 2*lo(a)*lo(b).
// The block is 8 rows of 16 words; column i is words 2i and 2i+1 of every row.

inline std::uint64_t fBlaMka(std::uint64_t x, std::uint64_t y) {
  const std::uint64_t m = (x & 0xffffffffu) * (y & 0xffffffffu);
  return x + y + 2 * m;
}

inline void gb(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  a = fBlaMka(a, b);
  d = std::rotr(d ^ a, 32);
  c = fBlaMka(c, d);
  b = std::rotr(b ^ c, 24);
  a = fBlaMka(a, b);
  d = std::rotr(d ^ a, 16);
  c = fBlaMka(c, d);
  b = std::rotr(b ^ c, 63);
}

// P on the sixteen words w[at[0]], ..., w[at[15]], worked on in a local copy that the
// compiler can keep in registers.
inline void permute(std::uint64_t* w, const std::size_t (&at)[16]) {
  std::uint64_t v[16];
  for (std::size_t i = 0; i < 16; ++i) {
    v[i] = w[at[i]];
  }
  gb(v[0], v[4], v[8], v[12]);
  gb(v[1], v[5], v[9], v[13]);
  gb(v[2], v[6], v[10], v[14]);
  gb(v[3], v[7], v[11], v[15]);
  gb(v[0], v[5], v[10], v[15]);
  gb(v[1], v[6], v[11], v[12]);
  gb(v[2], v[7], v[8], v[13]);
  gb(v[3], v[4], v[9], v[14]);
  for (std::size_t i = 0; i < 16; ++i) {
    w[at[i]] = v[i];
  }
}

void compressPortable(const Block& prev, const Block& ref, Block& out, Block& scratch,
                      Fill fill, const Lookahead* next) noexcept {
  std::uint64_t* q = scratch.v;
  for (std::size_t k = 0; k < kBlockWords; ++k) {
    const std::uint64_t r = prev.v[k] ^ ref.v[k];
    q[k] = r;
    out.v[k] = fill == Fill::xorInto ? out.v[k] ^ r : r;
  }
  for (std::size_t row = 0; row < 8; ++row) {
    std::size_t at[16];
    for (std::size_t i = 0; i < 16; ++i) {
      at[i] = 16 * row + i;
    }
    permute(q, at);
  }
  for (std::size_t col = 0; col < 8; ++col) {
    std::size_t at[16];
    for (std::size_t i = 0; i < 8; ++i) {
      at[2 * i] = 16 * i + 2 * col;
      at[2 * i + 1] = 16 * i + 2 * col + 1;
    }
    permute(q, at);
    if (col == 0) {
      out.v[0] ^= q[0];
      if (next != nullptr) {
        next->onFirstWord(next->context, out.v[0]);
      }
    }
  }
  for (std::size_t k = 1; k < kBlockWords; ++k) {
    out.v[k] ^= q[k];
  }
}

#if defined(__x86_64__)

#define OTK_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define OTK_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

OTK_AVX2 __m256i fBlaMka4(__m256i x, __m256i y) {
  const __m256i m = _mm256_mul_epu32(x, y);
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(m, m));
}

OTK_AVX2 __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }

OTK_AVX2 __m256i rotr24(__m256i x) {
  const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                     5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, k);
}

OTK_AVX2 __m256i rotr16(__m256i x) {
  const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                     4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, k);
}

OTK_AVX2 __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// Two independent sets of quarter-rounds, step by step, so that the processor always has
// work that does not wait on the previous step's result.
OTK_AVX2 void gb4x2(__m256i& a0, __m256i& b0, __m256i& c0, __m256i& d0, __m256i& a1,
                    __m256i& b1, __m256i& c1, __m256i& d1) {
  a0 = fBlaMka4(a0, b0);
  a1 = fBlaMka4(a1, b1);
  d0 = rotr32(_mm256_xor_si256(d0, a0));
  d1 = rotr32(_mm256_xor_si256(d1, a1));
  c0 = fBlaMka4(c0, d0);
  c1 = fBlaMka4(c1, d1);
  b0 = rotr24(_mm256_xor_si256(b0, c0));
  b1 = rotr24(_mm256_xor_si256(b1, c1));
  a0 = fBlaMka4(a0, b0);
  a1 = fBlaMka4(a1, b1);
  d0 = rotr16(_mm256_xor_si256(d0, a0));
  d1 = rotr16(_mm256_xor_si256(d1, a1));
  c0 = fBlaMka4(c0, d0);
  c1 = fBlaMka4(c1, d1);
  b0 = rotr63(_mm256_xor_si256(b0, c0));
  b1 = rotr63(_mm256_xor_si256(b1, c1));
}

// Rotates the lanes of a row's b, c and d by one, two and three, and back again, so
// that the diagonal step of P lines up lane by lane like the column step.
OTK_AVX2 void diagonalize(__m256i& b, __m256i& c, __m256i& d) {
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
}

OTK_AVX2 void undiagonalize(__m256i& b, __m256i& c, __m256i& d) {
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// P on two rows, each held as a = words 0-3, b = 4-7, c = 8-11, d = 12-15: the column step
// works lane by lane, the diagonal step after diagonalize. Two rows at once, because one
// alone leaves the processor waiting on each step's latency.
OTK_AVX2 void permuteTwoRows(__m256i& a0, __m256i& b0, __m256i& c0, __m256i& d0, __m256i& a1,
                             __m256i& b1, __m256i& c1, __m256i& d1) {
  gb4x2(a0, b0, c0, d0, a1, b1, c1, d1);
  diagonalize(b0, c0, d0);
  diagonalize(b1, c1, d1);
  gb4x2(a0, b0, c0, d0, a1, b1, c1, d1);
  undiagonalize(b0, c0, d0);
  undiagonalize(b1, c1, d1);
}

// P on two neighbouring columns at once. r[k] holds words 2i .. 2i+3 of row k, that is
// column i's words v[2k], v[2k+1] in its low half and column i+1's in its high half. The
// column step pairs r0, r2, r4, r6 and r1, r3, r5, r7 directly; for the diagonal step each
// half needs (v5, v6), (v7, v4), (v15, v12) and (v13, v14), which alignr builds within the
// 128-bit halves.
OTK_AVX2 void permuteColumns(__m256i* r) {
  gb4x2(r[0], r[2], r[4], r[6], r[1], r[3], r[5], r[7]);
  __m256i b0 = _mm256_alignr_epi8(r[3], r[2], 8);
  __m256i b1 = _mm256_alignr_epi8(r[2], r[3], 8);
  __m256i d0 = _mm256_alignr_epi8(r[6], r[7], 8);
  __m256i d1 = _mm256_alignr_epi8(r[7], r[6], 8);
  gb4x2(r[0], b0, r[5], d0, r[1], b1, r[4], d1);
  r[2] = _mm256_alignr_epi8(b0, b1, 8);
  r[3] = _mm256_alignr_epi8(b1, b0, 8);
  r[6] = _mm256_alignr_epi8(d1, d0, 8);
  r[7] = _mm256_alignr_epi8(d0, d1, 8);
}

// R = X ^ Y is formed as the rows are loaded and formed again as the result is stored, so
// the scratch block holds only the rows' result and nothing else goes through memory.
__attribute__((target("avx2"))) void compressAvx2(const Block& prev, const Block& ref,
                                                  Block& out, Block& scratch, Fill fill,
                                                  const Lookahead* next) noexcept {
  auto* q = reinterpret_cast<__m256i*>(scratch.v);
  auto* o = reinterpret_cast<__m256i*>(out.v);
  const auto* x = reinterpret_cast<const __m256i*>(prev.v);
  const auto* y = reinterpret_cast<const __m256i*>(ref.v);
  const auto r = [x, y](std::size_t k) OTK_AVX2_LAMBDA {
    return _mm256_xor_si256(_mm256_load_si256(x + k), _mm256_load_si256(y + k));
  };
  for (std::size_t row = 0; row < 8; row += 2) {
    const std::size_t at = 4 * row;
    __m256i a0 = r(at), b0 = r(at + 1), c0 = r(at + 2), d0 = r(at + 3);
    __m256i a1 = r(at + 4), b1 = r(at + 5), c1 = r(at + 6), d1 = r(at + 7);
    permuteTwoRows(a0, b0, c0, d0, a1, b1, c1, d1);
    _mm256_store_si256(q + at, a0);
    _mm256_store_si256(q + at + 1, b0);
    _mm256_store_si256(q + at + 2, c0);
    _mm256_store_si256(q + at + 3, d0);
    _mm256_store_si256(q + at + 4, a1);
    _mm256_store_si256(q + at + 5, b1);
    _mm256_store_si256(q + at + 6, c1);
    _mm256_store_si256(q + at + 7, d1);
  }
  for (std::size_t pair = 0; pair < 4; ++pair) {
    __m256i w[8];
    for (std::size_t k = 0; k < 8; ++k) {
      w[k] = _mm256_load_si256(q + 4 * k + pair);
    }
    permuteColumns(w);
    for (std::size_t k = 0; k < 8; ++k) {
      const std::size_t at = 4 * k + pair;
      __m256i v = _mm256_xor_si256(w[k], r(at));
      if (fill == Fill::xorInto) {
        v = _mm256_xor_si256(v, _mm256_load_si256(o + at));
      }
      _mm256_store_si256(o + at, v);
    }
    if (pair == 0 && next != nullptr) {
      next->onFirstWord(next->context, out.v[0]);
    }
  }
}

#undef OTK_AVX2
#undef OTK_AVX2_LAMBDA

#endif

}  // namespace

bool avx2Available() noexcept {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

CompressFn compressFor(Kernel kernel) noexcept {
#if defined(__x86_64__)
  if (kernel == Kernel::automatic && avx2Available()) {
    return compressAvx2;
  }
#else
  (void)kernel;
#endif
  return compressPortable;
}

}  // namespace otk::core::argon2
