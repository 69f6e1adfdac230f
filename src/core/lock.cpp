#include "core/lock.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/path.hpp"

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

}  // namespace

Status WithVaultLock(const std::string& path, bool exclusive,
                     const std::function<Status()>& action) {
  if (path.empty()) {
    return fail("путь к хранилищу не указан");
  }
  // A vault reached through a symbolic link is locked beside the file the link names, so
  // that a process naming the link and one naming the target share one lock.
  const std::string vault = follow_links(path);
  if (auto made = make_dirs(path::dir(vault), 0700); !made) {
    return fail(wrap(made.error(), "не удалось создать каталог блокировки: %w"));
  }
  const std::string lock_path = vault + ".lock";
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return fail(wrap(Error::from_errno(errno, "open " + lock_path),
                     "не удалось открыть файл блокировки: %w"));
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
