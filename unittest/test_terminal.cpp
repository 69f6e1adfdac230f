// The hidden-input terminal mode: echo off while active, the user's settings back after it,
// also when the process is killed by an interrupt or a termination signal.
#include <gtest/gtest.h>

#include <optional>

#include "base/terminal.hpp"
#include "pty.hpp"

namespace otk {
namespace {

using testing::Pty;

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag;
}

struct sigaction currentAction(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa;
}

// Gives the termination signals their default actions for one test (the runner may have
// some ignored), and puts the runner's actions back afterwards.
class DefaultSignals {
 public:
  DefaultSignals() {
    for (std::size_t i = 0; i < kCount; ++i) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(kSignals[i], &dfl, &saved_[i]);
    }
  }
  ~DefaultSignals() {
    for (std::size_t i = 0; i < kCount; ++i) {
      ::sigaction(kSignals[i], &saved_[i], nullptr);
    }
  }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;

  // The signals that end the process, and the stop and continue of job control.
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
  static constexpr std::size_t kCount = 6;

 private:
  struct sigaction saved_[kCount] {};
};

TEST(TerminalMode, HidesEchoKeepsLineEditingAndRestores) {
  const DefaultSignals defaults;
  Pty pty;
  termios before = pty.attrs();
  // Settings the mode must switch on even when the user had them off.
  before.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  before.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);
  {
    auto mode = TerminalMode::hide_input(pty.slave());
    ASSERT_TRUE(mode) << mode.error().message();
    const termios during = pty.attrs();
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    EXPECT_NE(during.c_lflag & ICANON, 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);
    EXPECT_NE(during.c_iflag & ICRNL, 0u);
    for (const int sig : DefaultSignals::kSignals) {
      EXPECT_NE(currentAction(sig).sa_handler, SIG_DFL) << sig;
      EXPECT_NE(currentAction(sig).sa_handler, SIG_IGN) << sig;
    }

    // A moved mode restores once, when its new owner ends.
    std::optional<TerminalMode> moved(std::move(*mode));
    EXPECT_FALSE(pty.echoOn());
  }
  EXPECT_TRUE(sameSettings(pty.attrs(), before));
  for (const int sig : DefaultSignals::kSignals) {
    EXPECT_EQ(currentAction(sig).sa_handler, SIG_DFL) << sig;
  }
}

TEST(TerminalMode, LeavesIgnoredSignalsIgnored) {
  const DefaultSignals defaults;
  Pty pty;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGTSTP, &ignore, nullptr), 0);
  {
    auto mode = TerminalMode::hide_input(pty.slave());
    ASSERT_TRUE(mode);
    EXPECT_EQ(currentAction(SIGHUP).sa_handler, SIG_IGN);
    EXPECT_EQ(currentAction(SIGTSTP).sa_handler, SIG_IGN);
  }
  EXPECT_EQ(currentAction(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(currentAction(SIGTSTP).sa_handler, SIG_IGN);
  EXPECT_EQ(currentAction(SIGINT).sa_handler, SIG_DFL);
}

TEST(TerminalMode, FailsOnANonTerminal) {
  const DefaultSignals defaults;
  testing::Pipe pipe;
  auto mode = TerminalMode::hide_input(pipe.readEnd());
  ASSERT_FALSE(mode);
  EXPECT_TRUE(is_errno(mode.error(), ENOTTY)) << mode.error().message();
  for (const int sig : DefaultSignals::kSignals) {
    EXPECT_EQ(currentAction(sig).sa_handler, SIG_DFL) << sig;
  }
}

// A process that dies of a signal while the echo is off leaves the terminal as it found it.
TEST(TerminalMode, SignalDuringHiddenInputRestoresTheTerminal) {
  const struct {
    const char* name;
    int sig;
    bool byKey;  // typed on the terminal (Ctrl-C, Ctrl-\) rather than sent with kill
  } cases[] = {
      {"Ctrl-C", SIGINT, true},
      {"Ctrl-\\", SIGQUIT, true},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = pty.attrs();
    const pid_t pid = testing::spawnOnTerminal(pty, [&] {
      auto mode = TerminalMode::hide_input(STDIN_FILENO);
      if (!mode) {
        ::_exit(2);
      }
      char buf[64];
      for (;;) {
        static_cast<void>(::read(STDIN_FILENO, buf, sizeof buf));
      }
    });
    ASSERT_TRUE(testing::waitUntil([&] { return !pty.echoOn(); }));
    pty.type("hunter");
    if (c.byKey) {
      pty.type(c.sig == SIGINT ? "\x03" : "\x1c");
    } else {
      ::kill(pid, c.sig);
    }
    const int status = testing::waitChild(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_TRUE(pty.echoOn());
    EXPECT_TRUE(sameSettings(pty.attrs(), before));
  }
}

// A process group with no parent in its session (here, the child's own new session) is not
// stopped by SIGTSTP, and no SIGCONT follows: echo must go off again at once all the same.
TEST(TerminalMode, StopThatDoesNotStopHidesAgain) {
  Pty pty;
  testing::Pipe report;
  const pid_t pid = testing::spawnOnTerminal(pty, [&] {
    auto mode = TerminalMode::hide_input(STDIN_FILENO);
    if (!mode) {
      ::_exit(2);
    }
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
      if (mode->resumed()) {
        SecretBytes kept;
        mode->take_kept(kept);
        testing::writeAll(report.writeEnd(), "resumed:" + std::string(kept.view()) + ";");
      }
    }
    testing::writeAll(report.writeEnd(), std::string("read:") + c);
  });
  report.closeWrite();
  ASSERT_TRUE(testing::waitUntil([&] { return !pty.echoOn(); }));
  pty.type("ab");
  ::kill(pid, SIGTSTP);
  EXPECT_EQ(report.readUntil(";"), "resumed:ab;");
  EXPECT_FALSE(pty.echoOn());
  pty.type("c\n");
  EXPECT_EQ(testing::waitChild(pid), 0);
  EXPECT_EQ(report.readAll(), "resumed:ab;read:c");
  EXPECT_TRUE(pty.echoOn());
}

}  // namespace
}  // namespace otk
