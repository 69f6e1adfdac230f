#include "core/otpauth.hpp"

#include <gtest/gtest.h>

#include "core/totp.hpp"

namespace otk::core {
namespace {

// The Secret comes out upper-case with blanks and '=' padding dropped. For example,
// "jbsw%20y3dp%20ehpk%203pxp%3D%3D" decodes to blanks and "==", and after dropping those and
// upper-casing it becomes "JBFHX9CSUMMI2IFV". In the label, '+' stays a plus rather than a blank.
// The invalid byte %FF becomes the UTF-8 replacement character. The expected string is split after
// "\xbd" because a following 'b' would otherwise extend that hex escape.
TEST(KeyLink, AcceptedForms) {
  const struct {
    const char* name;
    const char* link;
    const char* secret;
    const char* label;
  } cases[] = {
      {"documented example",
       "otpauth://totp/Example:alice@google.com?secret=JBFHX9CSUMMI2IFV&issuer=Example",
       "JBFHX9CSUMMI2IFV", "Example:alice@google.com"},
      {"documented example with every parameter",
       "otpauth://totp/ACME%20Co:john.doe@email.com?secret=HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ"
       "&issuer=ACME%20Co&algorithm=SHA1&digits=6&period=30",
       "HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ", "ACME Co:john.doe@email.com"},
      {"upper-case scheme, type and names, lower-case secret",
       "OTPAUTH://TOTP/Bank?SECRET=jbakq3syrdoz7pza&Algorithm=sha1&DIGITS=6&Period=30",
       "JBFHX9CSUMMI2IFV", "Bank"},
      {"Cyrillic label",
       "otpauth://totp/%D0%91%D0%B0%D0%BD%D0%BA:%D0%B8%D0%B2%D0%B0%D0%BD?secret=JBFHX9CSUMMI2IFV",
       "JBFHX9CSUMMI2IFV", "Банк:иван"},
      {"any order, unknown parameters ignored, escaped blanks and padding in the secret",
       "otpauth://totp/x?image=https%3A%2F%2Fe.com%2Fi.png&period=30&color=%zz&digits=6"
       "&secret=jbsw%20y3dp%20ehpk%203pxp%3D%3D&algorithm=SHA1",
       "JBFHX9CSUMMI2IFV", "x"},
      {"white space around, empty items, fragment, no label",
       "  otpauth://totp?&secret=JBFHX9CSUMMI2IFV&&issuer=#top\n", "JBFHX9CSUMMI2IFV", ""},
      {"unescaped blank and plus in the label", "otpauth://totp/ACME Co+1:j?secret=GEZDGNBV",
       "GEZDGNBV", "ACME Co+1:j"},
      {"invalid UTF-8 in the label comes out replaced", "otpauth://totp/a%FFb?secret=GEZDGNBV",
       "GEZDGNBV", "a\xef\xbf\xbd" "b"},
  };
  // isKeyLink must agree with the parser for every accepted link.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(isKeyLink(c.link));
    auto link = parseKeyLink(c.link);
    // The parser's message is printed only when it refuses a row it should accept.
    ASSERT_TRUE(link) << link.error().message();
    EXPECT_EQ(link->Secret, c.secret);
    EXPECT_EQ(link->Label, c.label);
  }
}

// A link's secret gives the codes of RFC 6238 Appendix B, like the bare secret does.
TEST(KeyLink, CodesOfTheLinkSecret) {
  // A lower-case secret and digits=6 are accepted, and the code must not depend on how the secret
  // was supplied.
  auto link = parseKeyLink("otpauth://totp/rfc?secret=gezdgnbvgy3tqojqgezdgnbvgy3tqojq&digits=6");
  ASSERT_TRUE(link) << link.error().message();
  // The time is 59 seconds after the Unix epoch.
  auto code = generateTOTPAt(link->Secret.view(), std::chrono::sys_seconds(std::chrono::seconds(59)));
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, "287082");
}

