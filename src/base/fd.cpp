#include "base/fd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace otk {

void Fd::reset() {
  if (fd_ >= 0) {
    // Ignoring the result on purpose: this path never depends on it.
    static_cast<void>(::close(fd_));
    fd_ = -1;
  }
}

Status Fd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return fail(Error::from_errno(errno, "close"));
  }
  return {};
}

Status make_dirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) {
    return {};
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return fail(Error::from_errno(ENOTDIR, "mkdir " + dir));
  }
  // Create the parents first, then this one.
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') {
    trimmed.pop_back();
  }
  if (const auto slash = trimmed.rfind('/'); slash != std::string::npos && slash > 0) {
    OTK_TRY(make_dirs(trimmed.substr(0, slash), mode));
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another process may have created it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {};
    }
    return fail(Error::from_errno(err, "mkdir " + dir));
  }
  return {};
}

}  // namespace otk
