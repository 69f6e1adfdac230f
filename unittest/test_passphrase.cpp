// The passphrase provider: the bounds on stored KDF parameters, Argon2id against the
// argon2 command-line tool, and Create/Open with the different passphrase sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/base64.hpp"
#include "base/stream.hpp"
#include "core/providers/passphrase/passphrase.hpp"
#include "core/secret_input.hpp"
#include "pty.hpp"

namespace otk::core {
namespace {

// Writes each byte as two lower-case hex digits, high nibble first. For example, byte 0xA5 becomes
// "a5", the same form the argon2 tool prints with -r.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The cheapest parameters that pass every check.
KDFParams cheapParams(std::string_view salt = "sixteen byte slt") {
  // Each value sits at the low end of the range ParameterBounds accepts: Time 1, Memory 8192 KiB,
  // Threads 1, and a 16-byte salt. KeyLen is exactly 32.
  KDFParams p;
  p.Name = kKDFName;
  p.Salt = base64::encode(salt);
  p.Time = 1;
  p.Memory = 8192;
  p.Threads = 1;
  p.KeyLen = 32;
  return p;
}

// Each check at its boundaries, in the order the checks run: a row that breaks several
// fields shows which check comes first.
TEST(DeriveKey, ParameterBounds) {
  // Both texts come from the decoder itself, so the rows do not hard-code Base64 messages. The 22
  // characters without "==" padding are refused.
  const std::string saltError = base64::decode("not base64!").error().message();
  const std::string paddingError = base64::decode("QUFBQUFBQUFBQUFBQUFBQQ").error().message();
  using Edit = std::function<void(KDFParams&)>;
  // The "before" rows break several fields at once, so the message they expect fixes the order of
  // the checks: name, key length, time, threads, memory, salt decoding, then salt length. The row
  // with CR LF in the salt is accepted, so line breaks pass the decoder.
  const struct {
    const char* name;
    bool absent;
    Edit edit;
    std::string want;  // empty: accepted
  } cases[] = {
      {"no kdf", true, [](KDFParams&) {}, "в vault отсутствуют корректные параметры KDF"},
      {"name capitalised", false, [](KDFParams& p) { p.Name = "Argon2id"; },
       "в vault отсутствуют корректные параметры KDF"},
      {"name empty", false, [](KDFParams& p) { p.Name = ""; },
       "в vault отсутствуют корректные параметры KDF"},
      {"name argon2i", false, [](KDFParams& p) { p.Name = "argon2i"; },
       "в vault отсутствуют корректные параметры KDF"},
      {"name with a blank", false, [](KDFParams& p) { p.Name = "argon2id "; },
       "в vault отсутствуют корректные параметры KDF"},
      {"name before key length", false, [](KDFParams& p) { p.Name = "scrypt"; p.KeyLen = 16; },
       "в vault отсутствуют корректные параметры KDF"},
      {"key length 16 before time and threads", false,
       [](KDFParams& p) { p.KeyLen = 16; p.Time = 0; p.Threads = 0; },
       "неподдерживаемая длина ключа KDF: 16"},
      {"key length 0", false, [](KDFParams& p) { p.KeyLen = 0; }, "неподдерживаемая длина ключа KDF: 0"},
      {"key length 31", false, [](KDFParams& p) { p.KeyLen = 31; }, "неподдерживаемая длина ключа KDF: 31"},
      {"key length 33", false, [](KDFParams& p) { p.KeyLen = 33; }, "неподдерживаемая длина ключа KDF: 33"},
      {"time 0 before threads", false, [](KDFParams& p) { p.Time = 0; p.Threads = 0; },
       "недопустимое число итераций KDF: 0"},
      {"time 1", false, [](KDFParams& p) { p.Time = 1; }, ""},
      {"time 10", false, [](KDFParams& p) { p.Time = 10; }, ""},
      {"time 11", false, [](KDFParams& p) { p.Time = 11; }, "недопустимое число итераций KDF: 11"},
      {"time max", false, [](KDFParams& p) { p.Time = 4294967295u; },
       "недопустимое число итераций KDF: 4294967295"},
      {"threads 0 before memory", false, [](KDFParams& p) { p.Threads = 0; p.Memory = 0; },
       "недопустимое число потоков KDF: 0"},
      {"threads 1", false, [](KDFParams& p) { p.Threads = 1; }, ""},
      {"threads 16", false, [](KDFParams& p) { p.Threads = 16; }, ""},
      {"threads 17", false, [](KDFParams& p) { p.Threads = 17; }, "недопустимое число потоков KDF: 17"},
      {"threads 255", false, [](KDFParams& p) { p.Threads = 255; }, "недопустимое число потоков KDF: 255"},
      {"memory 0", false, [](KDFParams& p) { p.Memory = 0; }, "недопустимый объём памяти KDF: 0 КиБ"},
      {"memory 8191 before salt", false, [](KDFParams& p) { p.Memory = 8191; p.Salt = "!"; },
       "недопустимый объём памяти KDF: 8191 КиБ"},
      {"memory 8192", false, [](KDFParams& p) { p.Memory = 8192; }, ""},
      {"memory 1048576", false, [](KDFParams& p) { p.Memory = 1048576; }, ""},
      {"memory 1048577", false, [](KDFParams& p) { p.Memory = 1048577; },
       "недопустимый объём памяти KDF: 1048577 КиБ"},
      {"salt not Base64 before length", false, [](KDFParams& p) { p.Salt = "not base64!"; },
       "повреждённая соль KDF: " + saltError},
      {"salt without padding", false, [](KDFParams& p) { p.Salt = "QUFBQUFBQUFBQUFBQUFBQQ"; },
       "повреждённая соль KDF: " + paddingError},
      {"salt with a line break", false, [](KDFParams& p) { p.Salt = "QUFBQUFBQUFB\r\nQUFBQUFBQQ=="; },
       ""},
      {"salt empty", false, [](KDFParams& p) { p.Salt = ""; }, "недопустимая длина соли KDF: 0 байт"},
      {"salt 15 bytes", false, [](KDFParams& p) { p.Salt = base64::encode(std::string(15, 's')); },
       "недопустимая длина соли KDF: 15 байт"},
      {"salt 16 bytes", false, [](KDFParams& p) { p.Salt = base64::encode(std::string(16, 's')); }, ""},
      {"salt 64 bytes", false, [](KDFParams& p) { p.Salt = base64::encode(std::string(64, 's')); }, ""},
      {"salt 65 bytes", false, [](KDFParams& p) { p.Salt = base64::encode(std::string(65, 's')); },
       "недопустимая длина соли KDF: 65 байт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<KDFParams> params;
    // An absent row leaves params as nullopt, so deriveKey is given no parameters at all.
    if (!c.absent) {
      params = cheapParams();
      c.edit(*params);
    }
    // Refused rows go through deriveKey, which must report the same message validation gives.
    // Accepted rows call validateKDFParams directly, which returns the decoded salt bytes.
    if (!c.want.empty()) {
      const auto got = deriveKey("passphrase", params);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
      continue;
    }
    const auto salt = validateKDFParams(params);
    ASSERT_TRUE(salt) << salt.error().message();
    EXPECT_EQ(*salt, *base64::decode(params->Salt));
    // Derive for real, except at 1 GiB, which the tests leave to measurement by hand.
    if (params->Memory <= kKDFMemoryKiB) {
      const auto key = deriveKey("passphrase", params);
      ASSERT_TRUE(key) << key.error().message();
      EXPECT_EQ(key->size(), 32u);
    }
  }
}

TEST(DeriveKey, BadSaltKeepsTheDecoderError) {
  KDFParams p = cheapParams();
  p.Salt = "not base64!";
  const auto got = deriveKey("x", p);
  ASSERT_FALSE(got);
  // The cause is asserted non-null first because the next line dereferences it.
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->message(), base64::decode(p.Salt).error().message());
}

// The hash of the argon2 command-line tool for the same passphrase, salt (given to the
// tool as raw text) and costs.
std::string argon2Tool(std::string_view passphrase, std::string_view salt, const KDFParams& p) {
  // printf %s sends the passphrase with no trailing newline, so the tool hashes exactly the same
  // bytes. The flags select Argon2id (-id), iterations (-t), memory in KiB (-k), lanes (-p), a
  // 32-byte output (-l 32) and raw hex output (-r). 2>&1 makes a tool error show up in the
  // comparison's failure message.
  const std::string command = "printf %s '" + std::string(passphrase) + "' | argon2 '" +
                              std::string(salt) + "' -id -t " + std::to_string(p.Time) +
                              " -k " + std::to_string(p.Memory) + " -p " +
                              std::to_string(p.Threads) + " -l 32 -r 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    // This text can never equal a hex key, so a failed popen fails the comparison.
    return "popen failed";
  }
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    out += buf;
  }
  ::pclose(pipe);
  // The tool ends its line with a newline, which hex() does not produce.
  if (!out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  return out;
}

// The rows cover the production costs, a 64-byte salt with a Cyrillic passphrase ending in a
// blank, 4 lanes with 8195 KiB, and 16 lanes.
TEST(DeriveKey, MatchesTheArgon2Tool) {
  const struct {
    std::string passphrase;
    std::string salt;
    std::uint32_t time, memory;
    std::uint8_t threads;
  } cases[] = {
      {"correct horse battery staple", "otk-cli-salt-0016", kKDFTime, kKDFMemoryKiB, kKDFThreads},
      {"пароль с пробелом ", std::string(64, 'z'), 1, 8192, 1},
      {"x", "sixteen-byte-slt", 2, 8195, 4},  // memory not a multiple of 4 x lanes
      {"sixteen lanes", "salt-for-16-lanes", 1, 9000, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passphrase);
    // The raw salt is Base64-encoded here, so deriveKey decodes back the very bytes the tool gets
    // as text.
    KDFParams p = cheapParams(c.salt);
    p.Time = c.time;
    p.Memory = c.memory;
    p.Threads = c.threads;
    const auto key = deriveKey(c.passphrase, p);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(hex(key->view()), argon2Tool(c.passphrase, c.salt, p))
        << "the argon2 tool comes with scripts/deps.sh test";
  }
}

TEST(DeriveKey, KnownAnswerAndDeterminism) {
  KDFParams p = cheapParams("somesaltsomesalt");
  // These are the production costs, so the fixed hex below pins the key any vault made with them
  // derives.
  p.Time = kKDFTime;
  p.Memory = kKDFMemoryKiB;
  p.Threads = kKDFThreads;
  const auto key = deriveKey("password", p);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex(key->view()), "81db97a7e67a891784a2599bc879f957cb3512d273984bd97d8a18fc59ff01e2");

