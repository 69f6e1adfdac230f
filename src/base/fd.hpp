// An owned file descriptor: closed when the owner goes away, movable, never copied.
#pragma once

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

/// Creates `dir` and every missing parent with `mode` (less the umask); existing
/// directories keep their mode. Fails with the errno of the first failing mkdir.
[[nodiscard]] Status make_dirs(const std::string& dir, unsigned mode);

/// The file that `path` names when its last element is a symbolic link: the links are
/// followed one by one (a relative target counts from its link's directory) to the first
/// element that is not a link or does not exist, and that path is given with its directory
/// made absolute and free of links where the directory exists. `path` itself comes back
/// unchanged when it is no link, and when the chain cannot be followed (a loop, an
/// unreadable link, a directory in the way that cannot be searched), so that the caller's
/// own access reports the trouble.
[[nodiscard]] std::string follow_links(const std::string& path);

}  // namespace otk
