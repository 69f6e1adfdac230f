// Reading secrets and passphrases: plain lines from pipes and files, hidden input on a
// terminal, the passphrase from the caller or OTK_PASSPHRASE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/stream.hpp"
#include "core/secret_input.hpp"
#include "pty.hpp"

namespace otk::core {
namespace {

using otk::testing::Pipe;
using otk::testing::Pty;

// "OK:value" or "ERR:message", so that results compare in one line.
std::string show(const Result<SecretBytes>& r) {
  return r ? "OK:" + std::string(r->view()) : "ERR:" + r.error().message();
}

/// Input that gives `data` and then fails.
class BrokenInput final : public Input {
 public:
  explicit BrokenInput(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    if (data_.empty()) {
      return fail(Error::from_errno(EIO, "read"));
    }
    const std::size_t n = std::min(len, data_.size());
    data_.copy(buf, n);
    data_.erase(0, n);
    return n;
  }

 private:
  std::string data_;
};

/// Output whose `failAt`-th write (counting from 1) fails with EPIPE.
class BrokenOutput final : public Output {
 public:
  explicit BrokenOutput(int failAt) : failAt_(failAt) {}
  Status write(std::string_view data) override {
    if (++writes_ == failAt_) {
      return fail(Error::from_errno(EPIPE, "write"));
    }
    text += data;
    return {};
  }
  std::string text;

 private:
  int failAt_;
  int writes_ = 0;
};

// Keeps OTK_PASSPHRASE out of the tests unless a test sets it, and puts back the runner's.
class PassphraseEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv(kPassphraseEnv)) {
      saved_ = v;
    }
    ::unsetenv(kPassphraseEnv);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv(kPassphraseEnv, saved_->c_str(), 1);
    } else {
      ::unsetenv(kPassphraseEnv);
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ReadLine, TakesOneLineAndDropsOneCarriageReturn) {
  const struct {
    const char* name;
    std::string input;
    std::string want;
    std::string rest;
  } cases[] = {
      {"no newline at the end", "abc", "abc", ""},
      {"CRLF", "abc\r\n", "abc", ""},
      {"two CRs keep one", "abc\r\r\n", "abc\r", ""},
      {"CR inside kept", "a\rb\n", "a\rb", ""},
      {"CR alone at the end", "abc\r", "abc", ""},
      {"blanks kept", "  JBSW Y3DP \t\n", "  JBSW Y3DP \t", ""},
      {"empty input", "", "", ""},
      {"empty line", "\nnext\n", "", "next\n"},
      {"stops after the newline", "first\r\nsecond\n", "first", "second\n"},
      {"bytes unchecked", std::string("\xff\x00z\n", 4), std::string("\xff\x00z", 3), ""},
      {"long line", std::string(5000, 'x') + "\ny", std::string(5000, 'x'), "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringInput in(c.input);
    EXPECT_EQ(show(readLine(in)), "OK:" + c.want);
    EXPECT_EQ(in.rest(), c.rest);
  }
}

TEST(ReadLine, ReadErrorIsReturnedUnchanged) {
  BrokenInput in("partial");
  const auto got = readLine(in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), Error::from_errno(EIO, "read").message());
  EXPECT_TRUE(is_errno(got.error(), EIO));
}

// Two values, one after the other, from one pipe: nothing past a newline is consumed.
TEST_F(PassphraseEnv, SecretThenPassphraseFromOnePipe) {
  Pipe pipe;
  otk::testing::writeAll(pipe.writeEnd(), "JBSWY3DPEHPK3PXP\r\n correct horse \nleft over");
  pipe.closeWrite();
  FdInput in(pipe.readEnd());
  StringOutput err;
  ProviderOptions opts;
  opts.Stdin = &in;
  opts.Stderr = &err;
  opts.StdinIsTTY = false;
  EXPECT_EQ(show(ReadSecretValue(opts, "Секрет (Base32): ", true, false)), "OK:JBSWY3DPEHPK3PXP");
  EXPECT_EQ(show(readPassphrase(opts, "Пароль vault: ", false)), "OK: correct horse ");
  EXPECT_EQ(err.text, "");  // lines are read without prompts
  EXPECT_EQ(pipe.readAll(), "left over");
}

