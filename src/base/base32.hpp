// Base32 (RFC 4648 alphabet, no padding) decoding under the program's rules.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/wipe.hpp"

namespace otk::base32 {

/// Decodes unpadded upper-case Base32. Full groups of 8 characters give 5 bytes; a last
/// group of 2, 4, 5 or 7 characters gives 1, 2, 3 or 4 bytes, one of 1, 3 or 6 gives none.
/// A byte outside the alphabet fails with "illegal base32 data at input byte N".
[[nodiscard]] Result<SecretBytes> decode(std::string_view text);

/// Encodes `data` as unpadded upper-case Base32.
[[nodiscard]] std::string encode(std::string_view data);

}  // namespace otk::base32
