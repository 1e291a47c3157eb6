// The walk over the source tree: which entries are copied (the name filters,
// /exclude:, links, loops) and in which order: one folder at a time, its files
// in name order, then its subfolders in name order. It hands each file to the
// file_scheduler, asks target_folders for the target folders the files need,
// and puts everything in output_order, where the committer takes it up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "xcopy/cli/options.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/output/report.h"
#include "xcopy/sys/unique_fd.h"
#include "xcopy/walk/committer.h"
#include "xcopy/walk/directory_listing.h"
#include "xcopy/walk/file_scheduler.h"
#include "xcopy/walk/folder_state.h"
#include "xcopy/walk/output_order.h"
#include "xcopy/walk/target_filesystems.h"
#include "xcopy/walk/target_folders.h"
#include "xcopy/walk/walk_plan.h"

namespace xcopy {

// The walk runs on the main thread and schedules. Where nothing needs asking,
// the work on each file (the /d check and the copy up to a finished temporary
// file) goes to `threads` worker threads, with or without /c; the committer
// then renames each copy into place, prints its line and finishes each folder
// in the walk's order, once a flush has made the copy's data durable. So the
// output, the exit code and what the target holds do not depend on the number
// of threads, and no name on the target ever stands for data not yet on the
// disk. Before run() returns, everything the run wrote is flushed.
class tree_walker {
 public:
  tree_walker(const options& opts, reporter& report, run_state& state, walk_plan& plan,
              std::size_t threads);

  // Walks the whole tree (or until an error stops the run).
  void run();

 private:
  // One folder of the source tree being walked.
  struct frame {
    std::unique_ptr<folder_state> dir;
    directory_listing entries;
    std::size_t next_entry = 0;       // the directory pass's position in `entries`
    std::size_t relative_length = 0;  // length of relative_ for this folder's entries
  };

  void process_files(std::size_t index);
  void enter_directory(std::size_t index, directory_listing::entry& entry);
  void finish(std::size_t index);

  // Looks through a link or an entry of unknown kind; false when it failed and
  // was reported.
  bool classify(frame& f, directory_listing::entry& entry);
  bool is_selected_name(std::string_view name) const;
  // Whether an /exclude: string is in the entry's full path (a folder's with a '/' after it).
  bool is_excluded_path(std::string_view relative, bool folder) const;
  // A source entry named like the copier's temporary files: reported, not copied.
  bool skips_reserved_name(std::string_view name, std::string_view relative);

  const options& opts_;
  reporter& report_;
  run_state& state_;
  walk_plan& plan_;
  std::vector<frame> frames_;
  // The path of the deepest folder's entries relative to the root, ending in '/'.
  std::string relative_;
  bool recurse_ = false;
  time_comparison times_;
  target_filesystems filesystems_;
  committer committer_;
  output_order order_;
  target_folders targets_;
  file_scheduler files_;
};

}  // namespace xcopy
