// Instants with nanosecond precision and the zone offset they were written with, in the
// RFC 3339 text form that the vault stores ("2024-05-01T10:20:30.5Z"). The zero value,
// 0001-01-01T00:00:00Z, stands for "not set".
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace otk {

class DateTime {
 public:
  /// The zero value, 0001-01-01T00:00:00Z.
  DateTime() = default;

  /// The instant `unix_seconds` + `nanos` (0..999999999) after the Unix epoch, shown in the
  /// zone `offset_seconds` east of UTC (0 is UTC). Nanoseconds past a second carry over.
  static DateTime from_unix(std::int64_t unix_seconds, std::int32_t nanos,
                            std::int32_t offset_seconds = 0);

  /// The wall clock's current time in UTC, to the nanosecond.
  [[nodiscard]] static DateTime now_utc();

  /// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". Digits of the fraction past
  /// the ninth are dropped. The offset is kept as written.
  [[nodiscard]] static Result<DateTime> parse_rfc3339(std::string_view text);

  /// The RFC 3339 text in the value's own zone: the fraction to nanoseconds without trailing
  /// zeros (none when zero), "Z" for a zero offset. Fails when the year, in that zone, lies
  /// outside 0..9999.
  [[nodiscard]] Result<std::string> format_rfc3339() const;

  [[nodiscard]] bool is_zero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  [[nodiscard]] std::int64_t unix_seconds() const { return seconds_; }
  [[nodiscard]] std::int32_t nanoseconds() const { return nanos_; }
  [[nodiscard]] std::int32_t offset_seconds() const { return offset_; }

  /// The same value shown in UTC.
  [[nodiscard]] DateTime utc() const { return from_unix(seconds_, nanos_, 0); }

  /// Values compare as instants; the zone they are shown in does not matter.
  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (const auto c = a.seconds_ <=> b.seconds_; c != 0) {
      return c;
    }
    return a.nanos_ <=> b.nanos_;
  }

 private:
  /// Seconds from 1970-01-01 back to 0001-01-01, both at midnight UTC.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  std::int64_t seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

}  // namespace otk
