// The entries of the walk's window: messages posted in their place among the
// files, and what the main thread does with each entry in its turn.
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
namespace {

// Failures that copies running side by side may cause each other: one file
// finds the disk full (or the descriptors used up) because of another. Such a
// failure is tried again with nothing else running, as the file would have been
// copied by a single thread.
bool shared_resource_error(int error) {
  return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE ||
         error == ENOMEM;
}

// Whether a copy failed in a way that copies running beside it may have caused.
bool failed_for_want_of_room(const file_job& job) {
  const copy_result& r = job.result;
  return job.copied &&
         (r.result == copy_result::outcome::target_failed ||
          r.result == copy_result::outcome::source_failed) &&
         shared_resource_error(r.error);
}

}  // namespace

void tree_walker::failed(problem what, std::string path, int error, exit_code code) {
  walk_message message;
  message.what = walk_message::kind::failed;
  message.trouble = what;
  message.path = std::move(path);
  message.error = error;
  message.code = code;
  post_message(std::move(message));
}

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
  const bool failure = message.what != walk_message::kind::skipped_special &&
                       message.what != walk_message::kind::noted;
  if (failure && !keep_going_) {
    halted_ = true;  // the walk goes no further; the error still waits for its turn
  }
  flush_batch();
  work_item& item = window_.next();
  item.what = work_item::kind::message;
  item.message = std::move(message);
  window_.append(false);
}

bool tree_walker::ready_to_change_target() {
  if (!keep_going_ && !all_handled()) {
    flush_batch();
    window_.finish_all();
  }
  return !report_.stopped();
}

void tree_walker::prepare(work_item& item, temp_files::slot& slot, bool on_worker) {
  if (item.file_count > 0 && item.jobs[0].folder->written) {
    return;  // checked, decided and copied in order: handle_case_insensitive()
  }
  // With /c no error ends the run, so a worker makes its copies at once.
  // Without it nothing may be written after an error that ends the run, so
  // workers only judge the files ahead and each copy is made in its turn.
  run_file_jobs(item.jobs.data(), item.file_count, opts_, times_, slot, keep_going_, abandoned_);
  for (std::size_t i = 0; i < item.file_count; ++i) {
    item.jobs[i].alongside = on_worker && item.jobs[i].copied;
  }
}

void tree_walker::handle(work_item& item, temp_files::slot& slot) {
  switch (item.what) {
    case work_item::kind::files:
      for (std::size_t i = 0; i < item.file_count; ++i) {
        handle_file(item.jobs[i], slot);
      }
      break;
    case work_item::kind::message: {
      const walk_message& m = item.message;
      if (report_.stopped()) {
        break;
      }
      switch (m.what) {
        case walk_message::kind::failed:
          m.error == 0 ? report_.failed(m.trouble, m.path, m.code)
                       : report_.failed(m.trouble, m.path, m.error, m.code);
          break;
        case walk_message::kind::failed_because:
          report_.failed_because(m.text, m.path, m.reason, m.code);
          break;
        case walk_message::kind::skipped_special:
          report_.skipped_special(m.path);
          break;
        case walk_message::kind::noted:
          report_.noted(m.text, m.path, m.reason);
          break;
      }
      break;
    }
    case work_item::kind::finish:
      --folders_waiting_;
      finish_folder(*item.folder, item.relative);
      break;
  }
  if (report_.stopped()) {
    abandoned_.store(true, std::memory_order_relaxed);
  }
}

void tree_walker::handle_file(file_job& job, temp_files::slot& slot) {
  // Everything after an error that ended the run is dropped unseen.
  if (report_.stopped() || (job.verdict.what == decision::verdict::skip && !job.folder->written)) {
    return;
  }
  if (job.folder->written) {
    handle_case_insensitive(job, slot);  // decided only now, in order
  } else if (job.verdict.what == decision::verdict::fail) {
    report_decision_failure(job.verdict, job.relative, job.relative);
  } else {
    if (!job.copied) {
      job.result = copy_file(job.route().copy(opts_), slot);
    } else if (job.alongside && failed_for_want_of_room(job)) {
      // Copies beside it may have taken the room: from now on one copy at a
      // time, and this one again, as a single thread would have made it.
      window_.work_one_at_a_time();
      job.result = copy_file(job.route().copy(opts_), slot);
    }
    if (job.result.result == copy_result::outcome::copied) {
      job.folder->modified = true;
    }
    report_copy_result(job.result, job.relative, job.relative);
  }
  if (report_.stopped()) {
    abandoned_.store(true, std::memory_order_relaxed);
  }
}

}  // namespace xcopy
