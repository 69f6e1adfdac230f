#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace otk::test {

namespace {

void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string otk_binary() {
  const char* override_path = std::getenv("OTK_TEST_BINARY");
  return override_path != nullptr && *override_path != '\0' ? override_path : OTK_BINARY;
}

Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "otk-test.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = tmpl;
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(config_home());
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(dir_, ec);
}

std::map<std::string, std::string> Sandbox::base_env() const {
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> env{
      {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
      {"HOME", home()},
      {"XDG_CONFIG_HOME", config_home()},
      {"LANG", "C.UTF-8"},
      // Keep every test away from any keyring daemon of the machine.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/no-bus"},
      {"XDG_RUNTIME_DIR", dir_},
  };
  // In the sanitizer build the test command asks for an abort on any finding; without these
  // a sanitized otk would end a faulty run with status 1, which an error-path case accepts.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      env[name] = value;
    }
  }
  return env;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& opts) const {
  auto env = base_env();
  for (const auto& [name, value] : opts.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> argv{otk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o = opts;
  if (o.cwd.empty()) {
    o.cwd = dir_;
  }
  return run_process(argv, env, o);
}

RunResult run_process(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const RunOptions& opts) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    env_strings.push_back(k + "=" + v);
  }
  std::vector<char*> c_argv;
  for (const auto& a : argv) {
    c_argv.push_back(const_cast<char*>(a.c_str()));
  }
  c_argv.push_back(nullptr);
  std::vector<char*> c_env;
  for (auto& e : env_strings) {
    c_env.push_back(e.data());
  }
  c_env.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    if (opts.stdin_null) {
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
    } else {
      ::dup2(in_pipe[0], 0);
    }
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // Feed standard input, then close it; a child that stops reading gets EPIPE, not us.
  ::signal(SIGPIPE, SIG_IGN);
  set_nonblock(in_pipe[1]);
  set_nonblock(out_pipe[0]);
  set_nonblock(err_pipe[0]);
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (opts.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  int open_outputs = 2;
  char buf[65536];
  while (open_outputs > 0) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {out_pipe[0], POLLIN, 0};
    fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) {
      fds[n++] = {in_fd, POLLOUT, 0};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    ::poll(fds, n, static_cast<int>(left.count()));
    for (nfds_t i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && fds[i].fd >= 0) {
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(i == 0 ? out_pipe[0] : err_pipe[0]);
          (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
          --open_outputs;
        }
      }
    }
    if (in_fd >= 0 && n == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put = ::write(in_fd, opts.input.data() + written, opts.input.size() - written);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
      }
      if ((put < 0 && errno != EAGAIN) || written == opts.input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    // Stop polling closed descriptors.
    if (out_pipe[0] < 0 && err_pipe[0] < 0) {
      break;
    }
    if (out_pipe[0] < 0) {
      fds[0].fd = -1;
    }
  }
  if (in_fd >= 0) {
    ::close(in_fd);
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  if (err_pipe[0] >= 0) ::close(err_pipe[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned mode_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

}  // namespace otk::test
