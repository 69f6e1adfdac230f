// Runs the built otk binary as a user would: in a fresh directory that holds its HOME and
// XDG_CONFIG_HOME, with a clean environment, chosen variables, bytes on standard input and
// a timeout; captures standard output, standard error and the exit status.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace otk::test {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         ///< exit status, or 128 + signal number
  bool timed_out = false;
};

struct RunOptions {
  std::string input;                                   ///< bytes on standard input
  std::map<std::string, std::optional<std::string>> env;  ///< set (or, with nullopt, unset)
  std::string cwd;                                     ///< default: the sandbox directory
  std::chrono::milliseconds timeout{20000};
  bool stdin_null = false;                             ///< standard input from /dev/null
};

/// A temporary directory with home/ and config/, removed when the sandbox goes away.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] std::string home() const { return dir_ + "/home"; }
  [[nodiscard]] std::string config_home() const { return dir_ + "/config"; }
  /// The default vault path for this sandbox's environment.
  [[nodiscard]] std::string vault() const { return config_home() + "/otk/accounts.json"; }

  /// Runs otk with `args` (the program name is added).
  RunResult run(const std::vector<std::string>& args, const RunOptions& opts = {}) const;
  /// Runs the program at `program` in the same way.
  RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& opts = {}) const;

  /// The base environment: PATH, HOME, XDG_CONFIG_HOME, LANG=C.UTF-8.
  [[nodiscard]] std::map<std::string, std::string> base_env() const;

 private:
  std::string dir_;
};

/// Runs `argv` (absolute program path first) with exactly `env`.
RunResult run_process(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const RunOptions& opts);

/// The path of the otk binary under test.
[[nodiscard]] std::string otk_binary();
/// The path of otk-import-batch, built beside it.
[[nodiscard]] std::string import_batch_binary();

/// Whole-file helpers.
[[nodiscard]] std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
[[nodiscard]] bool exists(const std::string& path);
/// The permission bits of `path` (stat, following links).
[[nodiscard]] unsigned mode_of(const std::string& path);

}  // namespace otk::test
