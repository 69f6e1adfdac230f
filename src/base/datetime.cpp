#include "base/datetime.hpp"

#include <time.h>

namespace otk {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Division rounding towards minus infinity, by a positive constant (which the compiler
// turns into a multiplication).
template <std::int64_t B>
std::int64_t floor_div(std::int64_t a) {
  static_assert(B > 0);
  const std::int64_t q = a / B;
  return a % B < 0 ? q - 1 : q;
}

// Dates of the proleptic Gregorian calendar from days since 1970-01-01, and back below
// (the era-based conversion: 400-year cycles of 146097 days).
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div<146097>(z);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The two decimal digits at `p` as a number, or 100 or more when either is not a digit.
int two_digits(const char* p) {
  const auto tens = static_cast<unsigned>(p[0] - '0');
  const auto ones = static_cast<unsigned>(p[1] - '0');
  return tens > 9 || ones > 9 ? 100 : static_cast<int>(tens * 10 + ones);
}

// Writes `v` (below 10^width) as `width` digits at `out`, zeros in front.
void put_digits(char* out, std::uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

[[gnu::cold]] std::unexpected<Error> bad_text() { return fail("invalid RFC 3339 date-time"); }

// Days from 1970-01-01 to a date of the years 0 to 9999, in unsigned arithmetic that the
// compiler turns into multiplications (the years are shifted by one 400-year cycle so that
// January and February of year 0 stay positive).
std::int64_t days_from_civil(unsigned y, unsigned m, unsigned d) {
  const unsigned shifted = y + 400 - (m <= 2 ? 1 : 0);
  const unsigned era = shifted / 400;
  const unsigned yoe = shifted - era * 400;
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468 - 146097;
}

}  // namespace

DateTime DateTime::from_unix(std::int64_t unix_seconds, std::int32_t nanos,
                             std::int32_t offset_seconds) {
  // Nanoseconds outside 0..999999999 carry into the seconds.
  const std::int64_t carry = floor_div<1000000000>(nanos);
  DateTime t;
  t.seconds_ = unix_seconds + carry;
  t.nanos_ = static_cast<std::int32_t>(nanos - carry * 1000000000);
  t.offset_ = offset_seconds;
  return t;
}

DateTime DateTime::now_utc() {
  // Seconds and nanoseconds apart: a single 64-bit count of nanoseconds would wrap in 2262.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return from_unix(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec), 0);
}

Result<DateTime> DateTime::parse_rfc3339(std::string_view text) {
  // 2006-01-02T15:04:05 is the fixed part; then an optional fraction and the zone.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return bad_text();
  }
  const char* p = text.data();
  const int century = two_digits(p);
  const int year_of_century = two_digits(p + 2);
  if (century > 99 || year_of_century > 99) {
    return bad_text();
  }
  const int year = century * 100 + year_of_century;
  const int month = two_digits(p + 5);
  const int day = two_digits(p + 8);
  const int hour = two_digits(p + 11);
  const int minute = two_digits(p + 14);
  const int second = two_digits(p + 17);
  // A non-digit gives a value of 100 or more in its pair: out of every range below.
  if (month < 1 || month > 12 || day < 1 ||
      day > static_cast<int>(days_in_month(year, static_cast<unsigned>(month))) || hour > 23 ||
      minute > 59 || second > 59) {
    return bad_text();
  }
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (text[i] == '.') {
    const std::size_t first = ++i;
    std::int32_t scale = 100000000;
    while (i < text.size() && is_digit(text[i])) {
      nanos += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == first) {
      return bad_text();
    }
  }
  const std::string_view zone = text.substr(i);
  std::int32_t offset = 0;
  if (zone.size() == 1 && zone[0] == 'Z') {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const int oh = two_digits(zone.data() + 1);
    const int om = two_digits(zone.data() + 4);
    if (oh > 23 || om > 59) {
      return bad_text();
    }
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return bad_text();
  }
  const std::int64_t local =
      days_from_civil(static_cast<unsigned>(year), static_cast<unsigned>(month),
                            static_cast<unsigned>(day)) *
          kSecondsPerDay +
      hour * 3600 + minute * 60 + second;
  DateTime t;  // the fraction is below a second: nothing carries
  t.seconds_ = local - offset;
  t.nanos_ = nanos;
  t.offset_ = offset;
  return t;
}

Result<std::string> DateTime::format_rfc3339() const {
  if (offset_ <= -kSecondsPerDay || offset_ >= kSecondsPerDay) {
    return fail("date-time zone offset outside of range [-23:59,+23:59]");
  }
  std::int64_t local = 0;
  if (__builtin_add_overflow(seconds_, static_cast<std::int64_t>(offset_), &local)) {
    return fail("date-time year outside of range [0,9999]");
  }
  const std::int64_t days = floor_div<kSecondsPerDay>(local);
  const std::int64_t secs = local - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);
  if (c.year < 0 || c.year > 9999) {
    return fail("date-time year outside of range [0,9999]");
  }
  const auto day_seconds = static_cast<std::uint32_t>(secs);
  // Written into a buffer of the longest form, "YYYY-MM-DDTHH:MM:SS.fffffffff+HH:MM".
  char buf[35];
  put_digits(buf, static_cast<std::uint32_t>(c.year), 4);
  buf[4] = '-';
  put_digits(buf + 5, c.month, 2);
  buf[7] = '-';
  put_digits(buf + 8, c.day, 2);
  buf[10] = 'T';
  put_digits(buf + 11, day_seconds / 3600, 2);
  buf[13] = ':';
  put_digits(buf + 14, day_seconds / 60 % 60, 2);
  buf[16] = ':';
  put_digits(buf + 17, day_seconds % 60, 2);
  std::size_t n = 19;
  if (nanos_ != 0) {
    buf[n] = '.';
    put_digits(buf + n + 1, static_cast<std::uint32_t>(nanos_), 9);
    n += 10;
    while (buf[n - 1] == '0') {
      --n;
    }
  }
  if (offset_ == 0) {
    buf[n++] = 'Z';
  } else {
    const auto minutes = static_cast<std::uint32_t>(offset_ < 0 ? -offset_ : offset_) / 60;
    buf[n] = offset_ < 0 ? '-' : '+';
    put_digits(buf + n + 1, minutes / 60, 2);
    buf[n + 3] = ':';
    put_digits(buf + n + 4, minutes % 60, 2);
    n += 6;
  }
  return std::string(buf, n);
}

}  // namespace otk
