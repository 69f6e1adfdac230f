// otk-import-batch end to end: a batch of entries on standard input, each checked as
// `otk add` checks it (otk add itself is the oracle for the reasons), one verdict line per
// entry, the dry run giving the real run's verdicts, timestamps kept, one open of a
// passphrase vault, whole failures that leave the vault as it was, and the lock's wait note.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "base/base64.hpp"
#include "bb_support.hpp"
#include "passphrase_vault.hpp"
#include "spawn.hpp"

namespace otk::test {
namespace {

constexpr const char* kTaken = "JBSWY3DPEHPK3PXP";  // the secret of "taken" in every vault
constexpr const char* kOther = "GEZDGNBVGY3TQOJQ";
constexpr const char* kBusy = "Хранилище занято другим процессом otk, ожидание…\n";

// `text` as a JSON string.
std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Entry {
  std::string name;
  std::string secret;
  std::string extra;  ///< more members, written after a comma
};

std::string batchOf(const std::vector<Entry>& entries) {
  std::string text = "{\"entries\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += (i == 0 ? "" : ", ");
    text += "{\"name\": " + jsonText(entries[i].name) + ", \"secret\": " +
            jsonText(entries[i].secret) + entries[i].extra + "}";
  }
  return text + "]}";
}

// The payload JSON of the plaintext vault at `path`.
std::string plaintextPayload(const std::string& path) {
  const auto ciphertext = member(read_file(path), "ciphertext");
  if (!ciphertext) {
    return {};
  }
  return base64::decode(*ciphertext).value_or("");
}

// A sandbox with a plaintext vault at the default path holding "taken".
void initWithTaken(const Sandbox& sb) {
  ASSERT_EQ(sb.run({"init", "-k", "plaintext"}).status, 0);
  ASSERT_EQ(sb.run({"add", "taken", kTaken, "-d", "old"}).status, 0);
}

RunResult batch(const Sandbox& sb, const std::vector<std::string>& args,
                const std::string& input, const RunOptions& extra = {}) {
  RunOptions opts = extra;
  opts.input = input;
  return sb.run_program(import_batch_binary(), args, opts);
}

// otk-import-batch on the sandbox's vault, started with `first` already on its standard
// input and then left waiting for the rest, as the importer starts it before it has read
// its sources.
class Waiting {
 public:
  Waiting(const Sandbox& sb, const std::vector<std::string>& args, const std::string& first,
          const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{import_batch_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto full = sb.base_env();
    full.insert(env.begin(), env.end());
    const ExecArgs program(argv, full);
    PipeEnds in = PipeEnds::make();
    PipeEnds out = PipeEnds::make();
    PipeEnds err = PipeEnds::make();
    if (::write(in.write.get(), first.data(), first.size()) !=
        static_cast<ssize_t>(first.size())) {
      throw std::runtime_error("writing the first line");
    }
    process_ = spawn(program, {.stdin_fd = in.read.get(),
                               .stdout_fd = out.write.get(),
                               .stderr_fd = err.write.get()});
    in_ = std::move(in.write);
    out_ = std::move(out.read);
    err_ = std::move(err.read);
  }

  // Whether it now blocks reading its standard input for more: it has read `first` and done
  // what it does before the batch. Waits up to 30 s.
  bool waitsForTheBatch() const {
    const std::string syscall = "/proc/" + std::to_string(process_.pid()) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // The system call it sleeps in, then its arguments: read(2) of descriptor 0.
      if (read_file(syscall).starts_with(std::to_string(SYS_read) + " 0x0 ")) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Sends `rest`, ends its input and gives what it printed once it has ended.
  RunResult finish(const std::string& rest) {
    ::signal(SIGPIPE, SIG_IGN);
    for (std::size_t sent = 0; sent < rest.size();) {
      const ssize_t n = ::write(in_.get(), rest.data() + sent, rest.size() - sent);
      if (n < 0) {
        break;  // it stopped reading: its status says why
      }
      sent += static_cast<std::size_t>(n);
    }
    in_.reset();
    RunResult r;
    r.out = drain(out_);
    r.err = drain(err_);
    r.status = process_.wait();
    return r;
  }

 private:
  static std::string drain(const Fd& fd) {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return text;
      }
    }
  }

