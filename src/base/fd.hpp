// An owned file descriptor: closed when the owner goes away, movable, never copied.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace otk {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  /// Gives up ownership without closing.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  /// Closes now, ignoring the result (for paths where the close result does not matter).
  void reset();
  /// Closes now and reports the result (for writes whose durability depends on it).
  [[nodiscard]] Status close();

 private:
  int fd_ = -1;
};

/// Writes all of `data` to `fd`, retrying short writes and EINTR; a failure is the errno
/// error labelled `what`. The output streams, the vault file and `docs --output` write
/// through here.
[[nodiscard]] Status write_all(int fd, std::string_view data, const std::string& what = "write");

}  // namespace otk
