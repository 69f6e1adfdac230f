// The one source of randomness: nonces, vault identifiers, keyring keys and salts.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace otk::core {

/// `n` bytes from the kernel's secure random source (getrandom), or
/// "не удалось получить случайные данные: %w".
[[nodiscard]] Result<std::string> randomBytes(std::size_t n);

}  // namespace otk::core
