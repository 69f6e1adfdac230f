// What several black-box tests share: members of a vault file read as text, the payload
// opened with Python's AES-GCM under a key found outside otk, otk run where no file can
// grow, and otk run on a pseudo-terminal that plays the user.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "harness.hpp"
#include "pty.hpp"
#include "spawn.hpp"

namespace otk::test {

/// The value of the first member `name` in the vault file `text` at any depth: a string
/// without its quotes, or a number as written; nullopt when there is none. Vault values
/// never hold escapes, so a text search is enough.
inline std::optional<std::string> member(const std::string& text, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  std::size_t at = text.find(key);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  at = text.find_first_not_of(' ', at + key.size());
  if (at == std::string::npos) {
    return std::nullopt;
  }
  if (text[at] == '"') {
    return text.substr(at + 1, text.find('"', at + 1) - at - 1);
  }
  return text.substr(at, text.find_first_of(",\n}", at) - at);
}

inline std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

/// The additional authenticated data of a sealed vault, rebuilt from the file's members.
inline std::string aadOf(const std::string& text) {
  auto str = [&](const char* name) { return "\"" + member(text, name).value_or("?") + "\""; };
  auto num = [&](const char* name) { return member(text, name).value_or("?"); };
  std::string aad = "{\"version\":" + num("version") + ",\"vault_id\":" + str("vault_id") +
                    ",\"provider\":" + str("provider") + ",\"cipher\":" + str("cipher");
  if (text.find("\"kdf\"") != std::string::npos) {
    aad += ",\"kdf\":{\"name\":" + str("name") + ",\"salt\":" + str("salt") +
           ",\"time\":" + num("time") + ",\"memory\":" + num("memory") +
           ",\"threads\":" + num("threads") + ",\"key_len\":" + num("key_len") + "}";
  }
  return aad + "}";
}

/// The payload JSON of the sealed vault `text`, opened by Python's cryptography package
/// under `keyHex`; nullopt when authentication fails or the tool cannot run.
inline std::optional<std::string> openWithPython(const std::string& text,
                                                 const std::string& keyHex) {
  const RunResult r = run_process(
      {"/usr/bin/python3", std::string(OTK_TEST_DIR) + "/aesgcm_crosscheck.py", "open", keyHex,
       member(text, "nonce").value_or(""), hexOf(aadOf(text)),
       member(text, "ciphertext").value_or("")},
      {{"PATH", "/usr/bin:/bin"}}, {});
  EXPECT_TRUE(r.status == 0 || r.status == 2) << "python3-cryptography comes with scripts/deps.sh test: " << r.err;
  if (r.status != 0 || r.out.empty()) {
    return std::nullopt;
  }
  auto plain = base64::decode(r.out.substr(0, r.out.find('\n')));
  if (!plain) {
    return std::nullopt;
  }
  return *plain;
}

/// Whether `run`, an otk command that prints a code, printed the code of `secret` as
/// `otk --raw` gives it just before or just after: the run may cross a 30-second step.
inline ::testing::AssertionResult printsCodeOf(const Sandbox& sb, const std::string& secret,
                                               const std::function<RunResult()>& run) {
  const std::string before = sb.run({"--raw", secret}).out;
  const RunResult r = run();
  const std::string after = sb.run({"--raw", secret}).out;
  if (r.status == 0 && !before.empty() && (r.out == before || r.out == after)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "printed \"" << r.out << "\" with status " << r.status
                                       << " and \"" << r.err << "\"; the codes were " << before
                                       << " and " << after;
}

/// Runs otk as `sb.run` does, but with a file size limit of zero and SIGXFSZ ignored: every
/// write to a file fails with EFBIG, for root as well, while reading works. The lock file
/// stays empty, so only the writing of the vault fails.
inline RunResult runWithoutFileSpace(const Sandbox& sb, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& extraEnv = {}) {
  std::vector<std::string> argv{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"",
                                otk_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = sb.base_env();
  for (const auto& [k, v] : extraEnv) {
    env[k] = v;
  }
  RunOptions opts;
  opts.cwd = sb.dir();
  return run_process(argv, env, opts);
}

/// otk with a pseudo-terminal as its standard input and controlling terminal, and its
/// standard output and error on pipes of their own, so that prompts can be told apart from
/// what the terminal shows.
class TerminalRun {
 public:
  /// Starts otk with `args`; `beforeExec`, when given, runs in the child just before otk is
  /// executed.
  TerminalRun(const Sandbox& sb, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& extraEnv = {},
              const std::function<void()>& beforeExec = {}) {
    std::vector<std::string> argv{otk_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = sb.base_env();
    for (const auto& [k, v] : extraEnv) {
      env[k] = v;
    }
    const ExecArgs program(std::move(argv), env);
    const std::string dir = sb.dir();
    process_ = Process(testing::spawnOnTerminal(pty_, [&] {
      ::dup2(out_.writeEnd(), STDOUT_FILENO);
      ::dup2(err_.writeEnd(), STDERR_FILENO);
      if (beforeExec) {
        beforeExec();
      }
      program.exec(dir);
    }));
    out_.closeWrite();
    err_.closeWrite();
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  /// Waits for the next `prompt` on standard error and for echo to be off, then types `keys`.
  /// False when the prompt did not come.
  bool answer(const std::string& prompt, const std::string& keys) {
    return waitForPrompt(prompt) && typeHidden(keys);
  }

  /// Waits for echo to be off, then types `keys`. False when echo stayed on.
  bool typeHidden(const std::string& keys) {
    if (!testing::waitUntil([&] { return !pty_.echoOn(); })) {
      ADD_FAILURE() << "echo stayed on";
      return false;
    }
    pty_.type(keys);
    return true;
  }

  /// Types `keys` at once, without waiting for anything.
  void type(const std::string& keys) const { pty_.type(keys); }

  /// Waits for the next `prompt` on standard error, after those already answered.
  bool waitForPrompt(const std::string& prompt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      const std::size_t at = err_text_.find(prompt, seen_);
      if (at != std::string::npos) {
        seen_ = at + prompt.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || !readErr(10)) {
        ADD_FAILURE() << "no prompt " << prompt << " in: " << err_text_;
        return false;
      }
    }
  }

  /// Waits for the end of the process; gives its output, error output and status.
  RunResult finish() {
    RunResult r;
    r.status = process_.wait();
    r.out = out_.readAll();
    while (readErr(0)) {
    }
    r.err = err_text_;
    return r;
  }

  /// The process of otk while it runs.
  [[nodiscard]] pid_t pid() const { return process_.pid(); }

  /// Everything the terminal showed: the echo of what was typed while echo was on.
  [[nodiscard]] std::string screen() const { return pty_.screen(); }

 private:
  // Reads what standard error has, waiting up to `ms`; false at its end.
  bool readErr(int ms) {
    pollfd p{err_.readEnd(), POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) {
      return ms > 0;  // nothing yet
    }
    char buf[256];
    const ssize_t n = ::read(err_.readEnd(), buf, sizeof buf);
    if (n <= 0) {
      return false;
    }
    err_text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  testing::Pty pty_;
  testing::Pipe out_;
  testing::Pipe err_;
  Process process_;  // killed and reaped if the test ends before `finish`
  std::size_t seen_ = 0;
  std::string err_text_;
};

}  // namespace otk::test
