// Telling a live temporary from a leftover, and ours from a file that only
// has the name of one.
#include "xcopy/copy/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "xcopy/copy/partial_copies.h"
#include "xcopy/copy/temp_files.h"
#include "xcopy/sys/system_calls.h"

namespace xcopy::leftovers {

bool is_reserved_name(std::string_view file_name) {
  return temp_files::is_temp_name(file_name) || partial_copies::is_partial_name(file_name);
}

bool hold(int fd) {
  if (sys::restarting([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
    return true;
  }
  return errno != EWOULDBLOCK;
}

int create_held(int directory, const char* name, int access, mode_t mode) {
  const int fd =
      sys::openat(directory, name, access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    return -1;
  }
  // Between the two calls another run may have taken the new file for a
  // leftover: then it holds it now, or has already removed it.
  struct stat st {};
  if (!hold(fd) || (::fstat(fd, &st) == 0 && st.st_nlink == 0)) {
    sys::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

bool is_ours(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

state examine(int directory, const char* name, bool links_ours, unique_fd& held, struct stat& st) {
  held.reset();
  // Never written through here. O_NONBLOCK: a FIFO planted under the name
  // must not wait for a writer.
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  unique_fd fd(sys::openat(directory, name, O_RDONLY | flags));
  if (!fd) {
    if (errno == ENOENT) {
      return state::gone;
    }
    // A link (ELOOP), a socket (ENXIO), or a file this user may not read.
    if (sys::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? state::gone : state::foreign;
    }
    if (S_ISLNK(st.st_mode)) {
      return links_ours && st.st_uid == ::geteuid() ? state::ours : state::foreign;
    }
    if (!is_ours(st)) {
      return state::foreign;
    }
    // Ours, with its bits set to the copy's own just before its run ended:
    // write-only, or neither. Without a descriptor its lock cannot be asked
    // about, so it is left as if live.
    fd.reset(sys::openat(directory, name, O_WRONLY | flags));
    if (!fd) {
      return errno == ENOENT ? state::gone : state::live;
    }
  }
  if (::fstat(fd.get(), &st) != 0 || !is_ours(st)) {
    return state::foreign;
  }
  if (!hold(fd.get())) {
    return state::live;
  }
  held = std::move(fd);
  return state::ours;
}

state remove_if_ours(int directory, const char* name, bool links_ours) {
  unique_fd held;
  struct stat st {};
  const state found = examine(directory, name, links_ours, held, st);
  if (found == state::ours && ::unlinkat(directory, name, 0) != 0) {
    return errno == ENOENT ? state::gone : state::foreign;
  }
  return found;
}

}  // namespace xcopy::leftovers
