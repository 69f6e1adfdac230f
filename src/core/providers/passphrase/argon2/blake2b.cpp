/*
 * Implements unkeyed BLAKE2b as an incremental state (init, update, final), and H' on top of it.
 * blake2bUpdate keeps the last block in the buffer until more input comes, so blake2bFinal can
 * compress it with the final flag. The counter counts the bytes compressed, including the final
 * partial block. hashLong chains these calls: one hash over the length prefix and the message,
 * then, for outputs over 64 bytes, repeated rehashes of the previous 64-byte digest. Message
 * words, working state and digests are held in Wiped<> holders.
 */
#include "core/providers/passphrase/argon2/blake2b.hpp"

#include <algorithm>
#include <cstring>

#include "base/wipe.hpp"

namespace otk::core::argon2 {
namespace {

// The initial chaining values: blake2bInit copies them into h, and compress uses them for
// v[8..15].
constexpr std::array<std::uint64_t, 8> kIV = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The message word order, one row for each of the 12 rounds in compress; rows 10 and 11 repeat
// rows 0 and 1.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// n is only 16, 24, 32 or 63 here, so neither shift reaches 64.
constexpr std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Builds the word from p[7] down, so p[0] lands in the low byte whatever the host byte order;
// bytes 01 00 00 00 00 00 00 00 give 1.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}

// Mixes one 128-byte block into s.h. s.counter must already include this block's bytes; `last`
// inverts v[14] to mark the final block.
void compress(Blake2b& s, const std::uint8_t* block, bool last) {
  Wiped<std::array<std::uint64_t, 16>> mHolder;
  Wiped<std::array<std::uint64_t, 16>> vHolder;
  auto& m = *mHolder;
  auto& v = *vHolder;
  for (std::size_t i = 0; i < 16; ++i) {
    m[i] = load64(block + 8 * i);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    v[i] = s.h[i];
    v[i + 8] = kIV[i];
  }
  // The counter is a single 64-bit word, so v[13], its high half, keeps its IV value.
  v[12] ^= s.counter;
  if (last) {
    v[14] = ~v[14];
  }
  const auto g = [&v](std::size_t a, std::size_t b, std::size_t c, std::size_t d,
                      std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
  };
  // One round for each kSigma row: four column mixes, then four diagonal mixes.
  for (const auto& sg : kSigma) {
    g(0, 4, 8, 12, m[sg[0]], m[sg[1]]);
    g(1, 5, 9, 13, m[sg[2]], m[sg[3]]);
    g(2, 6, 10, 14, m[sg[4]], m[sg[5]]);
    g(3, 7, 11, 15, m[sg[6]], m[sg[7]]);
    g(0, 5, 10, 15, m[sg[8]], m[sg[9]]);
    g(1, 6, 11, 12, m[sg[10]], m[sg[11]]);
    g(2, 7, 8, 13, m[sg[12]], m[sg[13]]);
    g(3, 4, 9, 14, m[sg[14]], m[sg[15]]);
  }
  // Feed-forward: each chaining word absorbs both halves of the working state.
  for (std::size_t i = 0; i < 8; ++i) {
    s.h[i] ^= v[i] ^ v[i + 8];
  }
}

}  // namespace

// outLen must be 1 to 64. It goes into the parameter word and is kept for the copy length in
// blake2bFinal.
void blake2bInit(Blake2b& s, std::size_t outLen) noexcept {
  s.h = kIV;
  // Parameter block: digest length, no key, fanout 1, depth 1.
  s.h[0] ^= 0x01010000 ^ outLen;
  s.buf.fill(0);
  s.counter = 0;
  s.filled = 0;
  s.outLen = outLen;
}

void blake2bUpdate(Blake2b& s, std::span<const std::uint8_t> in) noexcept {
  while (!in.empty()) {
    // A full buffer is compressed only once more input arrives: the last block must be
    // compressed with the final flag.
    if (s.filled == kBlake2bBlock) {
      // The counter is raised before compressing so that it counts this block: it is 128 after the
      // first full block.
      s.counter += kBlake2bBlock;
      compress(s, s.buf.data(), false);
      s.filled = 0;
    }
    // Copies as much as fits. For 200 bytes into an empty buffer it takes 128, and the next pass
    // compresses them and takes the other 72.
    const std::size_t take = std::min(in.size(), kBlake2bBlock - s.filled);
    std::memcpy(s.buf.data() + s.filled, in.data(), take);
    s.filled += take;
    in = in.subspan(take);
  }
}

void blake2bUpdateLE32(Blake2b& s, std::uint32_t v) noexcept {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 24)};
  blake2bUpdate(s, bytes);
}

void blake2bFinal(Blake2b& s, std::uint8_t* out) noexcept {
  // The last block counts only its real bytes: 72 waiting bytes after one full block give a
  // counter of 200. An empty message compresses one all-zero block with counter 0.
  s.counter += s.filled;
  std::fill(s.buf.begin() + static_cast<std::ptrdiff_t>(s.filled), s.buf.end(), 0);
  compress(s, s.buf.data(), true);
  // The full 64-byte digest is serialized little-endian, then cut to outLen.
  Wiped<std::array<std::uint8_t, kBlake2bMaxOut>> digest;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t b = 0; b < 8; ++b) {
      (*digest)[8 * i + b] = static_cast<std::uint8_t>(s.h[i] >> (8 * b));
    }
  }
  std::memcpy(out, digest->data(), s.outLen);
}

void hashLong(std::span<std::uint8_t> out, std::span<const std::uint8_t> prefix,
              std::span<const std::uint8_t> in) noexcept {
  Wiped<Blake2b> s;
  const std::size_t outLen = out.size();
  blake2bInit(*s, std::min(outLen, kBlake2bMaxOut));
  // The prefix is the whole requested length, even when the first digest is capped at 64 bytes.
  blake2bUpdateLE32(*s, static_cast<std::uint32_t>(outLen));
  blake2bUpdate(*s, prefix);
  blake2bUpdate(*s, in);
  if (outLen <= kBlake2bMaxOut) {
    blake2bFinal(*s, out.data());
    return;
  }
  // Each digest but the last gives its first 32 bytes, and the next one hashes the whole previous
  // digest. For outLen 1024: 32 bytes are copied first and left is 992; the loop runs 29 times
  // until left is 64; then a final 64-byte digest fills the rest, giving 32 + 928 + 64 bytes.
  constexpr std::size_t kHalf = kBlake2bMaxOut / 2;
  Wiped<std::array<std::uint8_t, kBlake2bMaxOut>> v;
  blake2bFinal(*s, v->data());
  std::uint8_t* dst = out.data();
  std::memcpy(dst, v->data(), kHalf);
  dst += kHalf;
  std::size_t left = outLen - kHalf;
  while (left > kBlake2bMaxOut) {
    blake2bInit(*s, kBlake2bMaxOut);
    blake2bUpdate(*s, *v);
    blake2bFinal(*s, v->data());
    std::memcpy(dst, v->data(), kHalf);
    dst += kHalf;
    left -= kHalf;
  }
  // left is now 33 to 64, so the last digest has exactly that length and is written straight into
  // out.
  blake2bInit(*s, left);
  blake2bUpdate(*s, *v);
  blake2bFinal(*s, dst);
}

}  // namespace otk::core::argon2
