// The walk over the source tree: which entries are copied, in which order, and
// the target folders they need, created as late as possible and finished
// (permission bits, times) only after everything inside them is done.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xcopy/cli/exit_code.h"
#include "xcopy/cli/options.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/output/report.h"
#include "xcopy/sys/unique_fd.h"
#include "xcopy/walk/case_guard.h"
#include "xcopy/walk/committer.h"
#include "xcopy/walk/directory_listing.h"
#include "xcopy/walk/folder_state.h"
#include "xcopy/walk/target_filesystems.h"
#include "xcopy/walk/walk_plan.h"
#include "xcopy/walk/work_window.h"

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
  tree_walker(const options& opts, reporter& report, walk_plan& plan, std::size_t threads);

  // Walks the whole tree (or until an error stops the run).
  void run();

 private:
  static constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

  // One folder of the source tree being walked.
  struct frame {
    std::unique_ptr<folder_state> dir;
    directory_listing entries;
    std::size_t next_entry = 0;       // the directory pass's position in `entries`
    std::size_t relative_length = 0;  // length of relative_ for this folder's entries
    directory_listing target_entries;
    bool target_listed = false;  // target_entries holds the target folder's names
  };

  void process_files(std::size_t index);
  // A file that passed the name filters: handed on as a job, or, where the
  // user may be asked or every file goes to one name, done here and now.
  void consider_file(std::size_t index, directory_listing::entry& entry);
  void consider_file_in_order(std::size_t index, directory_listing::entry& entry);
  void enter_directory(std::size_t index, directory_listing::entry& entry);
  void finish(std::size_t index);

  // Looks through a link or an entry of unknown kind; false when it failed and
  // was reported.
  bool classify(frame& f, directory_listing::entry& entry);
  bool is_selected_name(std::string_view name) const;
  // Whether an /exclude: string is in the entry's full path (a folder's with a '/' after it).
  bool is_excluded_path(std::string_view relative, bool folder) const;

  // Opens an existing target folder for `f` (its name in `parent_fd`); false
  // when it is missing (nothing reported) or failed (reported; `f.state` failed).
  bool open_existing_target(folder_state& f, int parent_fd, std::string_view relative);
  // Reads an open existing target folder: its names, and removes leftover
  // temporary files of an earlier run (not with /l, which writes nothing), and
  // its partial copies unless /z continues them.
  void read_target(frame& f);
  // Makes sure frame `index` has its target folder; false when it cannot.
  bool ensure_target(std::size_t index);
  bool create_target_root(folder_state& f);
  // Whether an existing target folder of ours lacks the owner's rwx, which the
  // run adds (make_writable) and the committer's finish puts back.
  static bool needs_widening(const folder_state& f);
  void make_writable(folder_state& f);

  // Reports that keep their place in the output among the files before them.
  void failed(problem what, std::string path, int error, exit_code code);
  void failed(problem what, std::string path, exit_code code) { failed(what, path, 0, code); }
  void failed_because(std::string_view what, std::string path, std::string_view reason,
                      exit_code code);
  void skipped_special(std::string relative);
  void noted(std::string_view what, std::string path, std::string_view reason);
  // A source entry named like the copier's temporary files: reported, not copied.
  bool skips_reserved_name(std::string_view name, std::string_view relative);
  void post_message(walk_message message);
  // Before the walk changes the target itself (creates or widens a folder,
  // removes a leftover): false when the run has stopped. Copies before may
  // still fail and end the run: a folder made meanwhile is removed again
  // when it is finished (see committer::finish_folder).
  bool ready_to_change_target() const { return !stopping(); }
  // Where in the output order a change the walk makes now falls.
  std::uint64_t change_point();
  // Records that the walk changed the target folder `f` now.
  void changed(folder_state& f);
  // Gives `f` the record of its target file system.
  void note_filesystem(folder_state& f);
  // Whether the walk goes on: no error has ended the run.
  bool stopping() const { return halted_ || report_.stopped(); }

  // The next job of the entry being filled; the entry is appended when full
  // or when anything else comes next in the output order.
  file_job& add_job(folder_state& folder);
  void flush_batch();
  // Nothing waits in the window or in the entry being filled.
  bool all_handled() const { return batch_ == nullptr && window_.empty(); }

  // Target folders that do not tell upper and lower case apart (the case
  // guard): gives frame `index`'s target folder, just opened, created or
  // listed, its record and posts the guard's merge line, if any.
  void learn_case(std::size_t index, bool merged);
  // After mkdir said EEXIST in such a folder: whether a folder is there under
  // that name, to be merged with; false when it is a file, reported as a
  // collision.
  bool folder_under_other_spelling(const folder_state& parent, std::string_view relative,
                                   const char* name);

  const options& opts_;
  reporter& report_;
  walk_plan& plan_;
  std::vector<frame> frames_;
  // The path of the deepest folder's entries relative to the root, ending in '/'.
  std::string relative_;
  time_comparison times_;
  case_guard guard_;
  target_filesystems filesystems_;
  committer committer_;
  bool overwrite_all_ = false;  // "All" was answered to an overwrite question
  bool recurse_ = false;
  // Files go to the window as jobs (nothing to ask, each file to its own name).
  bool jobs_ = false;
  bool keep_going_ = false;  // /c
  // The walk met an error that ends the run; it is reported in its turn.
  bool halted_ = false;
  // Finished folders appended to the window; those the committer has not
  // finished yet each hold two descriptors.
  std::size_t folders_queued_ = 0;
  // The entry being filled with files, not yet appended, and how many it takes.
  work_item* batch_ = nullptr;
  std::size_t batch_limit_ = 1;
  work_window window_;
};

}  // namespace xcopy
