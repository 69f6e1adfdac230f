/*
 * Zeroes a string's bytes with explicit_bzero, then clears it.
 */
#include "core/wipe.hpp"

#include <cstring>

namespace otk::core {

void wipe(std::string& s) {
  if (!s.empty()) {
    ::explicit_bzero(s.data(), s.size());
  }
  s.clear();
}

}  // namespace otk::core
