/*
 * Closes owned descriptors and writes whole buffers: reset closes silently, close reports failure,
 * and write_all loops until every byte is written.
 */
#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace otk {

void Fd::reset() {
  if (fd_ >= 0) {
    // Ignoring the result on purpose: this path never depends on it.
    static_cast<void>(::close(fd_));
    fd_ = -1;
  }
}

Status write_all(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::from_errno(errno, what));
    }
    // A short write leaves the rest for the next pass; n is non-negative here.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status Fd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return fail(Error::from_errno(errno, "close"));
  }
  return {};
}

}  // namespace otk
