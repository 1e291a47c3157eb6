// A folder of its own for one test: made fresh under $TMPDIR (or /tmp), and
// removed with everything in it when the test ends, whatever the test left.
#pragma once

#include <string>
#include <string_view>

#include "xcopy/sys/unique_fd.h"

namespace xcopy::test_support {

class scoped_temp_dir {
 public:
  // Makes the folder `<tmp>/<prefix>-XXXXXX`; throws std::runtime_error when it
  // cannot, which GoogleTest reports as the test's failure.
  explicit scoped_temp_dir(std::string_view prefix = "xcopy-test");
  ~scoped_temp_dir();
  scoped_temp_dir(const scoped_temp_dir&) = delete;
  scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;

  const std::string& path() const { return path_; }
  // The folder, open, for the *at() calls that the copier itself makes.
  int fd() const { return fd_.get(); }
  // The path of `name` in the folder.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
  unique_fd fd_;
};

}  // namespace xcopy::test_support
