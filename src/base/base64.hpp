// Standard Base64 (RFC 4648 section 4) with "=" padding, one line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace otk::base64 {

/// Encodes `data` with the standard alphabet and padding.
[[nodiscard]] std::string encode(std::string_view data);

/// Decodes padded standard Base64. Carriage returns and line feeds are skipped; any other
/// byte outside the alphabet, missing or misplaced padding, or data after the padding fails
/// with "illegal base64 data at input byte N".
[[nodiscard]] Result<std::string> decode(std::string_view text);

}  // namespace otk::base64
