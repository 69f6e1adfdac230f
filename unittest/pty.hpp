// Pseudo-terminals for tests of hidden input: a pty pair whose master plays the user's
// keyboard and screen, and children that run code with the slave as their controlling
// terminal so that Ctrl-C and signals behave as on a real terminal.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace otk::testing {

/// A pty pair in a known state: canonical input with echo, the usual control keys.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    termios t{};
    ::tcgetattr(slave_, &t);
    t.c_iflag |= ICRNL;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNCR | INLCR);
    t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VERASE] = 0x7f;
    t.c_cc[VLNEXT] = 0x16;
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) {
      ::close(master_);
    }
    if (slave_ >= 0) {
      ::close(slave_);
    }
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] int slave() const { return slave_; }

  /// The terminal's current settings.
  [[nodiscard]] termios attrs() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  [[nodiscard]] bool echoOn() const { return (attrs().c_lflag & ECHO) != 0; }

  /// Keys typed by the user.
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  /// Everything the terminal has shown so far (echo and output), without waiting.
  [[nodiscard]] std::string screen() const {
    std::string text;
    char buf[256];
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        return text;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

/// Polls `done` every millisecond for up to ten seconds.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    ::usleep(1000);
  }
  return true;
}

/// A pipe whose read end collects what a child writes.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  [[nodiscard]] int readEnd() const { return fds_[0]; }
  [[nodiscard]] int writeEnd() const { return fds_[1]; }
  void closeRead() { closeFd(fds_[0]); }
  void closeWrite() { closeFd(fds_[1]); }

  /// Reads until `text` has arrived (in total), for up to ten seconds; gives all read.
  std::string readUntil(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 10) == 1) {
        char buf[256];
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n <= 0) {
          break;
        }
        got_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return got_;
  }
  /// Reads to the end of input (all writers closed).
  std::string readAll() {
    char buf[256];
    for (;;) {
      const ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) {
        return got_;
      }
      got_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  int fds_[2] = {-1, -1};
  std::string got_;
};

/// Runs `body` in a child process in a new session whose controlling terminal is `pty`,
/// with the terminal as its standard input. The termination signals have their default
/// actions (whatever the test runner set) and no core file is written. A child that is
/// still alive after twenty seconds dies of SIGALRM, so a failing test cannot hang.
inline pid_t spawnOnTerminal(const Pty& pty, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  ::setsid();
  ::ioctl(pty.slave(), TIOCSCTTY, 0);
  ::dup2(pty.slave(), STDIN_FILENO);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::signal(sig, SIG_DFL);
  }
  ::prctl(PR_SET_DUMPABLE, 0);
  ::alarm(20);
  body();
  ::_exit(0);
}

/// A job of a shell: `body` runs in a process group of its own, in the foreground of a new
/// session on `pty` whose leader waits for it, so that stop signals stop it (a group with
/// no parent in its session would ignore them). The leader exits with the job's exit status,
/// or 128 plus the signal that killed it.
struct Job {
  pid_t leader = -1;
  pid_t pid = -1;
};

inline Job spawnJob(const Pty& pty, const std::function<void()>& body) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return {};
  }
  Job job;
  job.leader = spawnOnTerminal(pty, [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      for (const int sig : {SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU}) {
        ::signal(sig, SIG_DFL);
      }
      ::alarm(20);
      while (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
        ::usleep(1000);
      }
      body();
      ::_exit(0);
    }
    ::setpgid(pid, pid);
    ::tcsetpgrp(STDIN_FILENO, pid);
    static_cast<void>(::write(fds[1], &pid, sizeof pid));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  });
  ::close(fds[1]);
  if (::read(fds[0], &job.pid, sizeof job.pid) != static_cast<ssize_t>(sizeof job.pid)) {
    ADD_FAILURE() << "the job did not start";
  }
  ::close(fds[0]);
  return job;
}

/// The state letter of process `pid` in /proc ('T' while stopped), or '?' when unknown.
inline char processState(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return '?';
  }
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) {
    return '?';
  }
  const std::string_view text(buf, static_cast<std::size_t>(n));
  // "pid (comm) S ...": the command may hold blanks and parentheses; the state follows the
  // last ')'.
  const std::size_t close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

/// Waits for child `pid` and gives its wait status.
inline int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

/// Writes `text` whole to `fd`; for children reporting results.
inline void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace otk::testing
