// The finishing of a target folder that copies a source folder, once
// everything inside it is done: its owner (/o, /x), then its permission bits,
// then its times, each only where the folder lacks it. A folder this run made
// and one an earlier run made and never finished (the run was killed) are
// finished alike: whatever differs from the source is put right.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "xcopy/cli/options.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/output/report.h"

namespace xcopy {

// The permission bits of a copy of a folder with mode `source_mode`: rwx, the
// sticky bit (a shared 1777 folder stays one where no one deletes the files of
// others) and setgid (new entries keep the folder's group) always; setuid only
// when the copy has the source's owner, as for files.
mode_t folder_mode(mode_t source_mode, bool owner_kept);

// What a target folder lacks besides its bits, which are folder_mode()'s
// whenever they differ, once the owner is known.
struct folder_fixes {
  bool owner = false;  // /o, /x: the source's owner and group, ACLs (and attributes)
  bool times = false;  // the source's access and modification times
};

// What is known of a source folder and its copy.
struct folder_facts {
  const struct stat* source = nullptr;
  const struct stat* target = nullptr;  // as the run found it, or made it
  // This run made the folder: it has none of the source's owner, ACLs or
  // attributes yet, whoever made it.
  bool created = false;
  // This run made the folder, or added, replaced or removed something in it:
  // its modification time is then the run's, whatever it was before.
  bool contents_changed = false;
  ownership keep = ownership::none;
  // The target's modification time is the source's, as far as its file system
  // keeps times (a FAT drive rounds them to 2 seconds).
  bool times_match = false;
};

folder_fixes folder_differences(const folder_facts& facts);

// A folder to finish: both sides open.
struct folder_copy {
  int source = -1;
  const struct stat* source_stat = nullptr;
  int target = -1;
  const struct stat* target_stat = nullptr;  // as found or made, before this run changed it
  bool created = false;                      // by this run
  bool contents_changed = false;             // created, or added to or emptied by this run
};

// What finish_folder_copy() did to a folder.
struct folder_finished {
  // Its permission bits were set, so bits lent to the run are not put back over them.
  bool bits_set = false;
  // Anything of it was changed (owner, bits or times): it is to be flushed.
  bool changed = false;
};

// Gives the folder at `relative` below the target what folder_differences()
// finds it lacks, and reports what fails.
folder_finished finish_folder_copy(const folder_copy& folder, std::string_view relative,
                                   ownership keep, time_comparison& times, reporter& report);

}  // namespace xcopy
