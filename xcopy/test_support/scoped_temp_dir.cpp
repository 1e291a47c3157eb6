/*
 * Makes a fresh folder under $TMPDIR, or /tmp when that is unset or empty, keeps it open for *at()
 * calls, and on destruction closes it and removes everything in it.
 */
#include "xcopy/test_support/scoped_temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace xcopy::test_support {

scoped_temp_dir::scoped_temp_dir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/";
  pattern.append(prefix).append("-XXXXXX");
  // mkdtemp rewrites the trailing XXXXXX of `pattern` in place, so `pattern` holds the real folder
  // name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
  fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) {
    throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
  }
}

scoped_temp_dir::~scoped_temp_dir() {
  fd_.reset();
  std::error_code ignored;
  // The error_code form reports failure instead of throwing, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string scoped_temp_dir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

}  // namespace xcopy::test_support
