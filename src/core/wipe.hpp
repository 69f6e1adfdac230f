// Overwrites key material before its memory is released.
#pragma once

#include <string>

namespace otk::core {

/// Zeroes the bytes of `s` in a way the compiler cannot drop, then empties it.
void wipe(std::string& s);

}  // namespace otk::core
