#include "base/datetime.hpp"

#include <time.h>

namespace otk {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar, and back
// (the era-based conversion: 400-year cycles of 146097 days).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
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

// The decimal number in `s` (digits only), or -1.
int digits(std::string_view s) {
  int v = 0;
  for (const char c : s) {
    if (!is_digit(c)) {
      return -1;
    }
    v = v * 10 + (c - '0');
  }
  return v;
}

void append_padded(std::string& out, std::int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) {
    out.append(static_cast<std::size_t>(width) - s.size(), '0');
  }
  out += s;
}

std::unexpected<Error> bad_text() { return fail("invalid RFC 3339 date-time"); }

}  // namespace

DateTime DateTime::from_unix(std::int64_t unix_seconds, std::int32_t nanos,
                             std::int32_t offset_seconds) {
  // Nanoseconds outside 0..999999999 carry into the seconds.
  const std::int64_t carry = floor_div(nanos, 1000000000);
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
  const int year = digits(text.substr(0, 4));
  const int month = digits(text.substr(5, 2));
  const int day = digits(text.substr(8, 2));
  const int hour = digits(text.substr(11, 2));
  const int minute = digits(text.substr(14, 2));
  const int second = digits(text.substr(17, 2));
  if (year < 0 || month < 1 || month > 12 || day < 1 ||
      day > static_cast<int>(days_in_month(year, static_cast<unsigned>(month))) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return bad_text();
  }
  std::string_view rest = text.substr(19);
  std::int32_t nanos = 0;
  if (!rest.empty() && rest[0] == '.') {
    std::size_t n = 1;
    std::int32_t scale = 100000000;
    while (n < rest.size() && is_digit(rest[n])) {
      nanos += (rest[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    if (n == 1) {
      return bad_text();
    }
    rest.remove_prefix(n);
  }
  std::int32_t offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    const int oh = digits(rest.substr(1, 2));
    const int om = digits(rest.substr(4, 2));
    if (oh < 0 || oh > 23 || om < 0 || om > 59) {
      return bad_text();
    }
    offset = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  } else {
    return bad_text();
  }
  const std::int64_t local =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
          kSecondsPerDay +
      hour * 3600 + minute * 60 + second;
  return from_unix(local - offset, nanos, offset);
}

Result<std::string> DateTime::format_rfc3339() const {
  if (offset_ <= -kSecondsPerDay || offset_ >= kSecondsPerDay) {
    return fail("date-time zone offset outside of range [-23:59,+23:59]");
  }
  std::int64_t local = 0;
  if (__builtin_add_overflow(seconds_, static_cast<std::int64_t>(offset_), &local)) {
    return fail("date-time year outside of range [0,9999]");
  }
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t secs = local - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);
  if (c.year < 0 || c.year > 9999) {
    return fail("date-time year outside of range [0,9999]");
  }
  std::string out;
  out.reserve(35);
  append_padded(out, c.year, 4);
  out += '-';
  append_padded(out, c.month, 2);
  out += '-';
  append_padded(out, c.day, 2);
  out += 'T';
  append_padded(out, secs / 3600, 2);
  out += ':';
  append_padded(out, secs / 60 % 60, 2);
  out += ':';
  append_padded(out, secs % 60, 2);
  if (nanos_ != 0) {
    std::string frac;
    append_padded(frac, nanos_, 9);
    while (frac.back() == '0') {
      frac.pop_back();
    }
    out += '.';
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    const std::int32_t minutes = (offset_ < 0 ? -offset_ : offset_) / 60;
    out += offset_ < 0 ? '-' : '+';
    append_padded(out, minutes / 60, 2);
    out += ':';
    append_padded(out, minutes % 60, 2);
  }
  return out;
}

}  // namespace otk
