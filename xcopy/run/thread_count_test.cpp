/*
 * Tests parse_thread_count against a table of settings and copy_threads against the
 * QMR_XCOPY_THREADS environment variable. The table covers blanks, leading zeros, the 64 cap, a
 * number far too large for size_t, and text that is no whole number.
 */
#include "xcopy/run/thread_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace xcopy {
namespace {

struct thread_case {
  std::string_view text;
  std::optional<std::size_t> expected;
};

class ThreadCountTest : public testing::TestWithParam<thread_case> {};

TEST_P(ThreadCountTest, ReadsTheSetting) {
  // The input is streamed into the failure message, so a failing case names its setting.
  EXPECT_EQ(parse_thread_count(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ThreadCountTest,
    testing::Values(thread_case{"1", 1}, thread_case{"2", 2}, thread_case{" 8\t", 8},
                    thread_case{"64", 64}, thread_case{"65", 64},
                    // Far beyond any size_t: cut, never wrapped round to a small number.
                    thread_case{"99999999999999999999999999", 64}, thread_case{"007", 7},
                    thread_case{"0", std::nullopt}, thread_case{"", std::nullopt},
                    thread_case{"  ", std::nullopt}, thread_case{"-2", std::nullopt},
                    thread_case{"+2", std::nullopt}, thread_case{"2x", std::nullopt},
                    thread_case{"1.5", std::nullopt}, thread_case{"two", std::nullopt}));

// The core count is unknown, so the test only checks that an invalid setting and no setting give
// the same number, within 1 to max_copy_threads. The variable is unset again at the end.
TEST(ThreadCountDefaultTest, UnsetOrInvalidMeansTheCores) {
  ::setenv("QMR_XCOPY_THREADS", "3", 1);
  EXPECT_EQ(copy_threads(), 3u);
  ::setenv("QMR_XCOPY_THREADS", "none", 1);
  const std::size_t fallback = copy_threads();
  ::unsetenv("QMR_XCOPY_THREADS");
  EXPECT_EQ(copy_threads(), fallback);
  EXPECT_GE(fallback, 1u);
  EXPECT_LE(fallback, max_copy_threads);
}

}  // namespace
}  // namespace xcopy
