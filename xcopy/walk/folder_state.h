// One folder of the source tree and its counterpart in the target.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/partial_copies.h"
#include "xcopy/sys/unique_fd.h"
#include "xcopy/walk/directory_listing.h"
#include "xcopy/walk/target_filesystems.h"

namespace xcopy {

struct written_names;

// Where a source folder's copies go, as far as the run knows.
enum class target_state : unsigned char {
  missing,   // not there yet: created when something needs it
  existing,  // was there before the run; open
  created,   // created by this run; open
  failed,    // could not be created or opened: nothing goes into it
  none,      // no folder of its own (TARGET names a file)
};

// A folder lives as long as anything refers to it: the walk while it is inside
// it, copies of its files still in progress after the walk has moved on, and
// the finishing of the folder (bits and times) once all of those are done.
struct folder_state {
  std::string name;      // the folder's name in its parent ("" for the root)
  std::string relative;  // its path below SOURCE ("" for the root)
  unique_fd source;
  struct stat source_stat {};
  target_state state = target_state::missing;
  unique_fd target;
  struct stat target_stat {};  // for an existing target folder
  // The target folder's names, while the walk is inside it, when they could
  // be read; else its entries are looked up one by one.
  directory_listing target_names;
  bool target_listed = false;
  bool modified = false;       // this run added or replaced an entry in it
  bool made_writable = false;  // the owner's rwx were added for the run: put back
  // /z: the partial copies an earlier run left in the target folder, of files
  // this run has not met (yet), and of files it has met, which it checks once
  // the folder is done.
  std::vector<partial_copies::found_partial> partials;
  std::vector<partial_copies::found_partial> partials_met;
  // Set when the target folder does not tell upper and lower case apart
  // (ignores_case()): what this run wrote into it. Its files are then checked
  // and copied in order.
  std::shared_ptr<written_names> written;
  // The record of the target folder's file system: how it flushes, folds
  // case and treats a renamed file's time; null with /l.
  target_filesystems::filesystem* fs = nullptr;
  // The folder this one is in; it is finished after this one, so it outlives it.
  folder_state* parent = nullptr;
  // Where in the output order the walk created this target folder, and first
  // changed it otherwise (made a folder in it, removed a leftover): a change
  // made after the entry that ended the run is taken back or not counted.
  std::uint64_t created_at = 0;
  std::uint64_t changed_at = std::numeric_limits<std::uint64_t>::max();
  // Copies into it made beside the run were dropped after the error that
  // ended it: their coming and going changed nothing the run counts, so the
  // folder gets its times back.
  bool dropped_after_stop = false;

  bool ignores_case() const { return written != nullptr; }

  // What the target folder's names say of `file_name`, before anything is
  // looked up.
  presence listed(std::string_view file_name) const {
    if (state != target_state::existing) {
      return presence::absent;
    }
    return !target_listed                     ? presence::unknown
           : target_names.contains(file_name) ? presence::present
                                              : presence::absent;
  }
};

}  // namespace xcopy
