// The target folders of the walk: opened when they exist, read for their names
// and leftovers, created as late as possible (only once something goes into
// them), and widened while the walk writes into a folder of ours that lacks
// the owner's rights. The committer finishes them (bits, attributes, times)
// once everything inside them is done.
#pragma once

#include <fcntl.h>

#include <string_view>

#include "xcopy/cli/options.h"
#include "xcopy/output/report.h"
#include "xcopy/walk/case_guard.h"
#include "xcopy/walk/folder_state.h"
#include "xcopy/walk/output_order.h"
#include "xcopy/walk/target_filesystems.h"
#include "xcopy/walk/walk_plan.h"

namespace xcopy {

class target_folders {
 public:
  static constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

  target_folders(const options& opts, const walk_plan& plan, const reporter& report,
                 const run_state& state, output_order& order, target_filesystems& filesystems);

  // Opens the existing target folder of `f`, named f.name in its parent's:
  // false when it is missing (nothing reported) or failed (reported; `f` is
  // then failed).
  bool open_existing(folder_state& f);
  // Takes in an existing target folder just opened: reads its names, removes
  // the leftover temporary files of an earlier run (not with /l, which writes
  // nothing) and its partial copies unless /z continues them, and learns
  // whether it tells case apart.
  void take_existing(folder_state& f);
  // Makes sure `f` (and every folder above it) has its target folder, open
  // and writable; false when it cannot.
  bool ensure(folder_state& f);
  // Whether an existing target folder of ours lacks the owner's rwx, which the
  // run adds (make_writable) and the committer's finish puts back.
  static bool needs_widening(const folder_state& f);

 private:
  void read(folder_state& f);
  bool create_root(folder_state& f);
  // After mkdir said EEXIST: uses the folder that is there, if it is one.
  bool use_folder_in_the_way(folder_state& f);
  void make_writable(folder_state& f);
  // Gives `f` the record of its target file system.
  void note_filesystem(folder_state& f);
  // Target folders that do not tell upper and lower case apart (the case
  // guard): gives `f`, just opened, created or listed, its record and posts
  // the guard's merge line, if any.
  void learn_case(folder_state& f, bool merged);

  const options& opts_;
  const walk_plan& plan_;
  const reporter& report_;
  const run_state& state_;
  output_order& order_;
  target_filesystems& filesystems_;
  case_guard guard_;
};

}  // namespace xcopy
