#include "core/secret_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/terminal.hpp"
#include "base/wipe.hpp"

namespace otk::core {
namespace {

constexpr char kNewline = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kBackspace = '\b';
constexpr const char* kHiddenReadFailed = "не удалось прочитать скрытый ввод: %w";
constexpr const char* kEmptyPassphrase = "пароль не может быть пустым";
constexpr const char* kMismatch = "значения не совпадают";
// Room for a typical value, so that reading rarely has to grow (and wipe behind) the buffer.
constexpr std::size_t kValueReserve = 128;

Input& processStdin() {
  static FdInput in(STDIN_FILENO);
  return in;
}

Output& processStderr() {
  static FdOutput out(STDERR_FILENO);
  return out;
}

// One line typed on terminal `fd` with echo off; the settings are restored on every way out.
// After a stop and a continue in the foreground, `prompt` is shown on `out` again, and the
// bytes typed before the stop come first.
Result<SecretBytes> readHiddenLine(int fd, Output& out, std::string_view prompt) {
  OTK_TRY_ASSIGN(const TerminalMode mode, TerminalMode::hide_input(fd));
  SecretBytes value;
  value.reserve(kValueReserve);
  // Takes byte `c` into the value; true when it ends the value.
  auto take = [&value](char c) {
    if (c == kNewline) {
      return true;
    }
    if (c == kBackspace) {
      if (!value.empty()) {
        value.pop_back();
      }
    } else if (c != kCarriageReturn) {
      value.push_back(c);
    }
    return false;
  };
  for (;;) {
    if (mode.resumed()) {
      SecretBytes kept;
      mode.take_kept(kept);
      for (const char c : kept.view()) {
        if (take(c)) {
          return value;  // what was typed after the line's end is dropped with the rest
        }
      }
      if (auto shown = out.write(prompt); !shown) {
        return fail(std::move(shown).error());
      }
    }
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::from_errno(errno, "read"));
    }
    if (n == 0) {
      if (value.empty()) {
        return fail(Error("EOF", Errc::eof));
      }
      break;
    }
    if (take(c)) {
      break;
    }
  }
  return value;
}

// Steps shared by the first entry and the confirmation: read, then the newline the user's
// Enter did not echo.
Result<SecretBytes> readHiddenEntry(int fd, Output& out, std::string_view prompt) {
  auto value = readHiddenLine(fd, out, prompt);
  const Status newline = out.write("\n");
  if (!value) {
    return fail(wrap(value.error(), kHiddenReadFailed));
  }
  if (!newline) {
    return fail(wrap(newline.error(), kHiddenReadFailed));
  }
  return value;
}

}  // namespace

Result<SecretBytes> readLine(Input& in) {
  SecretBytes value;
  value.reserve(kValueReserve);
  for (;;) {
    char c = 0;
    auto n = in.read(&c, 1);
    if (!n) {
      return fail(std::move(n).error());
    }
    if (*n == 0 || c == kNewline) {
      break;
    }
    value.push_back(c);
  }
  if (!value.empty() && value.back() == kCarriageReturn) {
    value.pop_back();
  }
  return value;
}

Result<SecretBytes> readPasswordFromTerminal(int fd, Output& out, std::string_view prompt,
                                             bool confirm) {
  OTK_TRY(out.write(prompt));
  OTK_TRY_ASSIGN(SecretBytes first, readHiddenEntry(fd, out, prompt));
  if (!confirm) {
    return first;
  }
  OTK_TRY(out.write(kConfirmPrompt));
  OTK_TRY_ASSIGN(const SecretBytes second, readHiddenEntry(fd, out, kConfirmPrompt));
  if (first != second) {
    return fail(kMismatch);
  }
  return first;
}

Result<SecretBytes> readHiddenOrLine(const ProviderOptions& opts, std::string_view prompt,
                                     bool confirm, bool forceLine) {
  Input& in = opts.Stdin != nullptr ? *opts.Stdin : processStdin();
  Output& out = opts.Stderr != nullptr ? *opts.Stderr : processStderr();
  if (forceLine || !opts.StdinIsTTY || in.fd() < 0) {
    return readLine(in);
  }
  return readPasswordFromTerminal(in.fd(), out, prompt, confirm);
}

Result<SecretBytes> ReadSecretValue(const ProviderOptions& opts, std::string_view prompt,
                                     bool confirm, bool forceLine) {
  return readHiddenOrLine(opts, prompt, confirm, forceLine);
}

Result<SecretBytes> readPassphrase(const ProviderOptions& opts, std::string_view prompt,
                                   bool confirm) {
  if (opts.PassphraseSet) {
    if (opts.Passphrase.empty()) {
      return fail(kEmptyPassphrase);
    }
    return opts.Passphrase;
  }
  // An empty OTK_PASSPHRASE counts as not set.
  if (const char* env = std::getenv(kPassphraseEnv); env != nullptr && *env != '\0') {
    return SecretBytes(std::string_view(env));
  }
  OTK_TRY_ASSIGN(SecretBytes value, readHiddenOrLine(opts, prompt, confirm, opts.PassphraseStdin));
  if (value.empty()) {
    return fail(kEmptyPassphrase);
  }
  return value;
}

}  // namespace otk::core
