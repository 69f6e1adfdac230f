// The Argon2 block and its compression function G, in a portable 64-bit version and, on
// x86-64, an AVX2 version that is used when the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace otk::core::argon2 {

inline constexpr std::size_t kBlockBytes = 1024;
inline constexpr std::size_t kBlockWords = kBlockBytes / 8;

/// One 1 KiB block as 128 little-endian 64-bit words.
struct alignas(64) Block {
  std::uint64_t v[kBlockWords];
};

/// Which code computes G. `automatic` takes AVX2 when the processor supports it;
/// `portable` forces the plain 64-bit code (tests compare the two).
enum class Kernel { automatic, portable };

/// Whether `out` is overwritten with G (first pass) or G is XORed into it (later passes).
enum class Fill { overwrite, xorInto };

/// Called by G as soon as word 0 of the new block is final, before the rest of the block is
/// computed: in the data-dependent segments that word picks the next reference block, which
/// can then be fetched from memory while G finishes. `context` is the caller's.
struct Lookahead {
  void (*onFirstWord)(const void* context, std::uint64_t word0) noexcept;
  const void* context;
};

/// out = G(prev, ref), or out ^= G(prev, ref), calling `next` (when not null) part-way.
/// `scratch` is the caller's working block: it holds data derived from the inputs
/// afterwards, so the caller wipes it when done. `out` must not be `prev` or `ref`.
using CompressFn = void (*)(const Block& prev, const Block& ref, Block& out, Block& scratch,
                            Fill fill, const Lookahead* next) noexcept;

/// The compression function for `kernel` (the processor is asked once, on first use).
[[nodiscard]] CompressFn compressFor(Kernel kernel) noexcept;

/// Whether `compressFor(Kernel::automatic)` gives the AVX2 code.
[[nodiscard]] bool avx2Available() noexcept;

}  // namespace otk::core::argon2
