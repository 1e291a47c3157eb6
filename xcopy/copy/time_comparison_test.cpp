#include "xcopy/copy/time_comparison.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "xcopy/sys/unique_fd.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t base_ns = 1'700'000'000 * second;

struct stat file_at(std::int64_t mtime_ns, off_t size = 10) {
  struct stat st {};
  st.st_mtim.tv_sec = static_cast<time_t>(mtime_ns / second);
  st.st_mtim.tv_nsec = static_cast<long>(mtime_ns % second);
  st.st_size = size;
  st.st_dev = 42;
  return st;
}

struct newer_case {
  const char* what;
  std::int64_t source;
  std::int64_t target;
  off_t target_size;
  bool exact_target;  // the target folder's rounding can be measured (and is none)
  bool newer;
};

// How a case shows in test names.
void PrintTo(const newer_case& c, std::ostream* out) {
  *out << c.what;
}

class TimeComparisonTest : public testing::TestWithParam<newer_case> {
 protected:
  test_support::scoped_temp_dir folder_{"xcopy-time"};
};

TEST_P(TimeComparisonTest, SourceIsNewerOnlyBeyondTheTargetsRounding) {
  const newer_case& c = GetParam();
  time_comparison rule;
  // An invalid folder stands for a target file system whose rounding cannot be measured.
  const int folder = c.exact_target ? folder_.fd() : -1;
  EXPECT_EQ(rule.source_is_newer(file_at(c.source), file_at(c.target, c.target_size), folder),
            c.newer)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeComparisonTest,
    testing::Values(
        newer_case{"same time", base_ns + 5, base_ns + 5, 10, true, false},
        newer_case{"target newer", base_ns, base_ns + 1, 10, true, false},
        newer_case{"one nanosecond later, exact target", base_ns + 1, base_ns, 10, true, true},
        newer_case{"within 2 s of a whole-second target, unmeasured", base_ns + 1'999'999'999,
                   base_ns, 10, false, false},
        newer_case{"2 s after a whole-second target, unmeasured", base_ns + 2 * second, base_ns, 10,
                   false, true},
        newer_case{"later than a target with a fraction, unmeasured", base_ns + 2, base_ns + 1, 10,
                   false, true},
        newer_case{"within the rounding but another size", base_ns + 1, base_ns, 11, false, true},
        newer_case{"same time, another size", base_ns + 5, base_ns + 5, 0, true, true},
        newer_case{"target newer and of another size", base_ns, base_ns + 1, 0, true, false},
        newer_case{"target later within 2 s, unmeasured, another size", base_ns + 1,
                   base_ns + second, 0, false, true},
        newer_case{"target later within 2 s, unmeasured, same size", base_ns + 1, base_ns + second,
                   10, false, false},
        newer_case{"target 2 s later, unmeasured, another size", base_ns, base_ns + 2 * second, 0,
                   false, false}));

// A target file system's way of storing a time: rounded down to a step, or, for
// FAT as some drivers write it, to the nearest step.
struct rounding_case {
  const char* what;
  std::int64_t step;  // nanoseconds between the times it can hold
  bool to_nearest;
};

void PrintTo(const rounding_case& c, std::ostream* out) {
  *out << c.what;
}

std::int64_t stored(const rounding_case& c, std::int64_t ns) {
  const std::int64_t offset = c.to_nearest ? c.step / 2 : 0;
  return (ns + offset) / c.step * c.step;
}

class RoundingTest : public testing::TestWithParam<rounding_case> {};

TEST_P(RoundingTest, MeasuredRoundingCoversEveryLossAndStaysBelowOneStep) {
  const rounding_case& c = GetParam();
  struct timespec read_back[time_comparison::probe_count];
  for (std::size_t i = 0; i < time_comparison::probe_count; ++i) {
    const std::int64_t got = stored(c, time_comparison::probe_times[i]);
    read_back[i] = {static_cast<time_t>(got / second), static_cast<long>(got % second)};
  }
  const std::int64_t rounding = time_comparison::rounding_of(read_back);
  // Every copy's time, however the file system cut it, is within the measured
  // rounding of its source, so a re-run finds it up to date...
  for (std::int64_t ns = base_ns; ns < base_ns + 3 * second; ns += 7'777'777) {
    EXPECT_LE(ns - stored(c, ns), rounding) << ns;
  }
  // ...and a source changed by one step of the file system still counts as newer.
  EXPECT_LT(rounding, c.step);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, RoundingTest,
    testing::Values(rounding_case{"exact", 1, false}, rounding_case{"NTFS 100 ns", 100, false},
                    rounding_case{"exFAT 10 ms", 10'000'000, false},
                    rounding_case{"whole seconds", second, false},
                    rounding_case{"FAT 2 s", 2 * second, false},
                    rounding_case{"FAT 2 s to the nearest", 2 * second, true}));

TEST(TimeComparisonMeasureTest, ThisFileSystemKeepsNanoseconds) {
  unique_fd folder(::open("/tmp", O_RDONLY | O_DIRECTORY));
  const std::int64_t rounding = time_comparison::measure_rounding(folder.get());
  // -1 where /tmp cannot make unnamed files; 0 on ext4, tmpfs, xfs, btrfs.
  EXPECT_TRUE(rounding == 0 || rounding == -1) << rounding;
  EXPECT_EQ(time_comparison::measure_rounding(-1), -1);
}

}  // namespace
}  // namespace xcopy
