// Date-times: RFC 3339 text in both directions, the zero value, instants compared.
#include "base/datetime.hpp"

#include <gtest/gtest.h>

#include "datetime_printer.hpp"

namespace otk {
namespace {

// Each case builds an instant from Unix seconds, nanoseconds and an optional offset in seconds,
// and the text is the wall clock at that offset: from_unix(0, 0, 3 * 3600) reads 03:00 with
// +03:00. The fraction is written only when it is non-zero, with trailing zeros dropped, so
// 500000000 ns gives ".5" while 1 ns keeps its eight leading zeros. The year limit applies to the
// written local year: 253402300799 is the last second of 9999 in UTC, and one hour of offset
// pushes it into 10000, which fails.
TEST(DateTime, Format) {
  const struct {
    const char* name;
    DateTime t;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"zero", DateTime(), "0001-01-01T00:00:00Z"},
      {"epoch", DateTime::from_unix(0, 0), "1970-01-01T00:00:00Z"},
      {"half second", DateTime::from_unix(1714558830, 500000000), "2024-05-01T10:20:30.5Z"},
      {"all nine digits", DateTime::from_unix(0, 123456789), "1970-01-01T00:00:00.123456789Z"},
      {"one nanosecond", DateTime::from_unix(0, 1), "1970-01-01T00:00:00.000000001Z"},
      {"east offset", DateTime::from_unix(0, 0, 3 * 3600), "1970-01-01T03:00:00+03:00"},
      {"west offset", DateTime::from_unix(0, 0, -(5 * 3600 + 30 * 60)),
       "1969-12-31T18:30:00-05:30"},
      {"before 1970", DateTime::from_unix(-1, 999999999), "1969-12-31T23:59:59.999999999Z"},
      {"year 0", DateTime::from_unix(-62167219200, 0), "0000-01-01T00:00:00Z"},
      {"year 9999", DateTime::from_unix(253402300799, 999999999),
       "9999-12-31T23:59:59.999999999Z"},
      {"year 10000", DateTime::from_unix(253402300800, 0), nullptr},
      {"year -1", DateTime::from_unix(-62167219201, 0), nullptr},
      {"year 10000 by the offset", DateTime::from_unix(253402300799, 0, 3600), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = c.t.format_rfc3339();
    if (c.want == nullptr) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message(), "date-time year outside of range [0,9999]");
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is read only
      // from a failed result.
      ASSERT_TRUE(text) << text.error().message();
      EXPECT_EQ(*text, c.want);
    }
  }
}

// Formatting a parsed text gives it back byte for byte, so the parser keeps the written offset
// rather than converting to UTC. That holds for -00:30 and for +23:59, the largest offset
// accepted.
TEST(DateTime, ParseKeepsTheOffsetAndRoundTrips) {
  for (const char* text : {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30.5+03:00",
                           "2024-02-29T23:59:59.000000001-00:30", "0000-01-01T00:00:00Z",
                           "9999-12-31T23:59:59.999999999+23:59"}) {
    SCOPED_TRACE(text);
    auto t = DateTime::parse_rfc3339(text);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->format_rfc3339().value(), text);
  }
  // "+00:00" is the UTC offset and is written back as "Z".
  EXPECT_EQ(DateTime::parse_rfc3339("2024-05-01T10:20:30+00:00")->format_rfc3339().value(),
            "2024-05-01T10:20:30Z");
  // Digits past the ninth are dropped, not rounded.
  EXPECT_EQ(DateTime::parse_rfc3339("2024-05-01T10:20:30.1234567899Z")->nanoseconds(),
            123456789);
}

TEST(DateTime, ParseRefusesMalformedText) {
  for (const char* text : {
           "", "2024-05-01", "2024-05-01T10:20:30", "2024-05-01t10:20:30Z",
           "2024-05-01T10:20:30z", "2024-05-01 10:20:30Z", "2024-13-01T10:20:30Z",
           "2024-00-01T10:20:30Z", "2023-02-29T10:20:30Z", "2024-04-31T10:20:30Z",
           "2024-05-01T24:00:00Z", "2024-05-01T10:60:30Z", "2024-05-01T10:20:60Z",
           "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30,5Z", "2024-05-01T10:20:30+24:00",
           "2024-05-01T10:20:30+03:60", "2024-05-01T10:20:30+0300", "2024-05-01T10:20:30Z ",
           "+2024-05-01T10:20:30Z", "2024-5-01T10:20:30Z", "２０２４-05-01T10:20:30Z",
       }) {
    SCOPED_TRACE(text);
    auto t = DateTime::parse_rfc3339(text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "invalid RFC 3339 date-time");
  }
  // Every digit of a valid text, replaced by a byte just below '0', just above '9' or a letter.
  const std::string valid = "2024-05-01T10:20:30.25+03:00";
  ASSERT_TRUE(DateTime::parse_rfc3339(valid));
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // In the valid text the '.' sits at index 19, so indices 20 and 21 are the fraction digits
    // "25".
    if (valid[i] < '0' || valid[i] > '9' || (i >= 20 && i <= 21)) {
      continue;  // the fraction's digits end the fraction instead
    }
    // '/' and ':' are the bytes on either side of the digit range, so a digit test that admits
    // either neighbour lets that case through.
    for (const char c : {'/', ':', 'x'}) {
      std::string text = valid;
      text[i] = c;
      SCOPED_TRACE(text);
      EXPECT_FALSE(DateTime::parse_rfc3339(text));
    }
  }
}

// Equality and ordering compare instants, so 03:00+03:00 equals 00:00Z while keeping its offset of
// 10800 = 3 * 3600 seconds. is_zero also looks at the instant, so 0001-01-01T03:00:00+03:00 counts
// as the default value.
TEST(DateTime, ComparesInstants) {
  const DateTime a = DateTime::parse_rfc3339("2024-01-01T03:00:00+03:00").value();
  const DateTime b = DateTime::parse_rfc3339("2024-01-01T00:00:00Z").value();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.offset_seconds(), 10800);
  EXPECT_EQ(a.utc().format_rfc3339().value(), "2024-01-01T00:00:00Z");
  EXPECT_LT(b, DateTime::parse_rfc3339("2024-01-01T00:00:00.000000001Z").value());
  EXPECT_TRUE(DateTime().is_zero());
  EXPECT_TRUE(DateTime::parse_rfc3339("0001-01-01T00:00:00Z")->is_zero());
  EXPECT_TRUE(DateTime::parse_rfc3339("0001-01-01T03:00:00+03:00")->is_zero());
  EXPECT_FALSE(b.is_zero());
}

TEST(DateTime, NowIsUtcWallClock) {
  const auto before = std::chrono::system_clock::now();
  const DateTime now = DateTime::now_utc();
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(now.offset_seconds(), 0);
  EXPECT_GE(now.nanoseconds(), 0);
  EXPECT_LT(now.nanoseconds(), 1000000000);
  // Turns a clock reading into nanoseconds since the epoch, for comparison with the DateTime's
  // seconds and nanoseconds combined below.
  const auto ns = [](auto tp) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  };
  // The result must lie between two readings of the same clock, which ties now_utc to the system
  // wall clock with offset 0.
  const std::int64_t got = now.unix_seconds() * 1000000000 + now.nanoseconds();
  EXPECT_LE(ns(before), got);
  EXPECT_LE(got, ns(after));
}

}  // namespace
}  // namespace otk
