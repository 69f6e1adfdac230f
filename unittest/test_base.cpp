// The shared building blocks: errors, quoting, UTF-8, paths, Base32 and Base64.
#include <gtest/gtest.h>

#include "base/base32.hpp"
#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "base/quote.hpp"
#include "base/utf8.hpp"

namespace otk {
namespace {

// wrap puts the wrapped error's message where %w stands in its format and keeps that error's code.
// So is() still finds vault_not_initialized after two layers, while an Error built from text alone
// has no code. is_errno sees errno 2 through a wrap in the same way.
TEST(Error, WrapKeepsIdentityAndText) {
  const Error sentinel("хранилище не инициализировано", Errc::vault_not_initialized);
  const Error once = wrap(sentinel, "%w: /tmp/v.json");
  const Error twice = wrap(once, "ошибка: %w!");
  EXPECT_EQ(twice.message(), "ошибка: хранилище не инициализировано: /tmp/v.json!");
  EXPECT_TRUE(is(twice, Errc::vault_not_initialized));
  EXPECT_FALSE(is(twice, Errc::keyring_not_found));
  EXPECT_FALSE(is(Error("x"), Errc::vault_not_initialized));
  EXPECT_TRUE(is_errno(wrap(Error::from_errno(2, "open"), "a: %w"), 2));
}

TEST(Quote, Escapes) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"work", "\"work\""},
      {"Почта \"рабочая\"", "\"Почта \\\"рабочая\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"\xc2\x85\xc2\xa0", "\"\\u0085\\u00a0\""},
      {"\u200b\u00ad", "\"\\u200b\\u00ad\""},
      {"\U000E0001", "\"\\U000e0001\""},
      {"日本 €", "\"日本 €\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xc2\x9b" "2J\u202egpj.exe\u2066", "\"\\u009b2J\\u202egpj.exe\\u2066\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

// What may reach a terminal: the controls that start escape sequences (C0, DEL, C1) and the
// bidi controls that reorder text are escaped as quote() writes them; everything else, also
// other invisible or unusual characters, quotes and backslashes, stays as it is. Into a file
// or a pipe only the controls are escaped.
TEST(Quote, VisibleAndEscapeControls) {
  // The two columns differ only in the bidi rows: visible() escapes U+202A to U+202E and U+2066 to
  // U+2069, and escape_controls() leaves them alone.
  const struct {
    std::string in;
    const char* terminal;
    const char* elsewhere;
  } cases[] = {
      {"Почта \"рабочая\" a\\b 日本", "Почта \"рабочая\" a\\b 日本", "Почта \"рабочая\" a\\b 日本"},
      {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\a", "\\x1b]52;c;aGk=\\a"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
      {std::string("a\x00" "b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
      {"\n\t\r", "\\n\\t\\r", "\\n\\t\\r"},
      {"\xc2\x80\xc2\x9b" "2J\xc2\x9d", "\\u0080\\u009b2J\\u009d", "\\u0080\\u009b2J\\u009d"},
      {"\xc2\xa0\xc2\xa1", "\xc2\xa0\xc2\xa1", "\xc2\xa0\xc2\xa1"},  // U+00A0 is past C1
      {"\u202a\u202b\u202c\u202d\u202e", "\\u202a\\u202b\\u202c\\u202d\\u202e",
       "\u202a\u202b\u202c\u202d\u202e"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069", "\u2066\u2067\u2068\u2069"},
      {"\u2029\u206a\u200f\u200b", "\u2029\u206a\u200f\u200b", "\u2029\u206a\u200f\u200b"},
      {"x\xff\x9b", "x\\xff\\x9b", "x\\xff\\x9b"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    EXPECT_EQ(visible(c.in), c.terminal);
    EXPECT_EQ(escape_controls(c.in), c.elsewhere);
  }
}

// Each byte that starts no valid sequence counts as one code point. The truncated \xe2\x82 gives
// 2, the encoded surrogate gives 3 and the overlong \xc0\xaf gives 2; to_valid turns the lone \xff
// into U+FFFD (EF BF BD).
TEST(Utf8, DecodeCountsInvalidBytesOnce) {
  EXPECT_EQ(utf8::length("абв"), 3u);
  EXPECT_EQ(utf8::length("a\xff\xfe"), 3u);
  EXPECT_EQ(utf8::length("\xe2\x82"), 2u);          // truncated sequence
  EXPECT_EQ(utf8::length("\xed\xa0\x80"), 3u);      // surrogate
  EXPECT_EQ(utf8::length("\xc0\xaf"), 2u);          // overlong
  EXPECT_EQ(utf8::to_valid("a\xffz"), "a\xef\xbf\xbdz");
}

// is_space accepts NEL, NBSP and the Unicode space separators. It rejects the zero-width U+200B,
// U+180E and U+FEFF and the control U+001F.
TEST(Utf8, SpaceAndCase) {
  for (const char32_t cp : std::u32string(U"\t\r \u0085\u00a0\u1680\u2000\u200a\u2028\u2029"
                                            U"\u202f\u205f\u3000")) {
    EXPECT_TRUE(utf8::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (const char32_t cp : std::u32string(U"\u200b\u180e\u001f\ufeff")) {
    EXPECT_FALSE(utf8::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // upper maps one code point to one code point: dotless U+0131 becomes plain I, and ß has no
  // single upper-case form, so it stays.
  EXPECT_EQ(utf8::upper("abc ЖЁЛ ж\u0131"), "ABC ЖЁЛ ЖI");
  EXPECT_EQ(utf8::lower("Bank ЁЖ"), "bank ёж");
  // U+00DF has no simple upper-case mapping; U+1E9E lower-cases to it.
  EXPECT_EQ(utf8::upper("ß\u1e9e"), "ß\u1e9e");
  EXPECT_EQ(utf8::lower("\u1e9e"), "ß");
  // is_alnum accepts letters and numbers of any script, including Arabic-Indic U+0663 and Roman
  // numeral U+2167. It rejects punctuation, NBSP, the combining acute and U+FFFD.
  for (const char32_t cp : std::u32string(U"aZ09\u00df\u044f\u0663\u2167")) {
    EXPECT_TRUE(utf8::is_alnum(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (const char32_t cp : std::u32string(U"*_ -/\u00a0\u2014\u0301\ufffd")) {
    EXPECT_FALSE(utf8::is_alnum(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // is_letter also accepts modifier letter U+02B0, titlecase U+01C5 and Hebrew alef. Digits,
  // number forms, № and combining marks are not letters.
  for (const char32_t cp : std::u32string(U"aZ\u00df\u044f\u02b0\u01c5\u05d0")) {
    EXPECT_TRUE(utf8::is_letter(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (const char32_t cp : std::u32string(U"09@[`{\u0663\u2167\u2116\u0301\ufffd")) {
    EXPECT_FALSE(utf8::is_letter(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Trimming strips Unicode spaces such as U+3000 and NBSP from both ends, and an invalid byte
  // such as \xff is kept, not dropped. remove_space also removes inner spaces like U+2003.
  EXPECT_EQ(utf8::trim_space("\u3000 a b\t\u00a0"), "a b");
  EXPECT_EQ(utf8::trim_space("\xff "), "\xff");
  EXPECT_EQ(utf8::remove_space("a b\u2003c"), "abc");
}

// Cleaning is purely textual. Empty input gives ".", and ".." above the root of an absolute path
// is dropped ("/a/../.." gives "/"). A relative path keeps leading ".." ("a/b/../../.." gives
// "..").
TEST(Path, CleanJoinDir) {
  const struct {
    const char* in;
    const char* want;
  } cleans[] = {{"", "."},          {"/", "/"},           {"a//b/./c/", "a/b/c"},
                {"/a/../..", "/"},  {"../a/..", ".."},    {"/x/y/../z", "/x/z"},
                {"./", "."},        {"a/b/../../..", ".."}};
  for (const auto& c : cleans) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(path::clean(c.in), c.want);
  }
  // join with an empty second part returns the first unchanged and merges the slashes between the
  // parts. dir of a bare name is ".", and base ignores a trailing slash.
  EXPECT_EQ(path::join("/home/u", ""), "/home/u");
  EXPECT_EQ(path::join("/home/u/", "/v.json"), "/home/u/v.json");
  EXPECT_EQ(path::dir("v.json"), ".");
  EXPECT_EQ(path::dir("/a/b/c.md"), "/a/b");
  EXPECT_EQ(path::dir("out//x.md"), "out");
  EXPECT_EQ(path::base("/a/b/"), "b");
}

// Lengths 0 to 6 give every remainder modulo 5, so each partial final group is tried; encode
// writes no '=' padding.
TEST(Base32, RoundTrip) {
  for (const std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto back = base32::decode(base32::encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(base32::encode("foobar"), "MZXW6YTBOI");  // RFC 4648 section 10, unpadded
}

// encode pads with '=' to whole groups of four, and decode accepts the padded form back.
TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* raw;
    const char* enc;
  } cases[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},       {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(base64::encode(c.raw), c.enc);
    auto back = base64::decode(c.enc);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.raw);
  }
}

// CR and LF are skipped anywhere, even between '=' signs, but a space is refused. Input must end
// on a whole padded group of four, and nothing may follow the padding; each row's err is the exact
// message and offset expected.
TEST(Base64, DecodeRules) {
  const struct {
    const char* in;
    // In each row exactly one of want and err is non-null, and the loop picks the branch by err.
    const char* want;     // decoded bytes, or
    const char* err;      // the error text
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar", nullptr},
      {"Zm8\n=", "fo", nullptr},
      {"Zg=\r\n=", "f", nullptr},
      {"Zm9", nullptr, "illegal base64 data at input byte 0"},
      {"Zg", nullptr, "illegal base64 data at input byte 0"},
      {"Zg=", nullptr, "illegal base64 data at input byte 3"},
      {"Zm9v!", nullptr, "illegal base64 data at input byte 4"},
      {"Z===", nullptr, "illegal base64 data at input byte 1"},
      {"Zm8=Zm8=", nullptr, "illegal base64 data at input byte 4"},
      {"Zg=x", nullptr, "illegal base64 data at input byte 2"},
      {"Zm9v YmFy", nullptr, "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = base64::decode(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

// Long inputs go through the block decoder: every length and every alphabet symbol gives
// its bytes back, and a foreign byte, line break or padding in any place of a long input is
// handled as in a short one (the error names that byte).
TEST(Base64, LongInputs) {
  std::string raw;
  // 167 is odd, so i * 167 + 13 modulo 256 hits each byte value once in the first 256 steps.
  for (int i = 0; i < 300; ++i) {
    raw.push_back(static_cast<char>(i * 167 + 13));  // every byte value, in a scrambled order
  }
  // Every prefix from 0 to 300 bytes covers each remainder modulo 3 at many block offsets.
  for (std::size_t len = 0; len <= raw.size(); ++len) {
    const std::string enc = base64::encode(raw.substr(0, len));
    auto back = base64::decode(enc);
    ASSERT_TRUE(back) << len;
    ASSERT_EQ(*back, raw.substr(0, len)) << len;
  }
  const std::string enc = base64::encode(raw);  // 400 symbols, no padding
  for (std::size_t at = 0; at < enc.size(); ++at) {
    SCOPED_TRACE(at);
    // The URL-safe '-' and '_' are outside the standard alphabet, as are high bytes and NUL; each
    // must be reported at its own offset.
    for (const char bad : {'!', '\x80', '\xff', '-', '_', '\0'}) {
      std::string in = enc;
      in[at] = bad;
      auto got = base64::decode(in);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "illegal base64 data at input byte " + std::to_string(at));
    }
    // A line break inserted at any offset decodes to the same bytes as the unbroken text.
    std::string broken = enc;
    broken.insert(at, "\r\n");
    auto joined = base64::decode(broken);
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, raw);
  }
  // 64 symbols decode to 48 bytes, and "Zg==" adds "f".
  auto padded = base64::decode(enc.substr(0, 64) + "Zg==");
  ASSERT_TRUE(padded);
  EXPECT_EQ(*padded, raw.substr(0, 48) + "f");
  // Padding in the middle is refused at 68 = 64 + 4, the first byte after the "Zg==".
  auto early = base64::decode(enc.substr(0, 64) + "Zg==" + enc.substr(64));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "illegal base64 data at input byte 68");
}

}  // namespace
}  // namespace otk

#include "base/columns.hpp"

namespace otk {
namespace {

// Each column is padded to its widest cell counted in code points, plus the gap of 2, and the last
// column is not padded. "почта" is 5 code points (10 bytes), so "NAME" gets 5 + 2 - 4 = 3 spaces.
TEST(AlignColumns, PadsByCodePoints) {
  EXPECT_EQ(align_columns({{"NAME", "DESCRIPTION"}, {"mailbox", "Mail"}, {"work", "-"}}, 2),
            "NAME     DESCRIPTION\nmailbox  Mail\nwork     -\n");
  EXPECT_EQ(align_columns({{"NAME", "D"}, {"почта", "x"}}, 2), "NAME   D\nпочта  x\n");
}

}  // namespace
}  // namespace otk
