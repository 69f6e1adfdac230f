#include "core/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/filesystem.hpp"
#include "core/vault_file.hpp"

namespace otk::core {

namespace {

// Holds the lock; on every way out it unlocks first, then the Fd closes the file.
class HeldLock {
 public:
  explicit HeldLock(const Fd& fd) : fd_(fd) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    // The lock dies with the descriptor anyway; an unlock failure changes nothing.
    static_cast<void>(unlockFile(fd_));
  }

 private:
  const Fd& fd_;
};

// Opens the lock file, creating it when missing. A link at the lock path is never followed
// (O_NOFOLLOW fails with ELOOP): whoever may write the vault's directory could otherwise
// make this open create, or lock, any file the user may write. On a read-only file system
// a reader takes the lock file that is there read-only (another mount may still write the
// vault), and goes on without one when there is none. An invalid Fd means "no lock to take".
Result<Fd> openLockFile(const std::string& lock_path, bool exclusive) {
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.valid()) {
    return fd;
  }
  int err = errno;
  if (err == EROFS && !exclusive) {
    fd = Fd(::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid() || errno == ENOENT) {
      return fd;
    }
    err = errno;
  }
  return fail(wrap(Error::from_errno(err, "open " + lock_path),
                   "не удалось открыть файл блокировки: %w"));
}

// Tries the lock without waiting: true when another process holds it in a conflicting mode.
// A lock taken here stays taken; the blocking lockFile after it then returns at once.
bool isHeldElsewhere(const Fd& fd, bool exclusive) {
  while (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return errno == EWOULDBLOCK;
    }
  }
  return false;
}

}  // namespace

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

Status WithVaultLock(const VaultLocation& location, bool exclusive,
                     const std::function<Status()>& action,
                     const std::function<void()>& on_busy) {
  if (location.Path.empty()) {
    return fail("путь к хранилищу не указан");
  }
  // A path that names a directory, a device, a FIFO or a file larger than any vault can hold
  // no vault: refused before a lock file appears beside it (a "/dev/zero.lock", "DIR.lock").
  OTK_TRY(precheckVaultFile(location.Path));
  if (auto made = make_dirs(location.Dir, 0700); !made) {
    return fail(wrap(made.error(), "не удалось создать каталог блокировки: %w"));
  }
  OTK_TRY_ASSIGN(const Fd fd, openLockFile(location.LockPath, exclusive));
  if (!fd.valid()) {
    // Read-only media and no lock file: nothing can change the vault through this file
    // system, and a reader sees either the old or the new file of any rename.
    return action ? action() : Status{};
  }
  if (on_busy && isHeldElsewhere(fd, exclusive)) {
    on_busy();
  }
  if (auto locked = lockFile(fd, exclusive); !locked) {
    return fail(wrap(locked.error(), "не удалось заблокировать хранилище: %w"));
  }
  const HeldLock held(fd);
  if (!action) {
    return {};
  }
  return action();
}

}  // namespace otk::core