  const KDFParams cheap = cheapParams("somesaltsomesalt");
  const auto a = deriveKey("password", cheap);
  ASSERT_TRUE(a);
  EXPECT_EQ(hex(a->view()), "84fb006bbc3cd69895722b64b5bf735251a9e8e9f3ecb93ff595b98aeb7accb7");
  // The same inputs must give the same key on every call.
  EXPECT_EQ(*deriveKey("password", cheap), *a);
  // A trailing blank must change the key.
  EXPECT_NE(*deriveKey("password ", cheap), *a);  // no trimming
  // Only the case of the salt's last byte differs, and that is enough to change the key.
  EXPECT_NE(*deriveKey("password", cheapParams("somesaltsomesalT")), *a);
}

// Clears kPassphraseEnv before each test and puts back whatever was there afterwards, so no test
// depends on the caller's environment.
class PassphraseProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer from getenv may not survive a later setenv or unsetenv, so the value is copied.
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

  // The passphrase comes straight from the options, marked set. The result is the key bytes, or
  // "ERR:" followed by the message, so a failure shows up readably in a comparison.
  static std::string openWith(const std::string& passphrase, const VaultHeader& header) {
    ProviderOptions opts;
    opts.Passphrase = SecretBytes(passphrase);
    opts.PassphraseSet = true;
    const auto key = passphraseProvider(opts).Open(header);
    return key ? std::string(key->view()) : "ERR:" + key.error().message();
  }

 private:
  // nullopt means the variable was unset, which differs from set but empty.
  std::optional<std::string> saved_;
};

