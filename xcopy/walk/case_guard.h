// The guard on targets that do not tell upper and lower case apart (FAT,
// exFAT, Linux casefold folders): no file is written over another file's copy.
//
// It gives each target folder that ignores case a record of the names this
// run wrote into it (`folder_state::written`; null where case is told apart,
// which then costs nothing). The files of such a folder are copied by the
// workers like any other; the committer checks their names against the
// record in output order, so which of two colliding source files is copied
// does not depend on the threads. The walk creates a folder in such a folder
// only once everything before it is done, for the same reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xcopy/output/report.h"
#include "xcopy/walk/case_probe.h"
#include "xcopy/walk/directory_listing.h"
#include "xcopy/walk/folder_state.h"

namespace xcopy {

class case_guard {
 public:
  explicit case_guard(const reporter& report) : report_(report) {}

  // Works out whether `f`, a target folder just opened, created or listed
  // (`listed`: its names, when read), ignores case, and gives it its record;
  // the first folder met of a file system (f.fs, which it must have) has it
  // asked how its renames treat a file's time. `parent` is the folder it is in
  // (null for TARGET), `relative` its path below SOURCE. A folder `merged`
  // (found under another spelling) or already taken by another source folder
  // of this run is merged: returns the words of that line.
  std::optional<std::string> learn(folder_state& f, const folder_state* parent,
                                   const directory_listing* listed, std::string_view relative,
                                   bool merged);

  // After mkdir said EEXIST in `parent`, a folder that ignores case: nothing
  // when a folder is there under that name (another spelling, or one made
  // meanwhile), to be merged with; else the words of the collision with the
  // file in the way.
  std::optional<std::string> file_in_the_way(const folder_state& parent, std::string_view relative,
                                             const char* name) const;

 private:
  std::string merged_words(const folder_state& parent, const folder_state& f,
                           std::string_view relative) const;

  const reporter& report_;
};

}  // namespace xcopy
