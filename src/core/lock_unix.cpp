/*
 * Takes a blocking shared or exclusive flock on a descriptor, retrying while signals interrupt it,
 * and releases it; each failure comes back as an errno error.
 */
#include <sys/file.h>

#include <cerrno>

#include "core/lock.hpp"

namespace otk::core {

Status lockFile(const Fd& fd, bool exclusive) {
  while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      return fail(Error::from_errno(errno, "flock"));
    }
  }
  return {};
}

Status unlockFile(const Fd& fd) {
  if (::flock(fd.get(), LOCK_UN) != 0) {
    return fail(Error::from_errno(errno, "flock"));
  }
  return {};
}

}  // namespace otk::core