TEST_F(PassphraseProviderTest, NameAndCleanup) {
  const auto provider = makePassphraseProvider(ProviderOptions{});
  EXPECT_EQ(provider->Name(), "passphrase");
  // Cleanup is given a 32-character id and must succeed.
  EXPECT_TRUE(provider->Cleanup("0123456789abcdef0123456789abcdef"));
}

// With OTK_PASSPHRASE, Create asks nothing and reads nothing, even with PassphraseStdin;
// every Create draws a new salt; Open with the same passphrase gives the same key.
TEST_F(PassphraseProviderTest, CreateFromTheEnvironmentThenOpen) {
  ::setenv(kPassphraseEnv, "from the environment", 1);
  // The input line must stay unread, which shows that Create took the passphrase from the
  // environment.
  StringInput in("line\n");
  StringOutput err;
  ProviderOptions opts;
  opts.Stdin = &in;
  opts.Stderr = &err;
  opts.StdinIsTTY = true;
  opts.PassphraseStdin = true;
  passphraseProvider provider(opts);
  const auto first = provider.Create("vault-id");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(in.rest(), "line\n");
  EXPECT_EQ(err.text, "");

  ASSERT_TRUE(first->KDF);
  const KDFParams& p = *first->KDF;
  EXPECT_EQ(p.Name, "argon2id");
  // 16 bytes take ceil(16 / 3) = 6 Base64 groups of 4 characters, so 24 characters including "=="
  // padding.
  EXPECT_EQ(p.Salt.size(), 24u);
  EXPECT_EQ(base64::decode(p.Salt)->size(), 16u);
  // These are the costs Create writes for a new vault.
  EXPECT_EQ(p.Time, 3u);
  EXPECT_EQ(p.Memory, 65536u);
  EXPECT_EQ(p.Threads, 4);
  EXPECT_EQ(p.KeyLen, 32u);
  EXPECT_EQ(first->Key.size(), 32u);

  const auto second = provider.Create("vault-id");
  ASSERT_TRUE(second);
  // Each Create draws a new salt, so the same passphrase gives a different key.
  EXPECT_NE(second->KDF->Salt, p.Salt);
  EXPECT_NE(second->Key, first->Key);

  VaultHeader header;
  header.Provider = "passphrase";
  header.KDF = p;
  EXPECT_EQ(*provider.Open(header), first->Key);
  // A trailing blank gives another key, because the passphrase is not trimmed.
  EXPECT_NE(openWith("from the environment ", header), first->Key);
}

