/*
 * Implements the descriptor streams, which retry reads that a signal interrupts, and an in-memory
 * input that copies out of its string.
 */
#include "base/stream.hpp"

#include "base/fd.hpp"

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

Status FdOutput::write(std::string_view data) { return write_all(fd_, data); }

Result<std::size_t> StringInput::read(char* buf, std::size_t len) {
  // pos_ never passes the size, so at the end n is 0, which reads as end of input.
  const std::size_t n = std::min(len, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace otk
