// The exit codes that failures on the target are worth.
#include "xcopy/output/failure.h"

#include <cerrno>

namespace xcopy {

exit_code target_failure_code(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case EFBIG:
      return exit_write_error;
    default:
      return exit_failed;
  }
}

failure read_failure(int error) {
  return {problem::unable_to_read, side::source, error, exit_failed};
}

failure write_failure(int error, problem what) {
  return {what, side::target, error, target_failure_code(error)};
}

}  // namespace xcopy
