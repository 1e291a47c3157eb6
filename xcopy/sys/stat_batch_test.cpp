#include "xcopy/sys/stat_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "xcopy/sys/unique_fd.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

// A batch made through io_uring must tell exactly what fstatat tells, entry by
// entry, however many there are. Without io_uring a batch is fstatat itself,
// and comparing it with fstatat would prove nothing: the test says it skipped.
class StatBatchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!stat_batch::batched_on_this_thread()) {
      GTEST_SKIP() << "io_uring is missing (not built with liburing, or refused by the kernel): "
                      "batches are plain fstatat calls";
    }
  }

  test_support::scoped_temp_dir folder_{"xcopy-stat-batch"};
};

TEST_F(StatBatchTest, TellsWhatFstatatTells) {
  // More files than one submission takes, each of its own size and time.
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) {
    const std::string n = "file" + std::to_string(i);
    const int fd = ::openat(folder_.fd(), n.c_str(), O_CREAT | O_WRONLY, 0600 + i % 8);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, n.data(), static_cast<std::size_t>(i % 7)), i % 7);
    const struct timespec times[2] = {{1'600'000'000 + i, i * 1000 + 7},
                                      {1'700'000'000 + i, i * 3000 + 9}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    names.push_back(n);
  }
  ASSERT_EQ(::mkdirat(folder_.fd(), "dir", 0750), 0);
  ASSERT_EQ(::symlinkat("file3", folder_.fd(), "link"), 0);
  ASSERT_EQ(::symlinkat("missing", folder_.fd(), "dangling"), 0);
  for (const char* n : {"dir", "link", "dangling", "missing", "file1/below"}) {
    names.emplace_back(n);
  }

  stat_batch batch;
  struct expectation {
    int error;
    struct stat st;
  };
  std::vector<expectation> wanted;
  for (const std::string& n : names) {
    for (const int flags : {0, AT_SYMLINK_NOFOLLOW}) {
      batch.add(folder_.fd(), n.c_str(), flags);
      expectation e{};
      e.error = ::fstatat(folder_.fd(), n.c_str(), &e.st, flags) == 0 ? 0 : errno;
      wanted.push_back(e);
    }
  }
  batch.run();
  // A ring that failed half-way would have answered the rest with fstatat.
  ASSERT_TRUE(stat_batch::batched_on_this_thread()) << "the ring gave up during the batch";
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE(names[i / 2] + (i % 2 == 0 ? " (followed)" : " (not followed)"));
    struct stat got {};
    const int error = batch.result(i, got);
    ASSERT_EQ(error, wanted[i].error);
    if (error != 0) {
      continue;
    }
    const struct stat& w = wanted[i].st;
    EXPECT_EQ(got.st_dev, w.st_dev);
    EXPECT_EQ(got.st_ino, w.st_ino);
    EXPECT_EQ(got.st_mode, w.st_mode);
    EXPECT_EQ(got.st_size, w.st_size);
    EXPECT_EQ(got.st_uid, w.st_uid);
    EXPECT_EQ(got.st_mtim.tv_sec, w.st_mtim.tv_sec);
    EXPECT_EQ(got.st_mtim.tv_nsec, w.st_mtim.tv_nsec);
    // Following a link reads it, which may move the link's own access time
    // between the two looks; files and folders are not read by a lookup.
    if (!S_ISLNK(w.st_mode)) {
      EXPECT_EQ(got.st_atim.tv_sec, w.st_atim.tv_sec);
      EXPECT_EQ(got.st_atim.tv_nsec, w.st_atim.tv_nsec);
    }
  }

  // The batch can be used again.
  batch.clear();
  batch.add(folder_.fd(), "file5", 0);
  batch.run();
  struct stat again {};
  EXPECT_EQ(batch.result(0, again), 0);
  EXPECT_EQ(again.st_size, 5);
}

}  // namespace
}  // namespace xcopy