TEST_F(PassphraseEnv, PassphraseSources) {
  const struct {
    const char* name;
    std::optional<std::string> env;  // OTK_PASSPHRASE, absent when nullopt
    bool set;                        // PassphraseSet
    std::string supplied;            // Passphrase
    bool passphraseStdin;
    std::string input;
    std::string want;
    std::string rest;  // input left unread
  } cases[] = {
      {"line", std::nullopt, false, "", false, "from input\nmore", "OK:from input", "more"},
      {"empty line", std::nullopt, false, "", false, "\nmore", "ERR:пароль не может быть пустым",
       "more"},
      {"empty input", std::nullopt, false, "", false, "", "ERR:пароль не может быть пустым", ""},
      {"CR only", std::nullopt, false, "", false, "\r\n", "ERR:пароль не может быть пустым", ""},
      {"environment first", "from env", false, "", true, "line\n", "OK:from env", "line\n"},
      {"empty environment is unset", "", false, "", false, "line\n", "OK:line", ""},
      {"environment kept as is", " a b \n", false, "", false, "x\n", "OK: a b \n", "x\n"},
      {"supplied beats environment", "from env", true, "given", false, "line\n", "OK:given",
       "line\n"},
      {"supplied empty", "from env", true, "", false, "line\n", "ERR:пароль не может быть пустым",
       "line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env) {
      ::setenv(kPassphraseEnv, c.env->c_str(), 1);
    } else {
      ::unsetenv(kPassphraseEnv);
    }
    StringInput in(c.input);
    StringOutput err;
    ProviderOptions opts;
    opts.Stdin = &in;
    opts.Stderr = &err;
    opts.PassphraseSet = c.set;
    opts.Passphrase = SecretBytes(c.supplied);
    opts.PassphraseStdin = c.passphraseStdin;
    EXPECT_EQ(show(readPassphrase(opts, "Новый пароль vault: ", true)), c.want);
    EXPECT_EQ(in.rest(), c.rest);
    EXPECT_EQ(err.text, "");
  }
}

TEST_F(PassphraseEnv, PassphraseReadErrorPassesThrough) {
  BrokenInput in("");
  ProviderOptions opts;
  opts.Stdin = &in;
  const auto got = readPassphrase(opts, "Пароль vault: ", false);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_errno(got.error(), EIO));
}

// Hidden input on a terminal whose keys were typed in advance. The terminal's own line
// editing runs as the keys arrive; the rest is the reader's.
TEST(ReadPasswordFromTerminal, TypedKeys) {
  const std::string ask = "Пароль: ";
  const std::string again = "Повторите ввод: ";
  const struct {
    const char* name;
    std::string keys;
    bool confirm;
    std::string want;
    std::string prompts;
  } cases[] = {
      {"plain", "correct horse\n", false, "OK:correct horse", ask + "\n"},
      {"blanks and UTF-8 kept", "  пароль 1 \n", false, "OK:  пароль 1 ", ask + "\n"},
      {"Enter only", "\n", false, "OK:", ask + "\n"},
      {"Enter only, confirmed", "\n\n", true, "OK:", ask + "\n" + again + "\n"},
      {"confirmed", "s3cr3t\ns3cr3t\n", true, "OK:s3cr3t", ask + "\n" + again + "\n"},
      {"mismatch", "s3cr3t\ns3cr3T\n", true, "ERR:значения не совпадают",
       ask + "\n" + again + "\n"},
      {"terminal erase", "abcd\x7f\x7f\n", false, "OK:ab", ask + "\n"},
      {"backspace byte", "abc\b\n", false, "OK:ab", ask + "\n"},
      {"backspace on nothing", "\b\ba\b\bxy\n", false, "OK:xy", ask + "\n"},
      {"carriage return as Enter", "ab\rcd\n", false, "OK:ab", ask + "\n"},
      {"literal carriage return dropped", "a\x16\rb\n", false, "OK:ab", ask + "\n"},
      {"Ctrl-D on an empty prompt", "\x04", false, "ERR:не удалось прочитать скрытый ввод: EOF",
       ask + "\n"},
      {"Ctrl-D twice after text", "ab\x04\x04", false, "OK:ab", ask + "\n"},
      {"Ctrl-D at the confirmation", "ab\n\x04", true,
       "ERR:не удалось прочитать скрытый ввод: EOF", ask + "\n" + again + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = pty.attrs();
    pty.type(c.keys);
    StringOutput out;
    const auto got = readPasswordFromTerminal(pty.slave(), out, ask, c.confirm);
    EXPECT_EQ(show(got), c.want);
    if (!got && got.error().message().ends_with("EOF")) {
      EXPECT_TRUE(is(got.error(), Errc::eof));
    }
    EXPECT_EQ(out.text, c.prompts);
    EXPECT_EQ(pty.attrs().c_lflag, before.c_lflag);
    EXPECT_EQ(pty.attrs().c_iflag, before.c_iflag);
  }
}

TEST(ReadPasswordFromTerminal, StopsAtTheNewlineSoALineCanFollow) {
  Pty pty;
  pty.type("hidden one\nplain two\nthree\n");
  StringOutput out;
  EXPECT_EQ(show(readPasswordFromTerminal(pty.slave(), out, "P: ", false)), "OK:hidden one");
  FdInput in(pty.slave());
  EXPECT_EQ(show(readLine(in)), "OK:plain two");
}

TEST(ReadPasswordFromTerminal, OutputFailures) {
  {
    SCOPED_TRACE("prompt write fails: that error, unchanged, and nothing read");
    Pty pty;
    pty.type("secret\n");
    BrokenOutput out(1);
    const auto got = readPasswordFromTerminal(pty.slave(), out, "P: ", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), Error::from_errno(EPIPE, "write").message());
    FdInput in(pty.slave());
    EXPECT_EQ(show(readLine(in)), "OK:secret");
  }
  {
    SCOPED_TRACE("newline after the value fails");
    Pty pty;
    pty.type("secret\n");
    BrokenOutput out(2);
    const auto got = readPasswordFromTerminal(pty.slave(), out, "P: ", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "не удалось прочитать скрытый ввод: " + Error::from_errno(EPIPE, "write").message());
    EXPECT_TRUE(is_errno(got.error(), EPIPE));
    EXPECT_TRUE(pty.echoOn());
  }
  {
    SCOPED_TRACE("not a terminal");
    Pipe pipe;
    StringOutput out;
    const auto got = readPasswordFromTerminal(pipe.readEnd(), out, "P: ", false);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("не удалось прочитать скрытый ввод: "));
    EXPECT_TRUE(is_errno(got.error(), ENOTTY));
    EXPECT_EQ(out.text, "P: \n");
  }
}

