// Reading the date of /d:M-D-YYYY and finding where that local day begins.
#include "xcopy/cli/local_date.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

namespace xcopy {
namespace {

// A field of `min_digits` to `max_digits` decimal digits as a number, or -1.
int digits_field(std::string_view field, std::size_t min_digits, std::size_t max_digits) {
  if (field.size() < min_digits || field.size() > max_digits) {
    return -1;
  }
  int value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') {
      return -1;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

bool is_leap_year(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Whether the local date at `t` is `d` or a later one.
bool on_or_after(std::time_t t, const date& d) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) {
    return false;
  }
  return std::tie(local.tm_year, local.tm_mon, local.tm_mday) >=
         std::make_tuple(d.year - 1900, d.month - 1, d.day);
}

}  // namespace

std::time_t start_of_local_day(const date& d) {
  using limits = std::numeric_limits<std::time_t>;
  tzset();
  std::tm midnight{};
  midnight.tm_year = d.year - 1900;
  midnight.tm_mon = d.month - 1;
  midnight.tm_mday = d.day;
  midnight.tm_isdst = -1;
  // mktime sets tm_wday only on success; its -1 result is also a valid time.
  midnight.tm_wday = -1;
  const std::time_t guess = std::mktime(&midnight);
  if (midnight.tm_wday < 0) {
    // Beyond what time_t holds here: every file is newer than a date before its
    // range, none is newer than one after it.
    return d.year < 1970 ? limits::min() : limits::max();
  }
  // mktime's guess for a skipped or doubled midnight may be off by the size of the
  // clock change, never by more than a day, so the day starts within three days
  // of it: halve that interval down to the first second of the date.
  constexpr std::int64_t three_days = 3 * 24 * 60 * 60;
  const auto within_time_t = [](std::int64_t t) {
    return static_cast<std::time_t>(std::clamp<std::int64_t>(t, limits::min(), limits::max()));
  };
  std::time_t before = within_time_t(std::int64_t{guess} - three_days);
  std::time_t after = within_time_t(std::int64_t{guess} + three_days);
  while (after - before > 1) {
    const std::time_t middle = before + (after - before) / 2;
    (on_or_after(middle, d) ? after : before) = middle;
  }
  return after;
}

std::optional<date> parse_date(std::string_view text) {
  const std::size_t first = text.find('-');
  const std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const date d{digits_field(text.substr(second + 1), 4, 4),
               digits_field(text.substr(0, first), 1, 2),
               digits_field(text.substr(first + 1, second - first - 1), 1, 2)};
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > days_in_month(d.year, d.month)) {
    return std::nullopt;
  }
  return d;
}

}  // namespace xcopy
