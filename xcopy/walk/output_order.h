// The walk's side of the work window: what the walk puts into the output
// order. Files go in as jobs, gathered into entries of one folder's files;
// the walk's own reports go in as messages in their place among the files;
// folders go in to be finished once everything in them is done. It also says
// where in that order the walk changes the target itself, so that a change
// made after the entry that ends the run can be taken back or left uncounted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xcopy/cli/exit_code.h"
#include "xcopy/cli/options.h"
#include "xcopy/output/report.h"
#include "xcopy/walk/committer.h"
#include "xcopy/walk/file_job.h"
#include "xcopy/walk/folder_state.h"
#include "xcopy/walk/target_filesystems.h"
#include "xcopy/walk/work_window.h"

namespace xcopy {

class output_order {
 public:
  // `threads` workers copy the jobs (none: the main thread does, entry by
  // entry); `jobs` says whether files are handed on as jobs at all.
  output_order(run_state& state, committer& commit, target_filesystems& filesystems,
               std::size_t threads, bool jobs);

  // A job for a file of `folder`, its inputs to be filled in; then
  // job_filled(). An entry holds the files of one folder, so that the
  // threads spread over folders.
  file_job& add_job(folder_state& folder);
  void job_filled();

  // Reports that keep their place in the output among the files before
  // them. A failure is ahead for the run's state: reported in its turn.
  void failed(const failure& why, std::string path);
  void failed_because(std::string_view what, std::string path, std::string_view reason,
                      exit_code code);
  void noted(std::string_view what, std::string path, std::string_view reason);
  void skipped_special(std::string relative);

  // Where in the output order a change the walk makes now falls.
  std::uint64_t change_point();
  // Records that the walk changed the target folder `f` now.
  void changed(folder_state& f);

  // Before a folder is entered: each folder waiting to be finished keeps
  // descriptors open, so some are let go first.
  void make_room_for_folder();
  // Finishes `folder` once everything before it in the order is done.
  void finish_folder(std::unique_ptr<folder_state> folder);
  // Waits until everything appended so far is handled and its lines printed:
  // before a question, or where the previous file decides the next.
  void settle();

 private:
  void close_entry();
  void post(walk_message message);

  run_state& state_;
  committer& committer_;
  // Finished folders appended to the window; those the committer has not
  // finished yet each hold two descriptors.
  std::size_t folders_queued_ = 0;
  // The entry being filled with files, not yet appended, and how many it takes.
  work_item* batch_ = nullptr;
  std::size_t batch_limit_ = 1;
  work_window window_;
};

}  // namespace xcopy