TEST(KeyLink, Refusals) {
  // The secret used in every row; no message may show any of it.
  const std::string s = "MFRGGZDFMZTWQ2LK";
  // Messages are compared in full. In "other type" the type is the secret itself, so the message
  // must not echo it. In "secret outside the alphabet" the '1' is inserted at index 5, which is
  // why the decoder reports input byte 5. Duplicate names are refused even when their values match
  // or their case differs, as with "issuer" and "ISSUER".
  const struct {
    const char* name;
    std::string link;
    const char* message;
  } cases[] = {
      {"no slashes", "otpauth:totp/x?secret=" + s,
       "ссылка otpauth: неверный вид ссылки (ожидается otpauth://totp/МЕТКА?secret=...)"},
      {"no question mark", "otpauth://totp/x&secret=" + s,
       "ссылка otpauth: нет параметров после \"?\" (нужен хотя бы secret)"},
      {"hotp", "otpauth://hotp/x?secret=" + s + "&counter=0",
       "ссылка otpauth: тип hotp (по счётчику) не поддерживается, только totp"},
      {"other type, not shown", "otpauth://" + s + "/x?secret=" + s,
       "ссылка otpauth: тип ссылки не поддерживается (ожидается otpauth://totp/...)"},
      {"empty type", "otpauth:///x?secret=" + s,
       "ссылка otpauth: тип ссылки не поддерживается (ожидается otpauth://totp/...)"},
      {"no secret", "otpauth://totp/x?issuer=a&secrets=" + s,
       "ссылка otpauth: нет параметра secret"},
      {"empty secret", "otpauth://totp/x?secret=",
       "ссылка otpauth: параметр secret: секретный ключ не может быть пустым"},
      {"secret outside the alphabet",
       "otpauth://totp/x?secret=" + s.substr(0, 5) + "1" + s.substr(5),
       "ссылка otpauth: параметр secret: ошибка декодирования секретного ключа: illegal base32 "
       "data at input byte 5"},
      {"SHA256", "otpauth://totp/x?secret=" + s + "&algorithm=SHA256",
       "ссылка otpauth: алгоритм \"SHA256\" не поддерживается (только SHA1)"},
      {"empty algorithm", "otpauth://totp/x?algorithm=&secret=" + s,
       "ссылка otpauth: алгоритм \"\" не поддерживается (только SHA1)"},
      {"8 digits", "otpauth://totp/x?secret=" + s + "&digits=8",
       "ссылка otpauth: длина кода \"8\" не поддерживается (только 6 цифр)"},
      {"digits name in another case", "otpauth://totp/x?Digits=8&secret=" + s,
       "ссылка otpauth: длина кода \"8\" не поддерживается (только 6 цифр)"},
      {"60 seconds", "otpauth://totp/x?secret=" + s + "&period=60",
       "ссылка otpauth: период \"60\" не поддерживается (только 30 секунд)"},
      {"secret twice", "otpauth://totp/x?secret=" + s + "&secret=" + s,
       "ссылка otpauth: параметр secret указан больше одного раза"},
      {"digits twice, same value", "otpauth://totp/x?digits=6&secret=" + s + "&digits=6",
       "ссылка otpauth: параметр digits указан больше одного раза"},
      {"issuer twice", "otpauth://totp/x?issuer=a&secret=" + s + "&ISSUER=a",
       "ссылка otpauth: параметр issuer указан больше одного раза"},
      {"bad escape in the label", "otpauth://totp/a%2?secret=" + s,
       "ссылка otpauth: неверная %-последовательность в метке"},
      {"bad escape in the secret", "otpauth://totp/x?secret=" + s + "%G0",
       "ссылка otpauth: неверная %-последовательность в параметре secret"},
      {"escape cut short at the end", "otpauth://totp/x?secret=" + s + "%4",
       "ссылка otpauth: неверная %-последовательность в параметре secret"},
      {"bad escape in a name", "otpauth://totp/x?secret=" + s + "&%zz=1",
       "ссылка otpauth: неверная %-последовательность в имени параметра"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(isKeyLink(c.link));
    auto link = parseKeyLink(c.link);
    // On an unexpected success, the decoded secret is printed.
    ASSERT_FALSE(link) << link->Secret.view();
    EXPECT_EQ(link.error().message(), c.message);
    // "MFRGG" is the first five characters of the row secret, so finding it anywhere in a message
    // would mean the secret leaked.
    EXPECT_EQ(link.error().message().find("MFRGG"), std::string::npos);
    // secretFromText passes link text to the same parser, so it must give the same refusal.
    auto via_text = secretFromText(c.link);
    ASSERT_FALSE(via_text);
    EXPECT_EQ(via_text.error().message(), c.message);
  }
}

// The scheme is matched case-insensitively after leading white space, and it needs its colon.
// "otpauth" alone and "otpauth-migration:" do not count as links.
TEST(KeyLink, RecognisedOnlyByItsScheme) {
  const struct {
    const char* text;
    bool link;
  } cases[] = {
      {"otpauth://totp/x?secret=A", true}, {"OtPaUtH:", true},       {" \totpauth:x", true},
      {"otpauth", false},                   {"otpauth-migration://offline?data=x", false},
      {"JBFHX9CSUMMI2IFV", false},          {"https://totp/x?secret=A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isKeyLink(c.text), c.link);
  }
}

// Text that is not a link reaches the usual secret rules exactly as given.
TEST(KeyLink, SecretFromTextPassesOtherTextThrough) {
  // None of these has the "otpauth:" scheme, including "otpauth" without a colon, so each comes
  // back unchanged with no label. This holds even for empty or non-Base32 text.
  for (const char* text : {" jbsw y3dp ", "", "not base32 at all", "otpauth"}) {
    SCOPED_TRACE(text);
    auto given = secretFromText(text);
    ASSERT_TRUE(given);
    // Blanks and case are kept, because normalising is left to the usual secret rules.
    EXPECT_EQ(given->Secret, text);
    EXPECT_FALSE(given->Label);
  }
  // As a link, "%3A" decodes to ':' in the label, and the secret loses its escaped blank and is
  // upper-cased.
  auto given = secretFromText("otpauth://totp/A%3Ab?secret=jbsw%20y3dp");
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_EQ(given->Secret, "JBSWY3DP");
  EXPECT_EQ(given->Label, "A:b");
}

// Masking and the test for a secret agree: a text has a secret exactly when its message
// form differs from it (or would, were the secret not "***" already).
TEST(KeyLink, RedactedForMessages) {
  // Every "secret=" parameter value is masked, whatever the name's case or escaping, including one
  // after '&' with no '?', one in the fragment, and an empty value. A bare "secret" with no '=',
  // "secret=" inside the path, and any text without the otpauth scheme are left alone.
  const struct {
    const char* text;
    const char* want;
    bool has_secret;
  } cases[] = {
      {"otpauth://totp/Ex:a?secret=JBSWY3DP&issuer=Ex", "otpauth://totp/Ex:a?secret=***&issuer=Ex",
       true},
      {"OTPAUTH://totp/x?Secret=JB&SECRET=PX#secret=Y3",
       "OTPAUTH://totp/x?Secret=***&SECRET=***#secret=***", true},
      {"otpauth://totp/x&secret=JBSWY3DP", "otpauth://totp/x&secret=***", true},
      {"otpauth://totp/x?s%65cret=JBSWY3DP&digits=8", "otpauth://totp/x?s%65cret=***&digits=8",
       true},
      {"otpauth://totp/x?issuer=a&secret=", "otpauth://totp/x?issuer=a&secret=***", true},
      {"otpauth://totp/x?secret=***", "otpauth://totp/x?secret=***", true},
      {"otpauth://totp/x?issuer=a", "otpauth://totp/x?issuer=a", false},
      {"otpauth://totp/x?secret", "otpauth://totp/x?secret", false},
      {"otpauth://totp/secret=x", "otpauth://totp/secret=x", false},
      {"otpauth:work", "otpauth:work", false},
      {"secret=JBSWY3DP", "secret=JBSWY3DP", false},
      {"mail?secret=JBSWY3DP", "mail?secret=JBSWY3DP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The masked text and the secret test are checked on the same row, so they must agree.
    EXPECT_EQ(redactKeyLink(c.text), c.want);
    EXPECT_EQ(keyLinkHasSecret(c.text), c.has_secret);
  }
}

}  // namespace
}  // namespace otk::core
