#include "base/wipe.hpp"

#include <string.h>  // explicit_bzero

namespace otk {

void wipe(void* data, std::size_t len) noexcept {
  if (len != 0) {
    ::explicit_bzero(data, len);
  }
}

void wipe(std::string& s) noexcept {
  // Bytes between size and capacity may hold an earlier, longer value: wipe them too.
  // resize within the capacity never reallocates.
  s.resize(s.capacity());
  wipe(s.data(), s.size());
  s.clear();
}

}  // namespace otk
