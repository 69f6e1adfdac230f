// Argon2id, version 0x13 (RFC 9106): the passphrase key derivation. The lanes are filled
// in parallel on threads that live for the whole derivation; the memory comes straight
// from the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "core/providers/passphrase/argon2/compress.hpp"

namespace otk::core::argon2 {

/// The costs. `memoryKiB` must be at least 8 times `lanes` and is used rounded down to a
/// multiple of 4 times `lanes`; `passes` and `lanes` are at least 1.
struct Params {
  std::uint32_t passes = 0;
  std::uint32_t memoryKiB = 0;
  std::uint32_t lanes = 0;
  /// The threads that fill the lanes, the calling one included; 0 takes the lanes or the
  /// online processors, whichever is fewer.
  std::uint32_t threads = 0;
  Kernel kernel = Kernel::automatic;
};

/// The slack mapped beside the blocks to align them on a huge page.
inline constexpr std::size_t kAlignmentSlack = std::size_t{2} << 20;

/// The most blocks one derivation maps: their bytes and the slack fit in a size_t (on a
/// 64-bit platform every memory size the algorithm allows; a 1 GiB vault needs 2^20).
inline constexpr std::uint64_t kMaxBlocks = (SIZE_MAX - kAlignmentSlack) / kBlockBytes;

/// The blocks `params` ask for: `memoryKiB` rounded down to a multiple of 4 times `lanes`.
[[nodiscard]] std::uint64_t blockCount(const Params& params);

/// The inputs, any of which may be empty. `secret` and `associatedData` are the optional
/// key K and data X of the algorithm.
struct Inputs {
  std::span<const std::uint8_t> password;
  std::span<const std::uint8_t> salt;
  std::span<const std::uint8_t> secret;
  std::span<const std::uint8_t> associatedData;
};

/// Fills `tag` (4 bytes or more) with the Argon2id tag of `inputs` under `params`. Fails
/// with "Memory allocation error" when the kernel gives no memory, and with "invalid
/// parameters" when `params` or the tag length break the rules above, when an input or the
/// tag is 2^32 bytes or longer, or when the blocks are more than kMaxBlocks.
[[nodiscard]] Status argon2id(std::span<std::uint8_t> tag, const Inputs& inputs,
                              const Params& params);

}  // namespace otk::core::argon2
