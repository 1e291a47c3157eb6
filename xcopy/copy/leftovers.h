// The files that copies are written into before they are in place (temporaries,
// and the partial copies of /z), as another run or a later one meets them: a
// live one is left to the run that holds it, a leftover of a run that was
// killed is removed, and anything else of such a name is left alone.
//
// Every run holds an exclusive flock on each such file from the moment it
// opens it until it is renamed into place or removed, so a file whose lock
// can be taken is no live run's. The lock goes with the process: whatever
// kills a run lets its files go.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "xcopy/sys/unique_fd.h"

namespace xcopy::leftovers {

// Whether `file_name` is one of the names this program keeps its files in
// flight under: no run copies a source entry of such a name.
bool is_reserved_name(std::string_view file_name);

// Takes this process's hold on the file open as `fd`. False with errno
// EWOULDBLOCK when another run holds it; a file system that keeps no locks
// gives true, and then only loses this guard.
bool hold(int fd);

// Creates the file `name` in `directory` (O_CREAT | O_EXCL, with `access` and
// `mode`) and holds it. Returns the descriptor, or -1 with errno: EEXIST too
// when another run took the new file for a leftover in the instant before it
// was held (that run removes it, or has; another name is to be drawn).
int create_held(int directory, const char* name, int access, mode_t mode);

// Whether `st` is a file a run of this user may have left: a regular file
// with one name, owned by the user running this process.
bool is_ours(const struct stat& st);

enum class state {
  gone,     // there is no such entry (any more)
  live,     // a run holds it: not to be touched
  ours,     // a file that a run of this user left: `fd` holds it now
  foreign,  // another user's, a link, a FIFO, a file with more than one name...
};

// What the entry `name` in `directory` is: opened without following a link and
// without waiting (a FIFO gives no hold on this process), then looked at with
// fstat. Ours is a regular file with one link, owned by the user running this
// process, that no live run holds: `held` then holds it, `st` is its status.
// `links_ours`: a symbolic link of this user's is ours too (the temporaries of
// /b); it cannot be locked, and `held` stays empty for it.
state examine(int directory, const char* name, bool links_ours, unique_fd& held, struct stat& st);

// Removes the entry `name` in `directory` when examine() finds it ours.
state remove_if_ours(int directory, const char* name, bool links_ours);

}  // namespace xcopy::leftovers
