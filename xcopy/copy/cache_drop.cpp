// Writing a copy out a step behind the copying and dropping its pages.
#include "xcopy/copy/cache_drop.h"

#include <fcntl.h>

#include <cerrno>

namespace xcopy {
namespace {

// Errors of sync_file_range that only mean it cannot be used on this file
// (a file system without it): the copy goes on, cached as without /j.
bool means_unsupported(int error) {
  return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

cache_dropper::cache_dropper(int in, int out, off_t start)
    : in_(in), out_(out), dropped_(start), started_(start) {}

int cache_dropper::reached(off_t offset) {
  if (offset - started_ < step) {
    return 0;
  }
  // Queues the new step's writes without waiting for them, then waits for the
  // step before it, which has had the time of one step's copy to get there.
  ::sync_file_range(out_, started_, offset - started_, SYNC_FILE_RANGE_WRITE);
  const int error = drop_until(started_);
  started_ = offset;
  return error;
}

int cache_dropper::finish(off_t end) {
  return drop_until(end);
}

int cache_dropper::drop_until(off_t end) {
  if (end <= dropped_) {
    return 0;
  }
  const off_t length = end - dropped_;
  // Dirty pages cannot be dropped: they are written out first. A write that
  // failed shows here, where the copy can still be reported as failed.
  if (::sync_file_range(
          out_, dropped_, length,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
      !means_unsupported(errno) && errno != EINTR) {
    return errno;
  }
  ::posix_fadvise(out_, dropped_, length, POSIX_FADV_DONTNEED);
  ::posix_fadvise(in_, dropped_, length, POSIX_FADV_DONTNEED);
  dropped_ = end;
  return 0;
}

}  // namespace xcopy
