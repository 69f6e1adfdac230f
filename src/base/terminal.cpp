#include "base/terminal.hpp"

#include <signal.h>

#include <cerrno>
#include <cstddef>

namespace otk {
namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof(kRestoringSignals) / sizeof(kRestoringSignals[0]);

// What a signal handler needs to put the terminal back. Written only while no handler of
// ours is installed; the handlers only read it.
struct RestoreState {
  volatile sig_atomic_t fd = -1;
  termios saved{};
  struct sigaction previous[kSignalCount]{};
  bool installed[kSignalCount]{};
};
RestoreState g_restore;
bool g_handlersActive = false;

int setAttr(int fd, const termios& t) {
  int rc = 0;
  do {
    rc = ::tcsetattr(fd, TCSANOW, &t);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Async-signal-safe: tcsetattr, sigaction and raise only.
extern "C" void restoreAndReraise(int sig) {
  const int fd = g_restore.fd;
  if (fd >= 0) {
    ::tcsetattr(fd, TCSANOW, &g_restore.saved);
  }
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kRestoringSignals[i] == sig) {
      ::sigaction(sig, &g_restore.previous[i], nullptr);
    }
  }
  // The signal is blocked while this handler runs; raised again, it is delivered with the
  // previous (normally the default) action as soon as the handler returns.
  ::raise(sig);
}

bool isIgnored(const struct sigaction& sa) {
  return (sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == SIG_IGN;
}

void installHandlers(int fd, const termios& saved) {
  g_restore.saved = saved;
  g_restore.fd = fd;
  struct sigaction sa {};
  sa.sa_handler = restoreAndReraise;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kRestoringSignals) {
    sigaddset(&sa.sa_mask, sig);
  }
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    const int sig = kRestoringSignals[i];
    g_restore.installed[i] = false;
    if (::sigaction(sig, nullptr, &g_restore.previous[i]) != 0 || isIgnored(g_restore.previous[i])) {
      continue;  // an ignored signal cannot end the process: leave it ignored
    }
    g_restore.installed[i] = ::sigaction(sig, &sa, nullptr) == 0;
  }
  g_handlersActive = true;
}

void removeHandlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_restore.installed[i]) {
      ::sigaction(kRestoringSignals[i], &g_restore.previous[i], nullptr);
      g_restore.installed[i] = false;
    }
  }
  g_restore.fd = -1;
  g_handlersActive = false;
}

}  // namespace

Result<TerminalMode> TerminalMode::hideInput(int fd) {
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
  const bool ownsHandlers = !g_handlersActive;
  if (ownsHandlers) {
    installHandlers(fd, saved);
  }
  if (setAttr(fd, hidden) != 0) {
    const int err = errno;
    if (ownsHandlers) {
      removeHandlers();
    }
    return fail(Error::from_errno(err, "tcsetattr"));
  }
  return TerminalMode(fd, saved, ownsHandlers);
}

TerminalMode::TerminalMode(TerminalMode&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), ownsHandlers_(other.ownsHandlers_) {
  other.fd_ = -1;
  other.ownsHandlers_ = false;
}

TerminalMode::~TerminalMode() {
  if (fd_ < 0) {
    return;
  }
  // Nothing can be done about a failure here; the handlers still go.
  static_cast<void>(setAttr(fd_, saved_));
  if (ownsHandlers_) {
    removeHandlers();
  }
}

}  // namespace otk
