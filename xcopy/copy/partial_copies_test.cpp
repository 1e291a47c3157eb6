#include "xcopy/copy/partial_copies.h"
#include "xcopy/test_support/scoped_temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace xcopy::partial_copies {
namespace {

namespace fs = std::filesystem;

struct stat source_of(off_t size, time_t seconds, long nanoseconds) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_size = size;
  st.st_mtim.tv_sec = seconds;
  st.st_mtim.tv_nsec = nanoseconds;
  return st;
}

// One thing that tells two sources apart, changed at a time: each must give
// another name, so that a partial copy of the old source is never continued.
struct NameCase {
  const char* what;
  const char* target_name;
  off_t size;
  time_t seconds;
  long nanoseconds;
  mode_t mode;
};

TEST(PartialCopiesTest, TheNameChangesWithEverythingItStandsFor) {
  const NameCase base{"base", "big.bin", 1 << 20, 1'700'000'000, 5, 0644};
  const NameCase changed[] = {
      {"target name", "big.bin2", base.size, base.seconds, base.nanoseconds, base.mode},
      {"size", base.target_name, base.size + 1, base.seconds, base.nanoseconds, base.mode},
      {"seconds", base.target_name, base.size, base.seconds + 1, base.nanoseconds, base.mode},
      {"nanoseconds", base.target_name, base.size, base.seconds, base.nanoseconds + 1, base.mode},
      {"bits", base.target_name, base.size, base.seconds, base.nanoseconds, 0600},
  };
  const auto name_of = [](const NameCase& c) {
    return std::string(
        name_for(c.target_name, source_of(c.size, c.seconds, c.nanoseconds), c.mode).data());
  };
  const std::string first = name_of(base);
  EXPECT_TRUE(is_partial_name(first)) << first;
  EXPECT_EQ(name_of(base), first) << "the same source gives the same name in the next run";
  EXPECT_TRUE(is_partial_of(first, base.target_name));
  for (const NameCase& c : changed) {
    const std::string other = name_of(c);
    EXPECT_TRUE(is_partial_name(other)) << c.what;
    EXPECT_NE(other, first) << c.what;
    // Which file it is a copy of shows whatever the source was.
    EXPECT_TRUE(is_partial_of(other, c.target_name)) << c.what;
    EXPECT_EQ(is_partial_of(other, base.target_name), c.target_name == base.target_name) << c.what;
  }
}

TEST(PartialCopiesTest, OnlyTheExactFormIsOurs) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  // A user's file that merely starts like ours is copied, never removed.
  for (const std::string& other :
       {std::string(".xcopy-part-"), ".xcopy-part-" + hex.substr(1), ".xcopy-part-" + hex + "0",
        ".xcopy-part-" + hex.substr(0, 31) + "A", ".xcopy-part-" + hex.substr(0, 31) + "g",
        ".xcopy-part-" + hex.substr(0, 16) + "-" + hex.substr(17), std::string("xcopy-part-") + hex,
        std::string(".xcopy-tmp-abcdefgh")}) {
    EXPECT_FALSE(is_partial_name(other)) << other;
  }
  EXPECT_TRUE(is_partial_name(".xcopy-part-" + hex));
}

class PartialCopyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { name_ = name_for("big.bin", source_of(100, 1, 0), 0644); }

  // Leaves a partial copy of `length` bytes, as a run cut short does.
  void leave_partial(off_t length) {
    const int fd = ::openat(dir_, name_.data(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, length), 0);
    ::close(fd);
  }

  test_support::scoped_temp_dir temp_{"xcopy-partial"};
  const int dir_ = temp_.fd();
  temp_files::name name_{};
};

// What is already there, against the source's size of 100 bytes: where the
// copy goes on from, and the size the partial copy is left with.
struct ResumeCase {
  off_t there;  // -1: no partial copy
  off_t resume_at;
};

TEST_F(PartialCopyFileTest, GoesOnFromWhatIsThereUnlessItCannotBeOfThisSource) {
  const ResumeCase cases[] = {{-1, 0}, {0, 0}, {40, 40}, {100, 100}, {101, 0}};
  for (const ResumeCase& c : cases) {
    ::unlinkat(dir_, name_.data(), 0);
    if (c.there >= 0) {
      leave_partial(c.there);
    }
    off_t resume_at = -1;
    const int fd = open(dir_, name_, 0644, O_WRONLY, 100, resume_at);
    ASSERT_GE(fd, 0) << c.there << ": " << errno;
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(resume_at, c.resume_at) << c.there;
    EXPECT_EQ(st.st_size, c.resume_at) << c.there;
    ::close(fd);
  }
}

TEST_F(PartialCopyFileTest, ASecondRunLeavesACopyInProgressAlone) {
  leave_partial(40);
  off_t first_at = -1;
  const int first = open(dir_, name_, 0644, O_WRONLY, 100, first_at);
  ASSERT_GE(first, 0);
  off_t second_at = -1;
  EXPECT_EQ(open(dir_, name_, 0644, O_WRONLY, 100, second_at), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(first);
  // Once the first one is done with it, the next may continue it.
  const int third = open(dir_, name_, 0644, O_WRONLY, 100, second_at);
  EXPECT_GE(third, 0);
  EXPECT_EQ(second_at, 40);
  ::close(third);
}

TEST_F(PartialCopyFileTest, AReadOnlyCopyCanBeContinued) {
  // The finished copy gets r--r--r--; its partial copy must still open for
  // writing in the next run, also for a user whom the bits would stop.
  off_t resume_at = -1;
  int fd = open(dir_, name_, 0444, O_WRONLY, 100, resume_at);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "data", 4), 4);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::fstatat(dir_, name_.data(), &st, 0), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

}  // namespace
}  // namespace xcopy::partial_copies