  Process process_;
  Fd in_;
  Fd out_;
  Fd err_;
};

// What `otk add` (with --force when `force`) says to `entry` on a vault holding "taken":
// the verdict a batch must give it.
std::string addVerdict(const Entry& entry, bool force) {
  Sandbox sb;
  initWithTaken(sb);
  std::vector<std::string> args{"add", entry.name, entry.secret};
  if (force) {
    args.push_back("--force");
  }
  const RunResult r = sb.run(args);
  if (r.status == 0) {
    return r.out.find("обновлён") != std::string::npos ? "replace" : "add";
  }
  if (r.err.find("уже существует") != std::string::npos) {
    return "skip";
  }
  std::string reason = r.err.substr(r.err.find(": ") + 2);
  reason.pop_back();  // the newline
  return "refuse\t" + reason;
}

TEST(ImportBatch, EachEntryAsOtkAddWouldTakeIt) {
  const std::string kTimes =
      R"(, "created_at": "2024-01-02T03:04:05.123Z", "updated_at": "2024-02-03T04:05:06Z")";
  struct Row {
    Entry entry;
    std::string kind;    ///< the verdict's word without --force
    std::string forced;  ///< and with it
    std::string reason;  ///< a refusal otk add has no case for; empty: otk add's reason
  };
  const std::vector<Row> rows = {
      {{"new", kTaken, kTimes}, "add", "add", ""},
      {{"taken", kOther, R"(, "description": "fresh", "favorite": true)"}, "skip", "replace", ""},
      {{"short", "ABC", ""}, "refuse", "refuse", ""},
      {{"param", "secret=ABC", ""}, "refuse", "refuse", ""},
      {{"digits", "0189", ""}, "refuse", "refuse", ""},
      {{"six", "JBSWY3", ""}, "refuse", "refuse", ""},
      {{"blank", "   ", ""}, "refuse", "refuse", ""},
      {{"", kTaken, ""}, "refuse", "refuse", ""},
      {{"a\tb", kTaken, ""}, "refuse", "refuse", ""},
      {{std::string("otpauth://totp/x?secret=") + kTaken, kTaken, ""}, "refuse", "refuse", ""},
      {{"new", kOther, ""}, "refuse", "refuse", "аккаунт \"new\" уже указан в пакете выше"},
      {{"when", kTaken, R"(, "created_at": "yesterday")"}, "refuse", "refuse",
       "некорректное время created_at: invalid RFC 3339 date-time"},
      {{"spaced", "jbsw y3dp ehpk 3pxp", R"(, "unknown": [1, {"x": 2}])"}, "add", "add", ""},
      {{"link", std::string("otpauth://totp/L?secret=") + kOther, ""}, "add", "add", ""},
  };
  std::vector<Entry> entries;
  for (const Row& row : rows) {
    entries.push_back(row.entry);
  }
  const std::string input = batchOf(entries);
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "no --force");
    std::string expected;
    for (const Row& row : rows) {
      const std::string kind = force ? row.forced : row.kind;
      const std::string verdict =
          row.reason.empty() ? addVerdict(row.entry, force) : "refuse\t" + row.reason;
      EXPECT_EQ(verdict.substr(0, verdict.find('\t')), kind) << "name " << row.entry.name;
      expected += verdict + "\n";
    }
    Sandbox sb;
    initWithTaken(sb);
    std::vector<std::string> args;
    if (force) {
      args.push_back("--force");
    }
    const std::string before = read_file(sb.vault());
    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    const RunResult predicted = batch(sb, dry, input);
    EXPECT_EQ(predicted.status, 0) << predicted.err;
    EXPECT_EQ(predicted.out, expected);
    EXPECT_EQ(predicted.err, "");
    EXPECT_EQ(read_file(sb.vault()), before);

    const RunResult done = batch(sb, args, input);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, predicted.out);
    EXPECT_EQ(sb.run({"list"}).out, "link\nnew\nspaced\ntaken\n");
    const std::string payload = plaintextPayload(sb.vault());
    EXPECT_NE(payload.find(R"("new":{"secret":"JBSWY3DPEHPK3PXP","created_at":)"
                           R"("2024-01-02T03:04:05.123Z","updated_at":"2024-02-03T04:05:06Z"})"),
              std::string::npos)
        << payload;
    EXPECT_TRUE(printsCodeOf(sb, kTaken, [&] { return sb.run({"spaced"}); }));
    EXPECT_TRUE(printsCodeOf(sb, kOther, [&] { return sb.run({"link"}); }));
    EXPECT_TRUE(printsCodeOf(sb, force ? kOther : kTaken, [&] { return sb.run({"taken"}); }));
    EXPECT_EQ(payload.find(R"("description":"fresh","favorite":true)") != std::string::npos,
              force);
  }
}

