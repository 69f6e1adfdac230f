#include "base/terminal.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/wipe.hpp"

namespace otk {
namespace {

// Signals whose handlers the mode installs: the four that end the process, then the stop
// and continue of job control. Each handler blocks all of them while it runs.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr std::size_t kSignalCount = sizeof(kHandledSignals) / sizeof(kHandledSignals[0]);
// The most a terminal keeps of an unfinished line (the Linux line discipline's buffer).
constexpr std::size_t kKeptMax = 4096;

// What the signal handlers need. Written only while no handler of ours is installed, except
// for the kept bytes and the resumed flag, which the handlers write and the reader takes
// (a stop and a continue can only interrupt the reader, never run beside it).
struct RestoreState {
  volatile sig_atomic_t fd = -1;
  termios saved{};
  termios hidden{};
  struct sigaction ours[kSignalCount]{};
  struct sigaction previous[kSignalCount]{};
  bool installed[kSignalCount]{};
  volatile sig_atomic_t resumed = 0;
  char kept[kKeptMax]{};
  volatile sig_atomic_t kept_len = 0;
};
RestoreState g_restore;
bool g_handlersActive = false;

int set_attr(int fd, const termios& t) {
  int rc = 0;
  do {
    rc = ::tcsetattr(fd, TCSANOW, &t);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::size_t index_of(int sig) {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kHandledSignals[i] == sig) {
      return i;
    }
  }
  return kSignalCount;
}

// Whether the process's group owns terminal `fd`. Settings changed from the background
// would stop the process with SIGTTOU instead.
bool in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

// Async-signal-safe from here to the end of the handlers: tcgetattr, tcsetattr, tcgetpgrp,
// getpgrp, read, sigaction, sigprocmask and raise only.

// Takes the bytes of the unfinished line out of the terminal and into the kept store. In
// line mode they are handed out only with the Enter that ends the line; with line mode off
// for a moment they can be read at once.
void keep_unfinished_line(int fd) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) {
    return;
  }
  termios raw = now;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    return;
  }
  std::size_t len = static_cast<std::size_t>(g_restore.kept_len);
  while (len < kKeptMax) {
    const ssize_t n = ::read(fd, g_restore.kept + len, kKeptMax - len);
    if (n <= 0) {
      break;
    }
    len += static_cast<std::size_t>(n);
  }
  g_restore.kept_len = static_cast<sig_atomic_t>(len);
}

// Back to hidden input after a stop, when the process is in the foreground again.
void hide_again() {
  const int fd = g_restore.fd;
  if (fd >= 0 && in_foreground(fd)) {
    ::tcsetattr(fd, TCSANOW, &g_restore.hidden);
    g_restore.resumed = 1;
  }
}

extern "C" void restore_and_reraise(int sig) {
  const int fd = g_restore.fd;
  if (fd >= 0) {
    ::tcsetattr(fd, TCSANOW, &g_restore.saved);
  }
  const std::size_t i = index_of(sig);
  if (i < kSignalCount) {
    ::sigaction(sig, &g_restore.previous[i], nullptr);
  }
  // The signal is blocked while this handler runs; raised again, it is delivered with the
  // previous (normally the default) action as soon as the handler returns.
  ::raise(sig);
}

extern "C" void restore_and_stop(int /*sig*/) {
  const int saved_errno = errno;
  const int fd = g_restore.fd;
  if (fd >= 0 && in_foreground(fd)) {
    keep_unfinished_line(fd);
    ::tcsetattr(fd, TCSANOW, &g_restore.saved);
  }
  // Stop with the default action: raised while blocked, it is delivered, and the process
  // stops, the moment it is unblocked. The process goes on from there when continued.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  ::raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(SIGTSTP, &g_restore.ours[index_of(SIGTSTP)], nullptr);
  // An orphaned process group is not stopped, and no SIGCONT follows: hide again here.
  hide_again();
  errno = saved_errno;
}

extern "C" void hide_on_continue(int /*sig*/) {
  const int saved_errno = errno;
  hide_again();
  errno = saved_errno;
}

bool is_ignored(const struct sigaction& sa) {
  return (sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == SIG_IGN;
}

void install_handlers(int fd, const termios& saved, const termios& hidden) {
  g_restore.saved = saved;
  g_restore.hidden = hidden;
  g_restore.resumed = 0;
  g_restore.kept_len = 0;
  g_restore.fd = fd;
  sigset_t mask;
  sigemptyset(&mask);
  for (const int sig : kHandledSignals) {
    sigaddset(&mask, sig);
  }
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    const int sig = kHandledSignals[i];
    struct sigaction& sa = g_restore.ours[i];
    sa = {};
    sa.sa_mask = mask;
    if (sig == SIGTSTP) {
      sa.sa_handler = restore_and_stop;
    } else if (sig == SIGCONT) {
      sa.sa_handler = hide_on_continue;
    } else {
      sa.sa_handler = restore_and_reraise;
      sa.sa_flags = SA_RESTART;
    }
    // SIGTSTP and SIGCONT leave SA_RESTART out, so that the reader's read fails with EINTR
    // after a continue and the reader shows its prompt again.
    g_restore.installed[i] = false;
    if (::sigaction(sig, nullptr, &g_restore.previous[i]) != 0 ||
        is_ignored(g_restore.previous[i])) {
      continue;  // an ignored signal cannot end or stop the process: leave it ignored
    }
    g_restore.installed[i] = ::sigaction(sig, &sa, nullptr) == 0;
  }
  g_handlersActive = true;
}

void remove_handlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_restore.installed[i]) {
      ::sigaction(kHandledSignals[i], &g_restore.previous[i], nullptr);
      g_restore.installed[i] = false;
    }
  }
  g_restore.fd = -1;
  wipe(g_restore.kept, sizeof g_restore.kept);
  g_restore.kept_len = 0;
  g_restore.resumed = 0;
  g_handlersActive = false;
}

}  // namespace

Result<TerminalMode> TerminalMode::hide_input(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    return fail(Error::from_errno(errno, "tcgetattr"));
  }
  termios hidden = saved;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ICANON | ISIG;
  hidden.c_iflag |= ICRNL;

  // An inner mode (hidden input nested in hidden input) leaves the handlers to the outer
  // one, whose saved settings are the user's.
  const bool owns_handlers = !g_handlersActive;
  if (owns_handlers) {
    install_handlers(fd, saved, hidden);
  }
  if (set_attr(fd, hidden) != 0) {
    const int err = errno;
    if (owns_handlers) {
      remove_handlers();
    }
    return fail(Error::from_errno(err, "tcsetattr"));
  }
  return TerminalMode(fd, saved, owns_handlers);
}

TerminalMode::TerminalMode(TerminalMode&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), owns_handlers_(other.owns_handlers_) {
  other.fd_ = -1;
  other.owns_handlers_ = false;
}

TerminalMode::~TerminalMode() {
  if (fd_ < 0) {
    return;
  }
  // Nothing can be done about a failure here; the handlers still go.
  static_cast<void>(set_attr(fd_, saved_));
  if (owns_handlers_) {
    remove_handlers();
  }
}

bool TerminalMode::resumed() const {
  if (fd_ < 0 || g_restore.resumed == 0) {
    return false;
  }
  g_restore.resumed = 0;
  return true;
}

void TerminalMode::take_kept(SecretBytes& out) const {
  if (fd_ < 0) {
    return;
  }
  const auto len = static_cast<std::size_t>(g_restore.kept_len);
  out.append(std::string_view(g_restore.kept, len));
  wipe(g_restore.kept, len);
  g_restore.kept_len = 0;
}

}  // namespace otk
