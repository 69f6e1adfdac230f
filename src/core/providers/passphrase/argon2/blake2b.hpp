// BLAKE2b (RFC 7693), unkeyed, the hash Argon2id is built on, and H', its variable-length
// extension that fills the first blocks of each lane and produces the tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace otk::core::argon2 {

inline constexpr std::size_t kBlake2bMaxOut = 64;  ///< bytes
inline constexpr std::size_t kBlake2bBlock = 128;  ///< bytes

/// An incremental BLAKE2b computation. It holds input bytes: the owner wipes it (Wiped<>)
/// when they are secret.
struct Blake2b {
  std::array<std::uint64_t, 8> h;
  std::array<std::uint8_t, kBlake2bBlock> buf;
  std::uint64_t counter;  ///< bytes compressed so far (inputs here stay far below 2^64)
  std::size_t filled;     ///< bytes waiting in `buf`
  std::size_t outLen;
};

/// Starts a hash with an output of `outLen` bytes, 1 to 64.
void blake2bInit(Blake2b& s, std::size_t outLen) noexcept;
/// Adds `in` to the hashed message.
void blake2bUpdate(Blake2b& s, std::span<const std::uint8_t> in) noexcept;
/// Adds the 4-byte little-endian encoding of `v`.
void blake2bUpdateLE32(Blake2b& s, std::uint32_t v) noexcept;
/// Writes the `outLen` bytes of the digest to `out`; the state is spent afterwards.
void blake2bFinal(Blake2b& s, std::uint8_t* out) noexcept;

/// H'(`prefix` || `in`) of `out.size()` bytes (at least 1): BLAKE2b of LE32(size) || message
/// for up to 64 bytes, else a chain of 64-byte digests of which each but the last gives its
/// first 32 bytes. `prefix` lets the caller pass H0 and the two block indices without
/// copying them together.
void hashLong(std::span<std::uint8_t> out, std::span<const std::uint8_t> prefix,
              std::span<const std::uint8_t> in) noexcept;

}  // namespace otk::core::argon2
