// Which of two true reasons a failed target folder is given.
#include "xcopy/copy/target_errors.h"

#include <sys/stat.h>

#include <cerrno>

#include "xcopy/sys/paths.h"

namespace xcopy {

int folder_failure_reason(const std::string& path, int error) {
  if (error != ENOTDIR) {
    return error;
  }
  // Without its trailing slashes, a path that names a file is found.
  const std::string entry(without_trailing_slashes(path));
  struct stat st {};
  return ::lstat(entry.c_str(), &st) == 0 ? EEXIST : ENOTDIR;
}

}  // namespace xcopy
