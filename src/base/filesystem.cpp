#include "base/filesystem.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/path.hpp"

namespace otk {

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

namespace {

// As many links as the kernel follows in one lookup before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// `p` with everything after its last separator replaced by `target`: where a relative link
// target points. Kept unclean on purpose: ".." after a linked directory goes where the
// kernel goes, not where a lexical clean would.
std::string beside(const std::string& p, const std::string& target) {
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? target : p.substr(0, slash + 1) + target;
}

// `p` with its directory resolved to an absolute path without links, or cleaned when the
// directory does not exist (yet).
std::string with_real_dir(const std::string& p) {
  const auto slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr),
                                                          &std::free);
  if (!real) {
    return path::clean(p);
  }
  return path::join(real.get(), p.substr(slash == std::string::npos ? 0 : slash + 1));
}

}  // namespace

std::string follow_links(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0) {
      // A dangling link names the file it would create; anything else is the caller's to see.
      return hops > 0 && errno == ENOENT ? with_real_dir(current) : path;
    }
    if (!S_ISLNK(st.st_mode)) {
      return hops > 0 ? with_real_dir(current) : path;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
      return path;
    }
    const std::string next(target, static_cast<std::size_t>(n));
    current = next.front() == '/' ? next : beside(current, next);
  }
  return path;
}

}  // namespace otk
