#include "core/totp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "base/base32.hpp"
#include "base/error.hpp"

namespace otk::core {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

std::chrono::sys_seconds at(long long s) { return std::chrono::sys_seconds(seconds(s)); }

// RFC 6238 Appendix B, SHA-1 column: the last six digits of the listed values.
TEST(GenerateTOTPAt, Rfc6238Vectors) {
  const std::string secret = base32::encode("12345678901234567890");
  const struct {
    long long time;
    const char* code;
  } cases[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    auto code = generateTOTPAt(secret, at(c.time));
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(*code, c.code);
  }
}

TEST(GenerateTOTPAt, StepBoundaries) {
  const std::string secret = "JBSWY3DPEHPK3PXP";
  const long long k = 1700000010LL / 30;
  EXPECT_EQ(*generateTOTPAt(secret, at(30 * k)), *generateTOTPAt(secret, at(30 * k + 29)));
  EXPECT_NE(*generateTOTPAt(secret, at(30 * k - 1)), *generateTOTPAt(secret, at(30 * k)));
  // A fraction of a second goes toward the earlier second, also before the epoch.
  const auto just_before_epoch = system_clock::time_point(std::chrono::milliseconds(-1));
  EXPECT_EQ(*generateTOTPAt(secret, just_before_epoch), *generateTOTPAt(secret, at(-1)));
  auto before = generateTOTPAt(secret, at(-31));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size(), 6u);
}

// A text that decodes to no byte is refused like an empty one, by every function that
// decodes; a trailing short group after a full one still adds nothing and is no error.
TEST(DecodeSecret, NoKeyByteIsEmpty) {
  const struct {
    const char* in;
    bool keyless;
  } cases[] = {
      {"A", true},          {"abc", true},        {"GITHUB", true},
      {" a = ", true},      {"ABCDEFGH", false},  {"JBSWY3DPEHPK3PXPA", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto key = decodeSecret(c.in);
    auto valid = normalizeAndValidateSecret(c.in);
    auto code = generateTOTPAt(c.in, at(59));
    if (c.keyless) {
      for (const Error* e : {key ? nullptr : &key.error(), valid ? nullptr : &valid.error(),
                             code ? nullptr : &code.error()}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->message(), "секретный ключ не может быть пустым");
      }
    } else {
      ASSERT_TRUE(key);
      EXPECT_FALSE(key->empty());
      EXPECT_TRUE(valid);
      EXPECT_TRUE(code);
    }
  }
}

TEST(NormalizeSecret, Forms) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"jbsw y3dp ehpk 3pxp", "JBSWY3DPEHPK3PXP"},
      {"JBSW\tY3DP\nEHPK\u00a03PXP", "JBSWY3DPEHPK3PXP"},
      {"JBSWY3DPEHPK3PXP====", "JBSWY3DPEHPK3PXP"},
      {"AB=CD=", "AB=CD"},
      {"\u0131\u017f", "IS"},
      {"a\xff", "A\xef\xbf\xbd"},
      {"  = ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeSecret(c.in), c.want);
  }
}

TEST(DecodeSecret, Errors) {
  const struct {
    const char* in;
    const char* want;  // nullptr: succeeds
  } cases[] = {
      {"", "секретный ключ не может быть пустым"},
      {"   ", "секретный ключ не может быть пустым"},
      {"===", "секретный ключ не может быть пустым"},
      {"JBSW=Y3DP", "ошибка декодирования секретного ключа: illegal base32 data at input byte 4"},
      // White space is gone before offsets are counted.
      {"JB SW 0", "ошибка декодирования секретного ключа: illegal base32 data at input byte 4"},
      {"ABC1", "ошибка декодирования секретного ключа: illegal base32 data at input byte 3"},
      {"AB8", "ошибка декодирования секретного ключа: illegal base32 data at input byte 2"},
      {"ABCDEFGH9", "ошибка декодирования секретного ключа: illegal base32 data at input byte 8"},
      {"AB\u00e9", "ошибка декодирования секретного ключа: illegal base32 data at input byte 2"},
      {"\u0131\u017fAB", nullptr},
      // A bad byte is reported even where the rest would decode to nothing.
      {"A0", "ошибка декодирования секретного ключа: illegal base32 data at input byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = decodeSecret(c.in);
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  // The decoder's error stays attached as the cause.
  auto bad = decodeSecret("A1");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ(bad.error().cause()->message(), "illegal base32 data at input byte 1");
}

TEST(DecodeSecret, LastGroupLengths) {
  const struct {
    const char* in;
    std::size_t bytes;
  } cases[] = {{"AB", 1},        {"ABCD", 2},        {"ABCDE", 3},        {"ABCDEFG", 4},
               {"ABCDEFGH", 5},  {"ABCDEFGHI", 5},   {"ABCDEFGHIJ", 6},   {"ABCDEFGHIJK", 5},
               {"ABCDEFGHIJKLMN", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto key = decodeSecret(c.in);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), c.bytes);
  }
  EXPECT_EQ(*decodeSecret("JBSWY3DPEHPK3PXP"), "Hello!\xde\xad\xbe\xef");
}

// A stored secret is decoded as it stands when it is in normal form; any other stored text
// (a vault edited by hand) gives what decodeSecret gives, key or error, and a key link is
// never followed.
TEST(DecodeStoredSecret, AgreesWithDecodeSecret) {
  for (const char* in : {"JBSWY3DPEHPK3PXP", "jbsw y3dp ehpk 3pxp==", "GEZDGNBVGY3TQOJQ====",
                         "\u0131\u017fAB", "A", "", "  ", "JBSW=Y3DP", "ABC1", "AB\u00e9",
                         "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"}) {
    SCOPED_TRACE(in);
    const auto stored = decodeStoredSecret(in);
    const auto typed = decodeSecret(in);
    ASSERT_EQ(stored.has_value(), typed.has_value());
    if (typed) {
      EXPECT_EQ(*stored, *typed);
      // The clock may pass a step boundary between the calls.
      const std::string before = *generateTOTP(in);
      const std::string code = *generateStoredTOTP(in);
      const std::string after = *generateTOTP(in);
      EXPECT_TRUE(code == before || code == after) << code;
    } else {
      EXPECT_EQ(stored.error().message(), typed.error().message());
      EXPECT_EQ(generateStoredTOTP(in).error().message(), typed.error().message());
    }
  }
}

TEST(NormalizeAndValidateSecret, GivesNormalisedText) {
  EXPECT_EQ(*normalizeAndValidateSecret("jbsw y3dp=="), "JBSWY3DP");
  EXPECT_FALSE(normalizeAndValidateSecret("0000"));
}

// The code must equal an independent implementation's for the same second.
TEST(GenerateTOTP, MatchesOathtool) {
  if (std::system("command -v oathtool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "oathtool not installed";
  }
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = std::chrono::floor<seconds>(system_clock::now());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("oathtool --totp -b " + secret).c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::array<char, 64> buf{};
    ASSERT_NE(std::fgets(buf.data(), buf.size(), pipe.get()), nullptr);
    const auto after = std::chrono::floor<seconds>(system_clock::now());
    if (before.time_since_epoch().count() / 30 != after.time_since_epoch().count() / 30) {
      continue;  // crossed a step boundary; try again
    }
    EXPECT_EQ(std::string(buf.data()), *generateTOTPAt(secret, before) + "\n");
    return;
  }
  FAIL() << "could not stay within one time step";
}

}  // namespace
}  // namespace otk::core
