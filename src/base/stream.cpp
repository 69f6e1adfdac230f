#include "base/stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace otk {

Result<std::size_t> FdInput::read(char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, len);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return fail(Error::from_errno(errno, "read"));
    }
  }
}

Status FdOutput::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::from_errno(errno, "write"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> StringInput::read(char* buf, std::size_t len) {
  const std::size_t n = std::min(len, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace otk