// The mode follows the options: hidden with prompts only on a terminal stream with a
// descriptor and without forceLine.
TEST(ReadHiddenOrLine, ChoosesTheMode) {
  const struct {
    const char* name;
    bool tty;
    bool forceLine;
    bool streamHasFd;
    std::string want;
    std::string prompts;
  } cases[] = {
      {"terminal", true, false, true, "OK:one", "S: \nПовторите ввод: \n"},
      {"terminal, forced line", true, true, true, "OK:one", ""},
      {"not a terminal", false, false, true, "OK:one", ""},
      {"stream without descriptor", true, false, false, "OK:one", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    pty.type("one\none\n");
    FdInput fdIn(pty.slave());
    StringInput strIn("one\none\n");
    StringOutput err;
    ProviderOptions opts;
    opts.Stdin = c.streamHasFd ? static_cast<Input*>(&fdIn) : &strIn;
    opts.Stderr = &err;
    opts.StdinIsTTY = c.tty;
    EXPECT_EQ(show(readHiddenOrLine(opts, "S: ", true, c.forceLine)), c.want);
    EXPECT_EQ(err.text, c.prompts);
  }
}

// Interactive, with the process's own standard streams (absent Stdin and Stderr): the user
// types only after the prompt, with echo off; nothing typed shows on the terminal, prompts
// go to the error stream, and the terminal is as before afterwards, also after Ctrl-C.
TEST(ReadHiddenOrLine, InteractiveSessionOnTheProcessStreams) {
  const struct {
    const char* name;
    std::string first;
    std::optional<std::string> second;  // the confirmation, when asked
    std::string want;                   // empty when the process dies of Ctrl-C
  } cases[] = {
      {"confirmed", "hunter2\n", "hunter2\n", "OK:hunter2"},
      {"mismatch", "hunter2\n", "hunter3\n", "ERR:значения не совпадают"},
      {"Ctrl-D", "\x04", std::nullopt, "ERR:не удалось прочитать скрытый ввод: EOF"},
      {"Ctrl-C", "hunt\x03", std::nullopt, ""},
      {"Ctrl-C at the confirmation", "hunter2\n", "hun\x03", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = pty.attrs();
    Pipe err;
    Pipe result;
    const pid_t pid = otk::testing::spawnOnTerminal(pty, [&] {
      ::dup2(err.writeEnd(), STDERR_FILENO);
      ProviderOptions opts;
      opts.StdinIsTTY = true;
      const auto got = readHiddenOrLine(opts, "Пароль: ", true, false);
      otk::testing::writeAll(result.writeEnd(), show(got));
    });
    err.closeWrite();
    result.closeWrite();
    ASSERT_TRUE(otk::testing::waitUntil([&] { return !pty.echoOn(); }));
    EXPECT_EQ(err.readUntil("Пароль: "), "Пароль: ");
    pty.type(c.first);
    if (c.second) {
      EXPECT_EQ(err.readUntil("Повторите ввод: "), "Пароль: \nПовторите ввод: ");
      ASSERT_TRUE(otk::testing::waitUntil([&] { return !pty.echoOn(); }));
      pty.type(*c.second);
    }
    const int status = otk::testing::waitChild(pid);
    if (c.want.empty()) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGINT);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(err.readAll(), c.second ? "Пароль: \nПовторите ввод: \n" : "Пароль: \n");
    }
    EXPECT_EQ(result.readAll(), c.want);
    EXPECT_EQ(pty.screen(), "");  // nothing typed is echoed, not even Enter or ^C
    EXPECT_EQ(pty.attrs().c_lflag, before.c_lflag);
    EXPECT_EQ(pty.attrs().c_iflag, before.c_iflag);
  }
}

