#include "xcopy/copy/data_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "xcopy/sys/unique_fd.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

constexpr off_t mib = off_t{1} << 20;

// A file of `size` bytes that holds `data` at each of `at` and holes elsewhere.
unique_fd sparse_file(int folder, const char* name, off_t size,
                      std::initializer_list<std::pair<off_t, std::string>> data) {
  unique_fd fd(::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::ftruncate(fd.get(), size), 0);
  for (const auto& [at, bytes] : data) {
    EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), at),
              static_cast<ssize_t>(bytes.size()));
  }
  return fd;
}

// /v on files with holes: holes on both sides are zeros on both sides and are
// not read; a hole facing data is read, and must equal zeros there.
TEST(DataCopyTest, CompareSeesEveryDifferenceAroundHoles) {
  const off_t size = 64 * mib;
  const std::string zeros(4096, '\0');
  struct Case {
    const char* what;
    std::initializer_list<std::pair<off_t, std::string>> original;
    std::initializer_list<std::pair<off_t, std::string>> copy;
    bool same;
  };
  const Case cases[] = {
      {"same data at the same places",
       {{0, "head"}, {40 * mib, "middle"}, {size - 4, "tail"}},
       {{0, "head"}, {40 * mib, "middle"}, {size - 4, "tail"}},
       true},
      {"one byte differs after a long hole", {{40 * mib, "middle"}}, {{40 * mib, "middlE"}}, false},
      {"data in the copy where the original has a hole", {}, {{30 * mib, "x"}}, false},
      {"data in the original where the copy has a hole", {{size - 1, "x"}}, {}, false},
      {"written zeros facing a hole", {{20 * mib, zeros}}, {}, true},
      {"all holes", {}, {}, true},
  };
  for (const Case& c : cases) {
    const test_support::scoped_temp_dir dir("xcopy-compare");
    const unique_fd original = sparse_file(dir.fd(), "original", size, c.original);
    const unique_fd copy = sparse_file(dir.fd(), "copy", size, c.copy);
    const data_result result = compare_data(original.get(), copy.get(), size);
    EXPECT_EQ(result.ok(), c.same) << c.what;
    if (!c.same) {
      // A write error, on the copy's path, with a reason of its own.
      EXPECT_EQ(result.failed, (failure{problem::copy_differs, side::target, 0, exit_write_error}))
          << c.what;
    }
  }
}

}  // namespace
}  // namespace xcopy
