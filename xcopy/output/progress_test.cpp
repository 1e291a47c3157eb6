#include "xcopy/output/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace xcopy {
namespace {

constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1024 * kib;

// The status line's words and units: whole bytes below a KiB, one decimal
// above, up to TiB; the file shown, once there is one, in percent, and where
// this run took it up when an earlier run had copied part of it.
TEST(ProgressTest, StatusTextShowsCountsUnitsAndTheSlowFile) {
  struct text_case {
    const char* name;
    progress::status now;
    std::string want;
  };
  const text_case cases[] = {
      {"nothing yet", {}, "0 files, 0 B, 0 B/s"},
      {"one file", {1, 1023, 1023.4}, "1 file, 1023 B, 1023 B/s"},
      {"a KiB", {2, kib, 1536}, "2 files, 1.0 KiB, 1.5 KiB/s"},
      {"MiB and GiB",
       {40, 5 * mib + 512 * kib, 2.6 * 1024 * 1024 * 1024},
       "40 files, 5.5 MiB, 2.6 GiB/s"},
      {"TiB is the largest unit", {7, 3 * mib * mib * kib, 0}, "7 files, 3072.0 TiB, 0 B/s"},
      {"a slow file", {0, 50, 10, 200, 50}, "0 files, 50 B, 10 B/s, current file 25%"},
      {"a slow file just begun", {3, 0, 0, 4 * mib, 0}, "3 files, 0 B, 0 B/s, current file 0%"},
      {"a file that grew past its size",
       {0, 300, 0, 200, 300},
       "0 files, 300 B, 0 B/s, current file 100%"},
      {"a resumed file counts what it had",
       {0, mib, mib, 4 * mib, 3 * mib, 2 * mib},
       "0 files, 1.0 MiB, 1.0 MiB/s, current file 75% (resumed at 2.0 MiB)"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress::status_text(c.now, 0), c.want);
  }
}

// The line must never wrap, or erasing it would leave its first part on the
// screen: on a terminal N columns wide it takes at most N - 1.
TEST(ProgressTest, StatusTextFitsTheTerminal) {
  const progress::status now{12, 3 * mib, 1.5 * mib, 10 * mib, 4 * mib};
  const std::string whole = "12 files, 3.0 MiB, 1.5 MiB/s, current file 40%";
  struct width_case {
    unsigned columns;
    std::string want;
  };
  const width_case cases[] = {
      {0, whole},  // width unknown
      {1, whole},  // no room for anything: left as it is rather than emptied
      {2, "1"},
      {20, whole.substr(0, 19)},
      {static_cast<unsigned>(whole.size()), whole.substr(0, whole.size() - 1)},
      {static_cast<unsigned>(whole.size() + 1), whole},
      {200, whole},
  };
  for (const width_case& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(progress::status_text(now, c.columns), c.want);
  }
}

}  // namespace
}  // namespace xcopy