// Typed on a terminal the new passphrase is confirmed; piped it is one line, unprompted.
TEST_F(PassphraseProviderTest, CreateFromTerminalOrPipe) {
  const struct {
    const char* name;
    bool tty;
    std::string prompts;
  } cases[] = {
      {"terminal", true, "Новый пароль vault: \nПовторите ввод: \n"},
      {"pipe", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    otk::testing::Pty pty;
    // Three lines are typed: an entry, its confirmation, and a marker showing how far Create read.
    pty.type("pw one\npw one\nnext\n");
    FdInput in(pty.slave());
    StringOutput err;
    ProviderOptions opts;
    opts.Stdin = &in;
    opts.Stderr = &err;
    opts.StdinIsTTY = c.tty;
    // An empty vault id is accepted.
    const auto created = passphraseProvider(opts).Create("");
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(err.text, c.prompts);
    // Deriving the typed line with the returned parameters must reproduce the key.
    EXPECT_EQ(created->Key, *deriveKey("pw one", created->KDF));
    // On a terminal, Create consumes two lines and leaves "next". From a pipe it consumes one, so
    // the second "pw one" comes next.
    EXPECT_EQ(*readLine(in), c.tty ? "next" : "pw one");
  }
}

// The passphrase is asked for before the parameters are looked at.
TEST_F(PassphraseProviderTest, OpenReadsThePassphraseFirst) {
  // The header names the provider but carries no KDF, so Open can only fail, and the rows show
  // what it consumed before failing.
  VaultHeader noKDF;
  noKDF.Provider = "passphrase";
  const struct {
    const char* name;
    std::string input;
    std::string want;
    std::string rest;
  } cases[] = {
      {"passphrase given", "pw\nrest", "в vault отсутствуют корректные параметры KDF", "rest"},
      {"no passphrase", "", "пароль не может быть пустым", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringInput in(c.input);
    ProviderOptions opts;
    opts.Stdin = &in;
    const auto got = passphraseProvider(opts).Open(noKDF);
    ASSERT_FALSE(got);
    // With a line given, "pw\n" is consumed before the missing parameters are reported, leaving
    // "rest". With empty input, the empty-passphrase refusal comes first.
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(in.rest(), c.rest);
  }
  StringInput in("");
  ProviderOptions opts;
  opts.Stdin = &in;
  // Create refuses an empty passphrase in the same way.
  const auto created = passphraseProvider(opts).Create("");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "пароль не может быть пустым");
}

}  // namespace
}  // namespace otk::core
