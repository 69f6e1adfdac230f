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

void append_secret_byte(std::string& s, char c) {
  if (s.size() == s.capacity()) {
    std::string bigger;
    bigger.reserve(s.capacity() * 2 + 32);
    bigger.assign(s);
    wipe(s);
    s.swap(bigger);
  }
  s.push_back(c);
}

}  // namespace otk
