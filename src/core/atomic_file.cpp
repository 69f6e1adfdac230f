#include "core/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "base/path.hpp"
#include "core/random.hpp"

namespace otk::core {

namespace {

// Opens a new temporary file in `dir` under a name not taken yet; gives its path in `path`.
Result<Fd> openUnique(const std::string& dir, std::string& path) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    OTK_TRY_ASSIGN(const std::string rnd, randomBytes(4));
    std::uint32_t n = 0;
    std::memcpy(&n, rnd.data(), sizeof n);
    std::string candidate = path::join(dir, ".accounts-" + std::to_string(n) + ".tmp");
    // O_CREAT | O_EXCL never follows a link at the name: a planted one fails with EEXIST
    // like any other file there, and the next name is tried.
    Fd fd(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) {
      // Locked while it lives, so that a write of another vault in this directory, which
      // removes stale temporary files, passes it by. Should that write have locked and
      // removed it first, its name is gone: take the next one.
      if (::flock(fd.get(), LOCK_EX) == 0) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_nlink == 0) {
          continue;
        }
      }
      path = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) {
      return fail(Error::from_errno(errno, "open " + candidate));
    }
  }
  return fail(Error::from_errno(EEXIST, "open " + path::join(dir, ".accounts-*.tmp")));
}

Status renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(Error::from_errno(errno, "rename " + from + " " + to));
  }
  return {};
}

// Flushes the directory entry of the rename so that a reported write survives power loss.
Status syncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return fail(Error::from_errno(errno, "open " + dir));
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    return fail(Error::from_errno(errno, "fsync " + dir));
  }
  return {};
}

}  // namespace

AtomicFile::AtomicFile(SignalBlock signals, std::string target, std::string dir,
                       std::string temp_path, Fd fd)
    : signals_(std::move(signals)),
      target_(std::move(target)),
      dir_(std::move(dir)),
      temp_path_(std::move(temp_path)),
      fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : signals_(std::move(other.signals_)),
      target_(std::move(other.target_)),
      dir_(std::move(other.dir_)),
      temp_path_(std::exchange(other.temp_path_, {})),
      fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    signals_ = std::move(other.signals_);
    target_ = std::move(other.target_);
    dir_ = std::move(other.dir_);
    temp_path_ = std::exchange(other.temp_path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  fd_.reset();
  if (!temp_path_.empty()) {
    // Nothing more to do when the removal fails: the name is never read again.
    static_cast<void>(::unlink(temp_path_.c_str()));
    temp_path_.clear();
  }
  // The file is gone: a signal held back meanwhile may end the process now.
  signals_.release();
}

Result<AtomicFile> AtomicFile::create(const VaultLocation& location) {
  // Held back before the file exists, so no signal falls between its making and its owner.
  SignalBlock signals;
  std::string temp_path;
  auto opened = openUnique(location.Dir, temp_path);
  if (!opened) {
    return fail(wrap(opened.error(), "не удалось создать временный файл: %w"));
  }
  AtomicFile file(std::move(signals), location.Target, location.Dir, std::move(temp_path),
                  std::move(*opened));
  // The mode is exactly 0600 whatever the file-creation mask took away.
  if (::fchmod(file.fd_.get(), 0600) != 0) {
    return fail(Error::from_errno(errno, "chmod " + file.temp_path_));
  }
  return file;
}

Status AtomicFile::write(std::string_view data) {
  if (auto written = write_all(fd_.get(), data); !written) {
    return fail(wrap(written.error(), "не удалось записать vault: %w"));
  }
  return {};
}

Status AtomicFile::commit() {
  if (::fsync(fd_.get()) != 0) {
    return fail(Error::from_errno(errno, "fsync " + temp_path_));
  }
  OTK_TRY(fd_.close());

  auto renamed = renameOver(temp_path_, target_);
  if (!renamed) {
    // Only an empty directory at the target is cleared for a second try. Any other failure
    // (an I/O error, a read-only or another file system) leaves the old file where it is:
    // removing it first would trade a failed save for a lost vault.
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::rmdir(target_.c_str()) == 0) {
      renamed = renameOver(temp_path_, target_);
      if (!renamed) {
        // Whatever stood at the target is gone: the temporary file holds the only copy.
        const std::string kept = std::exchange(temp_path_, {});
        signals_.release();
        return fail(wrap(renamed.error(),
                         "не удалось заменить файл хранилища: %w (данные хранилища сохранены в " +
                             kept + ")",
                         Errc::vault_copy_kept));
      }
    }
  }
  if (!renamed) {
    return fail(wrap(renamed.error(), "не удалось заменить файл хранилища: %w"));
  }
  temp_path_.clear();
  signals_.release();
  OTK_TRY(syncDir(dir_));
  if (::chmod(target_.c_str(), 0600) != 0) {
    return fail(Error::from_errno(errno, "chmod " + target_));
  }
  return {};
}

bool isTempFileName(std::string_view name) {
  constexpr std::string_view kPrefix = ".accounts-";
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) {
    return false;
  }
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n <= UINT32_MAX;
}

void removeStaleTempFiles(const VaultLocation& location) {
  struct CloseDir {
    void operator()(DIR* d) const { static_cast<void>(::closedir(d)); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(location.Dir.c_str()));
  if (!dir) {
    return;
  }
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!isTempFileName(entry->d_name)) {
      continue;
    }
    // Only regular files: a link or anything else under such a name is not otk's. A file
    // whose lock is held belongs to a write in progress (of another vault in this directory).
    const Fd fd(::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      static_cast<void>(::unlinkat(dir_fd, entry->d_name, 0));
    }
  }
}

}  // namespace otk::core
