/*
 * Fills an n-byte string from getrandom, repeating the call because each call may return fewer
 * bytes than asked; an n of zero gives an empty string.
 */
#include "core/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace otk::core {

Result<std::string> randomBytes(std::size_t n) {
  std::string buf(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got = ::getrandom(buf.data() + filled, n - filled, 0);
    if (got < 0) {
      // An interrupted call is retried instead of failing the whole read.
      if (errno == EINTR) {
        continue;
      }
      return fail(wrap(Error::from_errno(errno, "getrandom"),
                       "не удалось получить случайные данные: %w"));
    }
    filled += static_cast<std::size_t>(got);
  }
  return buf;
}

}  // namespace otk::core
