// Finding out whether a target folder tells upper and lower case apart, once
// per target file system (and, where Linux can fold case per folder, once per
// folder), and whether its renames keep a file's time. The answers are kept
// in the file system's record.
#pragma once

#include <string>
#include <string_view>

#include "xcopy/walk/directory_listing.h"
#include "xcopy/walk/target_filesystems.h"

namespace xcopy {

class case_probe {
 public:
  // Whether the open target folder `directory`, of the file system `fs`,
  // treats names that differ only in case as one entry. `listing` holds its
  // names when they were read (else null); a temporary file is made to find
  // out when they cannot tell (under a temporary name, made and removed as
  // copies are, and the folder's times put back). The answer is kept in `fs`,
  // except where folders fold case one by one: each such folder is asked for
  // itself. Main thread only.
  static bool insensitive(int directory, target_filesystems::filesystem& fs,
                          const directory_listing* listing);

  // Finds out, with a temporary file in the open target folder `directory`,
  // whether a file renamed on `fs` keeps its own time or gets the time of its
  // rename (fusefat does so), and keeps the answer in `fs`. Only FUSE drivers
  // are asked, each until it answers. Main thread only.
  static void learn_rename(int directory, target_filesystems::filesystem& fs);

  // Whether the open folders `one` and `other` are the same folder, as the
  // file system says: a temporary file made in `one` is looked up in `other`.
  // For a source folder merged into a folder of another spelling whose letters
  // differ beyond ASCII, to find the record of what the run wrote there.
  static bool same_folder(int one, int other);

  // `name` with the case of every ASCII letter swapped.
  static std::string swapped_case(std::string_view name);
};

}  // namespace xcopy
