/*
 * Runs test programs in a throwaway directory and captures what they print. Sandbox creates a
 * directory holding home/ and config/ and builds a fixed environment from it. run and run_program
 * merge the caller's variables into that environment, then hand off to run_process. run_process
 * spawns the child with pipes and drives standard input, output and error through one poll loop
 * until both outputs close or the deadline passes, then collects the exit status. The remaining
 * functions are small file helpers for assertions.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "spawn.hpp"

namespace otk::test {

namespace {

// With O_NONBLOCK, a read or write in the poll loop returns EAGAIN instead of blocking when fewer
// bytes are ready than asked for.
void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string otk_binary() {
  const char* override_path = std::getenv("OTK_TEST_BINARY");
  // An empty OTK_TEST_BINARY counts as unset, so the compiled-in OTK_BINARY path is used.
  return override_path != nullptr && *override_path != '\0' ? override_path : OTK_BINARY;
}

std::string import_batch_binary() { return OTK_IMPORT_BATCH_BINARY; }

Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "otk-test.XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the buffer itself becomes the directory name
  // kept in dir_.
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
    // Every error goes into ec, so the destructor never throws; added owner permissions let
    // remove_all enter and empty each directory.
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
  return run_program(otk_binary(), args, opts);
}

RunResult Sandbox::run_program(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& opts) const {
  auto env = base_env();
  // Caller entries override the base; a nullopt value removes the variable, so {"PATH", nullopt}
  // runs the child with no PATH at all.
  for (const auto& [name, value] : opts.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o = opts;
  if (o.cwd.empty()) {
    o.cwd = dir_;
  }
  return run_process(argv, env, o);
}

RunResult run_process(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const RunOptions& opts) {
  const ExecArgs program(argv, env);
  PipeEnds in;
  // With stdin_null no pipe is made, so in.write.get() is -1 and poll skips that slot.
  if (!opts.stdin_null) {
    in = PipeEnds::make();
  }
  PipeEnds out = PipeEnds::make();
  PipeEnds err = PipeEnds::make();
  Process child = spawn(program, {.stdin_fd = opts.stdin_null ? kDevNull : in.read.get(),
                                  .stdout_fd = out.write.get(),
                                  .stderr_fd = err.write.get(),
                                  .cwd = opts.cwd});
  // The parent must drop the child's ends; if it kept out.write or err.write open, the reads would
  // never see end of file and the loop would run until the timeout.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  // Feed standard input, then close it; a child that stops reading gets EPIPE, not us.
  ::signal(SIGPIPE, SIG_IGN);
  set_nonblock(out.read.get());
  set_nonblock(err.read.get());
  if (in.write.valid()) {
    set_nonblock(in.write.get());
  }
  // Empty input closes standard input at once, so the child reads end of file immediately.
  if (opts.input.empty()) {
    in.write.reset();
  }
  std::size_t written = 0;

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  char buf[65536];
  while (out.read.valid() || err.read.valid()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout the child is killed; the closes and wait below then reap it.
    if (left.count() <= 0) {
      result.timed_out = true;
      child.kill(SIGKILL);
      break;
    }
    // Closed descriptors are -1, which poll skips.
    pollfd fds[3] = {{out.read.get(), POLLIN, 0},
                     {err.read.get(), POLLIN, 0},
                     {in.write.get(), POLLOUT, 0}};
    ::poll(fds, 3, static_cast<int>(left.count()));
    Fd* const outputs[2] = {&out.read, &err.read};
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, which returns 0 or an error and closes that
      // output; the loop ends once both are closed.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t got = ::read(outputs[i]->get(), buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        outputs[i]->reset();
      }
    }
    if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put =
          ::write(in.write.get(), opts.input.data() + written, opts.input.size() - written);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
      }
      // For 100000 bytes of input where the pipe accepts 65536, written becomes 65536 and the pipe
      // stays open; a later round writes the other 34464 and closes it.
      if ((put < 0 && errno != EAGAIN) || written == opts.input.size()) {
        in.write.reset();
      }
    }
  }
  in.write.reset();
  out.read.reset();
  err.read.reset();
  result.status = child.wait();
  return result;
}

std::string read_file(const std::string& path) {
  // A missing file gives an empty string, since nothing can be copied out of an unopened buffer.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  // Missing parent directories are created, and trunc replaces any earlier contents.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool exists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned mode_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type; a 0600
  // file gives 0600, and a missing path gives 0.
  return st.st_mode & 07777;
}

}  // namespace otk::test
