// The in-order step of the pipeline. Workers decide each file and copy it up
// to a finished temporary (prepare); a flush makes a batch of those durable;
// then, on the main thread and strictly in output order, the committer takes
// each entry (handle): checks the name where the target folder ignores case,
// renames the copy into place, prints its line, replays the walk's messages,
// and finishes folders (bits, times). After an error that ends the run the
// copies that follow it are dropped, so nothing after the error reaches the
// target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "xcopy/cli/options.h"
#include "xcopy/copy/file_copier.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/temp_files.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/output/report.h"
#include "xcopy/walk/folder_state.h"
#include "xcopy/walk/target_filesystems.h"
#include "xcopy/walk/work_item.h"

namespace xcopy {

class work_window;

class committer {
 public:
  committer(const options& opts, reporter& report, const run_state& state, time_comparison& times);

  // The window whose entries this commits, for going one at a time.
  void attach(work_window& window) { window_ = &window; }

  // Any thread: decides an entry's files and copies them into their
  // temporaries (file i's in `slots[i]`); counts the copies that wait for a flush.
  void prepare(work_item& item, temp_files::slot* slots, bool on_worker);
  // Main thread, in order: commits entry `sequence`; `flush_error` is the
  // error of the flush that was to make its copies durable.
  void handle(work_item& item, temp_files::slot* slots, std::uint64_t sequence, int flush_error);
  // Drops an entry's finished copies, for it to be worked again.
  void drop(work_item& item, temp_files::slot* slots);

  // Reports a copy's outcome or a failed decision in the words of the run.
  void report_copy_result(const copy_result& result, std::string_view relative,
                          std::string_view target_relative);
  void report_decision_failure(const decision& verdict, std::string_view relative,
                               std::string_view target_relative) {
    report_.failed(verdict.why, relative, target_relative);
  }
  // On a target folder `f` that ignores case: whether `name` may be written
  // into it; reports a collision. Sets `there` from what the folder holds.
  bool name_is_free(folder_state& f, std::string_view relative, const char* name, presence& there);
  // Finishes a target folder once everything in it is done: bits, owner and
  // times of a folder this run made or changed; a folder the walk made after
  // the entry that ended the run is removed again.
  void finish_folder(folder_state& f, const std::string& relative);

  // How many folders were finished from the window.
  std::size_t folders_finished() const { return folders_finished_; }

 private:
  static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

  void handle_file(file_job& job, temp_files::slot& slot, int flush_error);
  // The verdict on a file of a folder that ignores case, made now, in order,
  // after its name was checked; skip when the name collides.
  decision decide_in_order(file_job& job);
  // Whether a change the walk made at `sequence` counts: it came before the
  // entry that ended the run, if any.
  bool before_stop(std::uint64_t sequence) const { return sequence <= stopped_at_; }

  const options& opts_;
  reporter& report_;
  const run_state& state_;
  time_comparison& times_;
  work_window* window_ = nullptr;
  // A copy failed for want of room: the window went one at a time.
  bool went_alone_ = false;
  std::size_t folders_finished_ = 0;
  // The entry whose handling stopped the run.
  std::uint64_t stopped_at_ = never;
};

}  // namespace xcopy
