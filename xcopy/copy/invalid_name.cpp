// The checks behind an error that may mean an invalid name.
#include "xcopy/copy/invalid_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace xcopy {

bool is_invalid_name(int error, int directory, const char* name) {
  if (error != EINVAL && error != ENOENT && error != EACCES && error != EPERM) {
    return false;
  }
  struct stat st {};
  if (::fstat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  if (error == EINVAL) {
    return true;
  }
  // A folder removed meanwhile says ENOENT too, and one we may not write to,
  // EACCES: those keep their own reason.
  if (st.st_nlink == 0 || ::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return false;  // the entry is there: the error is about it, not its name
  }
  return errno == ENOENT || errno == EINVAL;
}

}  // namespace xcopy