TEST(ImportBatch, PassphraseVaultOpenedWithTheGivenPassphraseOnly) {
  Sandbox sb;
  writeCheapPassphraseVault(sb.vault(), "right", {{"taken", kTaken, ""}});
  const std::string before = read_file(sb.vault());
  const std::string input = batchOf({{"new", kOther, ""}});
  const std::string kNeeds =
      "Ошибка: хранилищу нужен пароль: передайте его первой строкой с --passphrase-stdin или "
      "в OTK_PASSPHRASE\n";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    std::optional<std::string> env;
    int status;
    std::string out;
    std::string err;  ///< empty: any single error line
  };
  const std::vector<Case> cases = {
      {{"--passphrase-stdin"}, "wrong\n", std::nullopt, 1, "", ""},
      {{"--passphrase-stdin", "--dry-run"}, "wrong\n", std::nullopt, 1, "", ""},
      {{}, "", std::nullopt, 1, "", kNeeds},
      {{"--dry-run"}, "", std::nullopt, 1, "", kNeeds},
      {{"--passphrase-stdin", "--dry-run"}, "right\n", std::nullopt, 0, "add\n", "-"},
      {{"--passphrase-stdin"}, "right\n", std::nullopt, 0, "add\n", "-"},
      {{}, "", "right", 0, "skip\n", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line + " " + c.env.value_or("-"));
    const RunResult r =
        batch(sb, c.args, c.first_line + input, {.env = {{"OTK_PASSPHRASE", c.env}}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err == "-") {
      EXPECT_EQ(r.err, "");
    } else if (c.err.empty()) {
      EXPECT_TRUE(r.err.starts_with("Ошибка: ") && r.err.find('\n') == r.err.size() - 1)
          << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.status != 0) {
      EXPECT_EQ(read_file(sb.vault()), before);
    }
  }
  EXPECT_EQ(sb.run({"list"}, {.env = {{"OTK_PASSPHRASE", "right"}}}).out, "new\ntaken\n");
}

TEST(ImportBatch, WholeFailuresWriteNothing) {
  Sandbox sb;
  initWithTaken(sb);
  const std::string before = read_file(sb.vault());
  const std::string one = batchOf({{"new", kOther, ""}});
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--what"}, one, 2, ""},
      {{"-c"}, one, 2, ""},
      {{"new", kOther}, one, 2, ""},
      {{}, R"({"entries": [{"name": "a", "secret": "JBSWY3DP"}, {"name": "b"}]})", 1,
       "Ошибка: некорректный пакет: json: entries[1]: нет обязательного поля \"secret\"\n"},
      {{}, R"({"entries": [{"secret": "JBSWY3DP"}]})", 1,
       "Ошибка: некорректный пакет: json: entries[0]: нет обязательного поля \"name\"\n"},
      {{}, R"({"entries": [{"name": 1, "secret": "JBSWY3DP"}]})", 1,
       "Ошибка: некорректный пакет: json: entries[0]: name: want a string, got a number\n"},
      {{}, R"({"accounts": []})", 1,
       "Ошибка: некорректный пакет: json: нет обязательного поля \"entries\"\n"},
      {{}, one + "]", 1, ""},
      {{}, one + std::string(std::size_t{64} << 20, ' '), 1,
       "Ошибка: пакет больше 64 МиБ: разделите импорт на части\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const RunResult r = batch(sb, c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      EXPECT_TRUE(r.err.starts_with("Ошибка: ") && r.err.find('\n') == r.err.size() - 1)
          << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_EQ(read_file(sb.vault()), before);
}

TEST(ImportBatch, MissingVaultAndItsPath) {
  Sandbox sb;
  const std::string one = batchOf({{"new", kOther, ""}});
  // The dry run sees an empty vault and makes nothing, not even the directory.
  RunResult r = batch(sb, {"--dry-run"}, one);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "add\n");
  EXPECT_FALSE(exists(sb.config_home() + "/otk"));
  r = batch(sb, {}, one);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ошибка: хранилище не инициализировано: " + sb.vault() + "\n");
  EXPECT_FALSE(exists(sb.config_home() + "/otk"));

  // The vault is found as otk finds it: -c/--config, else OTK_CONFIG.
  const std::string other = sb.dir() + "/other.json";
  ASSERT_EQ(sb.run({"init", "-k", "plaintext", "-c", other}).status, 0);
  EXPECT_EQ(batch(sb, {"--config", other}, one).out, "add\n");
  EXPECT_EQ(batch(sb, {}, one, {.env = {{"OTK_CONFIG", other}}}).out, "skip\n");
  EXPECT_EQ(batch(sb, {"-c", "~/../other.json"}, one).out, "skip\n");
}