// Ctrl-Z and fg in the middle of hidden input: while the job is stopped the terminal is the
// user's again and holds nothing of what was typed; after fg echo is off again, the prompt
// is shown again, and what was typed before and after the stop makes one value.
TEST(ReadPasswordFromTerminal, StopAndContinue) {
  const struct {
    const char* name;
    bool confirm;
    std::string first;  // typed whole, before any stop, when confirming
    std::string shownBeforeStop;
    std::string shownAfter;  // the prompts once the job goes on
  } cases[] = {
      {"first entry", false, "", "Пароль: ", "Пароль: Пароль: "},
      {"confirmation", true, "hunter\n", "Пароль: \nПовторите ввод: ",
       "Пароль: \nПовторите ввод: Повторите ввод: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = pty.attrs();
    Pipe err;
    Pipe result;
    const auto job = otk::testing::spawnJob(pty, [&] {
      ::dup2(err.writeEnd(), STDERR_FILENO);
      FdOutput out(STDERR_FILENO);
      const auto got = readPasswordFromTerminal(STDIN_FILENO, out, "Пароль: ", c.confirm);
      otk::testing::writeAll(result.writeEnd(), show(got));
    });
    err.closeWrite();
    result.closeWrite();
    ASSERT_TRUE(otk::testing::waitUntil([&] { return !pty.echoOn(); }));
    if (c.confirm) {
      EXPECT_EQ(err.readUntil("Пароль: "), "Пароль: ");
      pty.type(c.first);
    }
    EXPECT_EQ(err.readUntil(c.shownBeforeStop), c.shownBeforeStop);
    ASSERT_TRUE(otk::testing::waitUntil([&] { return !pty.echoOn(); }));
    pty.type("hun");

    ::kill(job.pid, SIGTSTP);
    ASSERT_TRUE(
        otk::testing::waitUntil([&] { return otk::testing::processState(job.pid) == 'T'; }));
    EXPECT_TRUE(pty.echoOn());
    EXPECT_EQ(pty.attrs().c_lflag, before.c_lflag);
    // A shell reading the terminal now, as it does in raw mode, finds nothing typed.
    termios raw = pty.attrs();
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &raw), 0);
    char left[16];
    EXPECT_LE(::read(pty.slave(), left, sizeof left), 0);
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);

    ::kill(job.pid, SIGCONT);
    EXPECT_EQ(err.readUntil(c.shownAfter), c.shownAfter);
    ASSERT_TRUE(otk::testing::waitUntil([&] { return !pty.echoOn(); }));
    pty.type("ter\n");
    const int status = otk::testing::waitChild(job.leader);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(result.readAll(), "OK:hunter");
    EXPECT_EQ(err.readAll(), c.shownAfter + "\n");
    EXPECT_EQ(pty.screen(), "");  // nothing typed was echoed
    EXPECT_EQ(pty.attrs().c_lflag, before.c_lflag);
  }
}

}  // namespace
}  // namespace otk::core
