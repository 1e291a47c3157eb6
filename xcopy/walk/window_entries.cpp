// What the walk puts in the window besides files: messages posted in their
// place among the files; and where in that order the walk changes the target.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include "xcopy/cli/exclude_list.h"
#include "xcopy/copy/file_copier.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/invalid_name.h"
#include "xcopy/copy/partial_copies.h"
#include "xcopy/copy/temp_files.h"
#include "xcopy/output/prompts.h"
#include "xcopy/sys/file_identity.h"
#include "xcopy/sys/paths.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/walk/file_job.h"
#include "xcopy/walk/name_collisions.h"
#include "xcopy/walk/tree_walker.h"
#include "xcopy/walk/wildcard.h"

namespace xcopy {

// Only failures (this kind and failed_because) halt the walk in post_message when the run is not
// kept going; the message itself is still reported after every file posted before it.
void tree_walker::failed(problem what, std::string path, int error, exit_code code) {
  walk_message message;
  message.what = walk_message::kind::failed;
  message.why = {.what = what, .error = error, .code = code};
  message.path = std::move(path);
  post_message(std::move(message));
}

// A failure as well, so it can halt the walk, but it carries its own words, reason and exit code.
void tree_walker::failed_because(std::string_view what, std::string path, std::string_view reason,
                                 exit_code code) {
  walk_message message;
  message.what = walk_message::kind::failed_because;
  message.text = what;
  message.path = std::move(path);
  message.reason = reason;
  message.code = code;
  post_message(std::move(message));
}

// A note is not counted as a failure, so it never halts the walk, whatever keep_going_ is.
void tree_walker::noted(std::string_view what, std::string path, std::string_view reason) {
  walk_message message;
  message.what = walk_message::kind::noted;
  message.text = what;
  message.path = std::move(path);
  message.reason = reason;
  post_message(std::move(message));
}

void tree_walker::skipped_special(std::string relative) {
  walk_message message;
  message.what = walk_message::kind::skipped_special;
  message.path = std::move(relative);
  post_message(std::move(message));
}

void tree_walker::post_message(walk_message message) {
  // Any kind not listed here counts as a failure.
  const bool failure = message.what != walk_message::kind::skipped_special &&
                       message.what != walk_message::kind::noted;
  if (failure && !keep_going_) {
    halted_ = true;  // the walk goes no further; the error still waits for its turn
  }
  // Flushing first gives the files gathered so far the earlier entries, so their lines come before
  // this message.
  flush_batch();
  // May block, handling entries at the head, while the window is full.
  work_item& item = window_.next();
  item.what = work_item::kind::message;
  item.message = std::move(message);
  // A message has nothing to prepare, so it is ready at once and is handled once every entry
  // before it is.
  window_.append(false);
}

std::uint64_t tree_walker::change_point() {
  // Files waiting in the entry being filled come before the change.
  flush_batch();
  // The sequence the next entry will get: every entry below it was posted before the change.
  return window_.appended();
}

void tree_walker::changed(folder_state& f) {
  // The earliest change point wins. If a folder changes at sequences 40 and then 57, changed_at
  // stays at 40.
  f.changed_at = std::min(f.changed_at, change_point());
  target_filesystems::changed(f.fs);
}

void tree_walker::note_filesystem(folder_state& f) {
  // Nothing to do when the file system is already known or there is no target.
  if (f.fs != nullptr || !f.target) {
    return;
  }
  const folder_state* parent = f.parent;
  // A folder on its parent's device shares the parent's record, so filesystems_.note is called
  // only where the device changes.
  f.fs = parent != nullptr && parent->fs != nullptr && parent->fs->device == f.target_stat.st_dev
             ? parent->fs
             : filesystems_.note(f.target.get(), f.target_stat.st_dev);
}

}  // namespace xcopy