TEST(ImportBatch, HugeDescription) {
  Sandbox sb;
  initWithTaken(sb);
  const std::string desc(200 << 10, 'd');
  const RunResult r =
      batch(sb, {}, batchOf({{"big", kOther, ", \"description\": \"" + desc + "\""}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "add\n");
  EXPECT_NE(plaintextPayload(sb.vault()).find("\"description\":\"" + desc + "\""),
            std::string::npos);
}

TEST(ImportBatch, SaysOnceThatItWaitsForTheLock) {
  Sandbox sb;
  initWithTaken(sb);
  const int fd = ::open((sb.vault() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::close(fd);
  });
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = batch(sb, {}, batchOf({{"new", kOther, ""}}));
  const auto waited = std::chrono::steady_clock::now() - started;
  release.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "add\n");
  EXPECT_EQ(r.err, kBusy);
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  // Free, it says nothing.
  const RunResult free = batch(sb, {"--dry-run"}, batchOf({{"new", kOther, ""}}));
  EXPECT_EQ(free.err, "");
  EXPECT_EQ(free.out, "skip\n");
}

// The end of input where the batch would start means there is nothing to do: no verdicts,
// no error, the vault neither written nor locked (no lock file is made).
TEST(ImportBatch, NoBatchDoesNothing) {
  Sandbox sb;
  writeCheapPassphraseVault(sb.vault(), "right", {{"taken", kTaken, ""}});
  const std::string before = read_file(sb.vault());
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--passphrase-stdin"}, "right\n"},
      {{"--passphrase-stdin", "--force"}, "right\n \n\t"},
      {{"--passphrase-stdin"}, "wrong\n"},
      {{"--dry-run"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const RunResult r = batch(sb, c.args, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(sb.vault()), before);
  EXPECT_FALSE(exists(sb.vault() + ".lock"));
}

// A vault changed between the start and the lock is opened with the key its header calls
// for now: a rekey to another provider, a new salt under the same passphrase, or another
// passphrase (which fails as a wrong passphrase does, writing nothing).
TEST(ImportBatch, AVaultChangedWhileItWaitsIsOpenedAsItIsNow) {
  const std::string input = batchOf({{"new", kOther, ""}});
  {
    Sandbox sb;
    writeCheapPassphraseVault(sb.vault(), "right", {{"taken", kTaken, ""}});
    Waiting early(sb, {"--passphrase-stdin"}, "right\n");
    ASSERT_TRUE(early.waitsForTheBatch());
    const RunResult rekey =
        sb.run({"rekey", "--to", "plaintext"}, {.env = {{"OTK_PASSPHRASE", "right"}}});
    ASSERT_EQ(rekey.status, 0) << rekey.err;
    const RunResult r = early.finish(input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "add\n");
    EXPECT_NE(plaintextPayload(sb.vault()).find("\"new\""), std::string::npos);
  }
  {
    Sandbox sb;
    writeCheapPassphraseVault(sb.vault(), "right", {{"taken", kTaken, ""}});
    Waiting early(sb, {"--passphrase-stdin"}, "right\n");
    ASSERT_TRUE(early.waitsForTheBatch());
    writeCheapPassphraseVault(sb.vault(), "right", {{"taken", kTaken, ""}});  // a new salt
    const RunResult r = early.finish(input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "add\n");
    EXPECT_EQ(sb.run({"list"}, {.env = {{"OTK_PASSPHRASE", "right"}}}).out, "new\ntaken\n");
  }
  {
    Sandbox sb;
    writeCheapPassphraseVault(sb.vault(), "right", {{"taken", kTaken, ""}});
    Waiting early(sb, {"--passphrase-stdin"}, "right\n");
    ASSERT_TRUE(early.waitsForTheBatch());
    writeCheapPassphraseVault(sb.vault(), "other", {{"taken", kTaken, ""}});
    const std::string before = read_file(sb.vault());
    const RunResult r = early.finish(input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, batch(sb, {"--passphrase-stdin"}, "right\n" + input).err);
    EXPECT_TRUE(r.err.starts_with("Ошибка: ") && r.err.find('\n') == r.err.size() - 1) << r.err;
    EXPECT_EQ(read_file(sb.vault()), before);
  }
}

}  // namespace
}  // namespace otk::test
