// The date of /d:M-D-YYYY: reading it, and the instant the local day begins.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace xcopy {

struct date {
  int year;
  int month;
  int day;
};

// "M-D-YYYY": month and day of one or two digits, a year of four, a real date.
std::optional<date> parse_date(std::string_view text);

// The first second of a local date: its midnight, or where a clock change skips
// midnight, the instant the clock jumps to; where midnight comes twice, the earlier.
std::time_t start_of_local_day(const date& d);

}  // namespace xcopy
