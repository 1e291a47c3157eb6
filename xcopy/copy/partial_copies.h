// The partial copies that /z keeps when a run is cut short, so that the next
// /z run continues them instead of copying the whole file again.
//
// A partial copy lives in its target folder under a name made of two hashes:
// one of the target name, and one of what it is a copy of: the target name,
// the source's size and modification time, the copy's permission bits and the
// boot it was written in. The next run computes the same name from what it
// sees and opens it directly, with no search of the folder; a source that
// changed since gives another name, so a copy of old data is never continued
// with new data. The first hash tells which file an old partial copy was of,
// so that a run can remove those of the files it copies and leave the others.
//
// All the data in a partial copy written in this boot is trustworthy up to
// its size: however the run ended (a signal, kill -9, a full disk), every
// byte it wrote is still in the kernel's cache, and the size only covers
// bytes that were written. After a restart of the machine that no longer
// holds: writes that had not reached the disk may be missing or read as
// zeros. The boot is part of the name, so such a copy is never continued.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "xcopy/copy/temp_files.h"

namespace xcopy::partial_copies {

// Every partial copy's name is this prefix and two hashes of `hash_length`
// lower-case hex digits each. Runs without /z remove the leftovers of ours of
// this form from the target folders they reach (see leftovers.h), and no run
// copies one as a source file.
inline constexpr std::string_view prefix = ".xcopy-part-";
inline constexpr std::size_t hash_length = 16;
inline constexpr std::size_t name_length = prefix.size() + 2 * hash_length;
static_assert(name_length < temp_files::name_capacity);

// Whether `file_name` has the form of a partial copy's name.
bool is_partial_name(std::string_view file_name);

// The name a copy of `source` (as fstat gave it) to `target_name` with the
// permission bits `mode` is kept under while it is incomplete.
temp_files::name name_for(std::string_view target_name, const struct stat& source, mode_t mode);

// Whether the partial copy `partial_name` is of a file named `target_name`,
// whatever its source was.
bool is_partial_of(std::string_view partial_name, std::string_view target_name);

// Opens the partial copy `name` in `directory`, creating it when there is
// none, for this process alone, with `access` (O_WRONLY or O_RDWR). Sets
// `resume_at` to the number of bytes already there; a copy longer than
// `source_size` cannot be of this source and is emptied. Returns the
// descriptor, or -1 with errno: EWOULDBLOCK when another run is writing it,
// EEXIST when what has the name is no partial copy of this user's (a link, a
// FIFO, a file with another owner or more than one link): it is left alone.
int open(int directory, const temp_files::name& name, mode_t mode, int access, off_t source_size,
         off_t& resume_at);

// A partial copy found in a target folder, as it was when found.
struct found_partial {
  std::string name;
  struct timespec changed {};  // its status change time
  off_t size = 0;
};

// Records the partial copy `name` in `directory` as it is now; false with errno
// when it cannot be looked at, EEXIST when it is no partial copy of this
// user's (see open()).
bool look_at(int directory, std::string_view name, found_partial& found);

// Moves the partial copies of `target_name` from `found` to `taken`.
void take_partials_of(std::string_view target_name, std::vector<found_partial>& found,
                      std::vector<found_partial>& taken);

// Removes the partial copies `partials` in `directory`, each of a file this run
// copied or found up to date, that are still as they were when found and that
// no live run holds: this run neither continued nor started them, so their
// source changed or the file was copied by other means. Returns whether any
// was removed.
bool remove_untouched(int directory, const std::vector<found_partial>& partials);

// The bits a partial copy is created with: the owner can always open it again
// to continue, whatever `mode` the finished copy gets.
inline mode_t open_mode(mode_t mode) {
  return mode | S_IRUSR | S_IWUSR;
}

}  // namespace xcopy::partial_copies
