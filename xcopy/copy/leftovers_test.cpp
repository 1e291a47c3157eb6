// What a run makes of an entry with one of the names it keeps its files in
// flight under: live, a leftover of ours, or someone else's.
#include "xcopy/copy/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

constexpr const char* name = ".xcopy-tmp-Ab3dEf9h";

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override { directory_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY); }
  void TearDown() override { ::close(directory_); }
  bool present() const {
    struct stat st {};
    return ::fstatat(directory_, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  int make_file(mode_t mode = 0600) {
    return ::openat(directory_, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }

  test_support::scoped_temp_dir dir_;
  int directory_ = -1;
};

TEST_F(LeftoversTest, ReservedNamesAreOursOnly) {
  struct row {
    const char* name;
    bool reserved;
  };
  for (const row& r :
       {row{".xcopy-tmp-Ab3dEf9h", true}, row{".xcopy-part-0123456789abcdef0123456789abcdef", true},
        row{".xcopy-tmp-Ab3dEf9", false},
        row{".xcopy-part-0123456789abcdef0123456789abcdeg", false},
        row{"xcopy-tmp-Ab3dEf9h", false}}) {
    EXPECT_EQ(leftovers::is_reserved_name(r.name), r.reserved) << r.name;
  }
}

TEST_F(LeftoversTest, AFileOfNoLiveRunIsRemoved) {
  ::close(make_file());
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::ours);
  EXPECT_FALSE(present());
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::gone);
}

TEST_F(LeftoversTest, AFileALiveRunHoldsStays) {
  const int live = make_file();
  ASSERT_TRUE(leftovers::hold(live));
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::live);
  EXPECT_TRUE(present());
  ::close(live);
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::ours);
}

TEST_F(LeftoversTest, AFileCreatedHeldIsLiveUntilClosed) {
  const int live = leftovers::create_held(directory_, name, O_WRONLY, 0600);
  ASSERT_GE(live, 0);
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::live);
  // The name is taken: the caller draws another.
  EXPECT_EQ(leftovers::create_held(directory_, name, O_WRONLY, 0600), -1);
  EXPECT_EQ(errno, EEXIST);
  ::close(live);
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::ours);
}

TEST_F(LeftoversTest, AHeldFileCannotBeHeldAgain) {
  const int live = make_file();
  ASSERT_TRUE(leftovers::hold(live));
  const int other = ::openat(directory_, name, O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(leftovers::hold(other));
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(other);
  ::close(live);
}

TEST_F(LeftoversTest, WhatIsNoFileOfOursStays) {
  // A FIFO must not make the look wait for a writer; a link is never followed;
  // a second name of a file may stand for a file anywhere.
  ASSERT_EQ(::mkfifoat(directory_, name, 0600), 0);
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::foreign);
  EXPECT_TRUE(present());
  ASSERT_EQ(::unlinkat(directory_, name, 0), 0);

  ASSERT_EQ(::symlinkat("elsewhere", directory_, name), 0);
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, false), leftovers::state::foreign);
  EXPECT_TRUE(present());
  // The temporaries of /b are links of ours.
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::ours);
  EXPECT_FALSE(present());

  ::close(make_file());
  ASSERT_EQ(::linkat(directory_, name, directory_, "second name", 0), 0);
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::foreign);
  EXPECT_TRUE(present());
}

TEST_F(LeftoversTest, AnotherUsersFileStays) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file away takes root";
  }
  ::close(make_file());
  ASSERT_EQ(::fchownat(directory_, name, 65534, 65534, 0), 0);
  EXPECT_EQ(leftovers::remove_if_ours(directory_, name, true), leftovers::state::foreign);
  EXPECT_TRUE(present());
}

}  // namespace
}  // namespace xcopy
