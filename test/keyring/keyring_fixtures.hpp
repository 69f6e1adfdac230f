// What the keyring tests run against: environment overrides for one scope, child processes,
// a private D-Bus session bus with nothing to start on it, and the fake Secret Service
// (fake_secret_service.py) on such a bus.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "spawn.hpp"

namespace otk::test {

/// Sets or unsets environment variables until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void save(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// A temporary directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// A child process (found on PATH) with this process's environment plus `env`, its standard
/// output on a pipe. Terminated when destroyed, and also when this process dies.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// The next line of its standard output without the newline; nullopt at the end of the
  /// output or after `timeout`.
  [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  [[nodiscard]] pid_t pid() const { return process_.pid(); }

 private:
  Process process_;
  Fd out_;
  std::string buffered_;
};

/// A D-Bus session bus of its own (dbus-daemon) with no service files, so nothing is ever
/// started on it. Stops when destroyed.
class PrivateBus {
 public:
  PrivateBus();
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] pid_t pid() const { return daemon_->pid(); }

 private:
  TempDir dir_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

/// fake_secret_service.py with `args` on a private bus, which DBUS_SESSION_BUS_ADDRESS names
/// while this object lives.
class FakeSecretService {
 public:
  explicit FakeSecretService(const std::vector<std::string>& args);
  [[nodiscard]] const std::string& address() const { return bus_.address(); }

  /// The sessions opened and not yet closed.
  [[nodiscard]] std::vector<std::string> open_sessions();
  struct StoredItem {
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string content_type;
    std::string value;
  };
  [[nodiscard]] std::vector<StoredItem> items();

 private:
  PrivateBus bus_;
  ScopedEnv env_;
  std::unique_ptr<Child> service_;
};

/// Runs `argv` (a program on PATH first) with this process's environment and `input`.
RunResult run_tool(const std::vector<std::string>& argv, const std::string& input = "");

/// Runs `fn` on its own thread and waits at most `limit`. False (and a test failure) when
/// it did not end in time; the thread is then left behind.
bool finishes_within(std::chrono::milliseconds limit, std::function<void()> fn);

/// Milliseconds since `start`.
[[nodiscard]] double ms_since(std::chrono::steady_clock::time_point start);

/// The directory of the keyring tests' scripts.
[[nodiscard]] std::string keyring_test_dir();

}  // namespace otk::test
