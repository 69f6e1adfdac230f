// Child processes for the tests: the program's argument and environment arrays built before
// the fork, one way to start it with its standard streams where the test wants them, pipes
// that close their ends and processes that are reaped when they go away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fd.hpp"

namespace otk::test {

/// A pipe; both ends are close-on-exec and closed when they go away.
struct PipeEnds {
  Fd read;
  Fd write;
  /// A new pipe; throws when none can be made.
  static PipeEnds make();
};

/// A program with its arguments (`argv`, the program first) and exactly the environment
/// `env`, in the form execve takes, so that a forked child need not allocate.
class ExecArgs {
 public:
  ExecArgs(std::vector<std::string> argv, const std::map<std::string, std::string>& env);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  /// In a child: enters `cwd` (unless empty) and executes the program, looked up on PATH
  /// when `search_path` is set. Never returns: exit status 126 when the directory cannot be
  /// entered, 127 when the program cannot be executed.
  [[noreturn]] void exec(const std::string& cwd = {}, bool search_path = false) const;

  [[nodiscard]] char* const* argv() const { return argv_.data(); }
  [[nodiscard]] char* const* envp() const { return env_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  std::vector<char*> env_;
};

/// A started child. One still running when the object goes away is killed with SIGKILL and
/// reaped, so that a failed assertion leaves no process behind.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  [[nodiscard]] pid_t pid() const { return pid_; }
  /// Sends `sig` while the child has not been reaped.
  void kill(int sig) const;
  /// Waits for the end of the child: its exit status, or 128 plus the signal that ended it.
  int wait();
  /// Sends `sig` and waits up to `grace` for the end, then kills with SIGKILL and reaps.
  void stop(int sig, std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
};

/// The status `wait` gives for the wait status `wstatus`.
[[nodiscard]] int exit_code(int wstatus);

/// Where a standard stream of the child comes from or goes to: a descriptor of this process,
/// or one of these.
inline constexpr int kInherit = -1;  ///< this process's own stream
inline constexpr int kDevNull = -2;  ///< /dev/null

struct SpawnOptions {
  int stdin_fd = kInherit;
  int stdout_fd = kInherit;
  int stderr_fd = kInherit;
  std::string cwd;                     ///< empty: this process's directory
  bool search_path = false;            ///< look the program up on PATH
  bool die_with_parent = false;        ///< SIGTERM when this process ends first
  std::function<void()> before_exec;   ///< runs in the child just before the program
};

/// Starts `program` as `opts` say and returns once it runs (or the child has ended);
/// throws when no process can be made.
[[nodiscard]] Process spawn(const ExecArgs& program, const SpawnOptions& opts);

/// This process's environment.
[[nodiscard]] std::map<std::string, std::string> current_env();

}  // namespace otk::test
