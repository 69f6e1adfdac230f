#include "spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace otk::test {

PipeEnds PipeEnds::make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  return {Fd(fds[0]), Fd(fds[1])};
}

ExecArgs::ExecArgs(std::vector<std::string> argv, const std::map<std::string, std::string>& env)
    : strings_(std::move(argv)) {
  const std::size_t args = strings_.size();
  for (const auto& [name, value] : env) {
    strings_.push_back(name + "=" + value);
  }
  // The strings do not move any more: the pointers stay valid.
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    (i < args ? argv_ : env_).push_back(strings_[i].data());
  }
  argv_.push_back(nullptr);
  env_.push_back(nullptr);
}

void ExecArgs::exec(const std::string& cwd, bool search_path) const {
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
    ::_exit(126);
  }
  if (argv_[0] != nullptr) {
    if (search_path) {
      ::execvpe(argv_[0], argv_.data(), env_.data());
    } else {
      ::execve(argv_[0], argv_.data(), env_.data());
    }
  }
  ::_exit(127);
}

Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      kill(SIGKILL);
      wait();
    }
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0) {
    kill(SIGKILL);
    wait();
  }
}

void Process::kill(int sig) const {
  if (pid_ > 0) {
    ::kill(pid_, sig);
  }
}

int exit_code(int wstatus) {
  if (WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    return 128 + WTERMSIG(wstatus);
  }
  return -1;
}

int Process::wait() {
  if (pid_ <= 0) {
    return -1;
  }
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return exit_code(wstatus);
}

void Process::stop(int sig, std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    return;
  }
  kill(sig);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(SIGKILL);
  wait();
}

namespace {

// In the child: puts `fd` (or /dev/null) on the standard stream `target`.
void redirect(int fd, int target, int null_flags) {
  if (fd == kInherit) {
    return;
  }
  if (fd == kDevNull) {
    fd = ::open("/dev/null", null_flags | O_CLOEXEC);
    if (fd < 0) {
      ::_exit(126);
    }
  }
  if (::dup2(fd, target) < 0) {
    ::_exit(126);
  }
}

// posix_spawn, which shares this process's memory until the program runs instead of
// copying its page tables: for the children that run no code of ours first. False when
// it cannot start the program; the forked child then gives the usual exit status.
bool spawnDirect(const ExecArgs& program, const SpawnOptions& opts, pid_t& pid) {
  if (program.argv()[0] == nullptr) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::pair<int, int> streams[] = {
      {opts.stdin_fd, STDIN_FILENO},
      {opts.stdout_fd, STDOUT_FILENO},
      {opts.stderr_fd, STDERR_FILENO}};
  for (const auto& [fd, target] : streams) {
    if (fd == kDevNull) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    } else if (fd != kInherit) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    }
  }
  if (!opts.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
  }
  const int rc = (opts.search_path ? ::posix_spawnp : ::posix_spawn)(
      &pid, program.argv()[0], &actions, nullptr, program.argv(), program.envp());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

}  // namespace

Process spawn(const ExecArgs& program, const SpawnOptions& opts) {
  if (!opts.before_exec && !opts.die_with_parent) {
    pid_t pid = -1;
    if (spawnDirect(program, opts, pid)) {
      return Process(pid);
    }
  }
  // Our own code runs in the child first: fork. The child holds the write end until it executes the program (or exits), so that the
  // program runs when this returns: a test may time or kill it from then on.
  PipeEnds started = PipeEnds::make();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid > 0) {
    Process child(pid);
    started.write.reset();
    char byte = 0;
    while (::read(started.read.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    return child;
  }
  if (opts.die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      ::_exit(126);  // the parent ended before the signal was asked for
    }
  }
  redirect(opts.stdin_fd, STDIN_FILENO, O_RDONLY);
  redirect(opts.stdout_fd, STDOUT_FILENO, O_WRONLY);
  redirect(opts.stderr_fd, STDERR_FILENO, O_WRONLY);
  if (opts.before_exec) {
    opts.before_exec();
  }
  program.exec(opts.cwd, opts.search_path);
}

std::map<std::string, std::string> current_env() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) {
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return env;
}

}  // namespace otk::test
