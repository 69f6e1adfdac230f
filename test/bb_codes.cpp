// Codes end to end: which texts count as secrets wherever one comes in, and the wall clock
// read for codes and timestamps at times a 64-bit count of nanoseconds cannot hold.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.hpp"
#include "bb_support.hpp"
#include "harness.hpp"

namespace otk::test {
namespace {

const std::string kSecret = "JBSWY3DPEHPK3PXP";

// A plaintext vault holding `payload`, as an older otk could have written it.
void writePlaintextVault(const Sandbox& sb, const std::string& payload) {
  write_file(sb.vault(), "{\n  \"version\": 1,\n  \"vault_id\": \"fixture\",\n"
                         "  \"provider\": \"plaintext\",\n  \"cipher\": \"none\",\n"
                         "  \"ciphertext\": \"" + base64::encode(payload) + "\"\n}\n");
}

// "GITHUB" and its like decode to no key byte: a last group of 1, 3 or 6 characters.
TEST(Codes, SecretsWithoutKeyBytesAreEmpty) {
  enum class Vault { none, keyless, damaged };
  const std::string empty = "Ошибка: секретный ключ не может быть пустым\n";
  const std::string invalid = "Ошибка: некорректный секрет: секретный ключ не может быть пустым\n";
  const struct {
    const char* title;
    Vault vault;
    std::vector<std::string> args;
    std::string input;
    std::string err;  // the whole of standard error, or its start for a damaged vault
  } cases[] = {
      {"--raw", Vault::none, {"--raw", "A"}, "", empty},
      {"code --raw, lower case", Vault::none, {"code", "--raw", "abc"}, "", empty},
      {"no vault: not a raw secret", Vault::none, {"GITHUB"}, "",
       "Ошибка: аккаунт \"GITHUB\" не найден, хранилище не инициализировано (otk init); для "
       "сырого секрета используйте --raw\n"},
      {"vault without the name: not a raw secret", Vault::keyless, {"GITHUB"}, "",
       "Ошибка: аккаунт \"GITHUB\" не найден; список аккаунтов: otk list (для сырого секрета "
       "используйте --raw)\n"},
      {"damaged vault: the open error, no warning", Vault::damaged, {"GITHUB"}, "",
       "Ошибка: повреждённый файл хранилища: "},
      {"add", Vault::none, {"-k", "plaintext", "add", "x", "GITHUB"}, "", invalid},
      {"add from standard input", Vault::none, {"-k", "plaintext", "add", "x", "--secret-stdin"},
       "a b c===\n", invalid},
      {"edit", Vault::keyless, {"edit", "keyless", "--secret", "A"}, "", invalid},
      {"stored account", Vault::keyless, {"keyless"}, "", empty},
      {"stored account through code", Vault::keyless, {"code", "keyless"}, "", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Sandbox sb;
    if (c.vault == Vault::keyless) {
      writePlaintextVault(sb, R"({"accounts":{"keyless":{"secret":"GITHUB",)"
                              R"("created_at":"2024-01-01T00:00:00Z",)"
                              R"("updated_at":"2024-01-01T00:00:00Z"}}})");
    } else if (c.vault == Vault::damaged) {
      write_file(sb.vault(), "{not json");
    }
    const std::string before = exists(sb.vault()) ? read_file(sb.vault()) : "";
    const RunResult r = sb.run(c.args, {.input = c.input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.vault == Vault::damaged) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(exists(sb.vault()) ? read_file(sb.vault()) : "", before);
  }
}

// The payload JSON of the plaintext vault at the sandbox's default path.
std::string plaintextPayload(const Sandbox& sb) {
  auto payload = base64::decode(member(read_file(sb.vault()), "ciphertext").value_or(""));
  return payload ? *payload : std::string();
}

// The fake clock of libfaketime, preloaded into otk; empty when it is not installed.
std::string fakeClockLibrary() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                           "/usr/lib/faketime/libfaketime.so.1"}) {
    if (std::filesystem::exists(path)) {
      return path;
    }
  }
  return "";
}

// otk's environment for a wall clock standing still at `when` ("YYYY-MM-DD hh:mm:ss" in
// UTC, or seconds since the epoch).
RunOptions stoppedClock(const std::string& library, const std::string& when) {
  RunOptions opts;
  opts.env = {{"LD_PRELOAD", library},
              {"FAKETIME", when},
              {"TZ", "UTC"},
              {"DONT_FAKE_MONOTONIC", "1"},
              // A sanitized otk wants its runtime first; the preload comes before it.
              {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  if (when.find('-') == std::string::npos) {
    opts.env["FAKETIME_FMT"] = "%s";
  }
  return opts;
}

// RFC 6238 Appendix B (SHA-1, the last six digits), read from the clock of the running
// program, beyond 2262 and before 1970 too.
TEST(Codes, WallClockAtAnyTime) {
  const std::string library = fakeClockLibrary();
  if (library.empty()) {
    GTEST_SKIP() << "libfaketime is not installed (scripts/deps.sh test)";
  }
  const std::string rfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"
  const struct {
    std::string when;
    const char* code;
  } cases[] = {
      {"59", "287082"},
      {"1111111109", "081804"},
      {"1111111111", "050471"},
      {"1234567890", "005924"},
      {"2000000000", "279037"},
      {"20000000000", "353130"},
      // Before the epoch the quotient is truncated toward zero: -31 s is step -1, sent as
      // eight 0xFF bytes, and -1 s is step 0, like 0 to 29 s. Values from Python's hmac.
      {"1969-12-31 23:59:29", "094451"},
      {"1969-12-31 23:59:59", "755224"},
      {"1970-01-01 00:00:00", "755224"},
  };
  Sandbox sb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const RunResult r = sb.run({"--raw", rfcKey}, stoppedClock(library, c.when));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.code) + "\n");
  }
}

// Timestamps come from the same clock: written as the true date in any year up to 9999,
// and refused beyond it, leaving the vault as it was.
TEST(Codes, TimestampsAtAnyTime) {
  const std::string library = fakeClockLibrary();
  if (library.empty()) {
    GTEST_SKIP() << "libfaketime is not installed (scripts/deps.sh test)";
  }
  Sandbox sb;
  RunResult r = sb.run({"-k", "plaintext", "add", "late", kSecret},
                       stoppedClock(library, "20000000000"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string payload = plaintextPayload(sb);
  EXPECT_NE(payload.find(R"("created_at":"2603-10-11T11:33:20Z",)"
                         R"("updated_at":"2603-10-11T11:33:20Z")"),
            std::string::npos)
      << payload;

  r = sb.run({"add", "early", kSecret}, stoppedClock(library, "1969-12-31 23:59:29"));
  ASSERT_EQ(r.status, 0) << r.err;
  payload = plaintextPayload(sb);
  EXPECT_NE(payload.find(R"("created_at":"1969-12-31T23:59:29Z",)"
                         R"("updated_at":"1969-12-31T23:59:29Z")"),
            std::string::npos)
      << payload;

  // The last second of the year 9999 is written; the next one cannot be, and the vault
  // stays as it was.
  r = sb.run({"edit", "late", "--desc", "x"}, stoppedClock(library, "253402300799"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(plaintextPayload(sb).find(R"("updated_at":"9999-12-31T23:59:59Z")"), std::string::npos);
  const std::string before = read_file(sb.vault());
  r = sb.run({"edit", "late", "--desc", "y"}, stoppedClock(library, "253402300800"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("date-time year outside of range [0,9999]"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(sb.vault()), before);
}

}  // namespace
}  // namespace otk::test
