// Copies one file (or, with /b, one symbolic link) into its target folder: under
// a temporary name first, renamed over the final name only when the data,
// permission bits and times are in place.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "xcopy/cli/options.h"
#include "xcopy/copy/temp_files.h"
#include "xcopy/output/failure.h"
#include "xcopy/sys/unique_fd.h"

namespace xcopy {

// Everything one copy needs. It refers to folders by open descriptors only, so
// a copy is a self-contained piece of work that any thread may run.
struct copy_request {
  int source_directory = -1;
  const char* source_name = nullptr;
  // The entry is a symbolic link being followed, so it is opened through the link.
  bool through_link = false;
  // /b and the entry is a link: the link itself is copied.
  bool as_link = false;
  int target_directory = -1;
  const char* target_name = nullptr;
  permission_bits permissions = permission_bits::add_owner_write;
  verification verify = verification::none;
  ownership keep = ownership::none;
  // /z: the copy is written under its partial name, continued from what an
  // earlier run left there, and kept when the run is cut short.
  interrupted_copies interrupted = interrupted_copies::remove;
  // /j: a large copy's pages leave the cache as they reach the disk.
  page_cache cache = page_cache::keep;
  // The target file system gives a renamed file the time of its rename
  // (fusefat): the time is set once more after the rename.
  bool time_after_rename = false;
  // copy_file(): the copy's data, size, bits and times are flushed to the disk
  // before its name is given, where the target file system keeps them only then.
  bool flush_before_rename = false;
};

struct copy_result {
  enum class outcome : std::uint8_t {
    copied,
    special,  // the entry turned out not to be a regular file; nothing was done
    failed,   // `why`; nothing of the copy was kept but a partial copy of /z
  };
  outcome result = outcome::copied;
  failure why;  // outcome::failed
  // /o, /x: the first attribute the target could not hold (the copy is good
  // without it) and why; empty when there was none.
  std::string dropped_attribute;
  int dropped_error = 0;
  // The bytes written into the copy.
  std::uint64_t bytes = 0;
};

// A finished copy under its temporary (or, with /z, partial) name, waiting to
// be renamed over its final name. The temporary stays recorded in its slot
// while it waits, so that an interrupt removes it.
struct pending_copy {
  temp_files::name name{};
  struct timespec times[2] = {};
  bool partial = false;  // a partial copy of /z: not recorded in the slot
  bool resumed = false;  // the partial copy was there before this run
  bool waiting = false;  // a finished copy is there under `name`
  // Holds the finished copy's lock until its rename, so that another run
  // never takes it for a leftover while it waits for its flush.
  unique_fd held;
};

// The permission bits a copy of a file with mode `source_mode` is made with:
// rwx (with the owner's write added unless /k) and the sticky bit.
mode_t copy_mode(mode_t source_mode, permission_bits permissions);

// The setuid and setgid bits of `source_mode`, which a copy gets only when it
// has the source's owner and group (/o, /x), as cp -a does.
mode_t set_id_bits(mode_t source_mode);

// Copies one entry up to its finished temporary, described in `pending` when
// the result is `copied`. The temporary file is recorded in `slot` while it
// exists, so that an interrupt removes it; on failure it is removed here. A
// partial copy of /z is not recorded, and is kept after a failure that leaves
// its data good (the source failed, or the target is full).
copy_result make_copy(const copy_request& request, temp_files::slot& slot, pending_copy& pending);

// Renames a finished copy over its final name: `copied`, or the failure (the
// temporary is then removed).
copy_result commit_copy(const copy_request& request, pending_copy& pending, temp_files::slot& slot);

// Drops a finished copy that is not to be renamed into place: a temporary, or
// a partial copy of /z that this run began, is removed; one that an earlier
// run began is kept, whole, for a later run to take up.
void drop_copy(int target_directory, pending_copy& pending, temp_files::slot& slot);

// make_copy() and commit_copy() at once, with the flush of
// `flush_before_rename` between them.
copy_result copy_file(const copy_request& request, temp_files::slot& slot);

}  // namespace xcopy
