#include "xcopy/walk/output_order.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace xcopy {
namespace {

// Finished folders that may wait in the window before the walk waits for them:
// each keeps two descriptors open.
constexpr std::size_t max_folders_waiting = 64;

// Each finished copy holds a descriptor (its lock) until it is renamed, and
// copies go on finishing while a flush runs: a flush falls due early enough
// that the copies waiting for it cannot use up the descriptors the process may
// have; the walk's open folders need the rest.
flush_bounds bounds_for_descriptors() {
  flush_bounds bounds;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t spare = limit.rlim_cur > 1024 ? (limit.rlim_cur - 512) / 4 : 64;
    bounds.files = std::min(bounds.files, spare);
  }
  return bounds;
}

}  // namespace

output_order::output_order(run_state& state, committer& commit, target_filesystems& filesystems,
                           std::size_t threads, bool jobs)
    : state_(state),
      committer_(commit),
      window_(jobs && threads > 1 ? threads : 0,
              {[&commit](work_item& item, temp_files::slot* slots, bool on_worker) {
                 commit.prepare(item, slots, on_worker);
               },
               [&commit](work_item& item, temp_files::slot* slots, std::uint64_t sequence,
                         int flush_error) { commit.handle(item, slots, sequence, flush_error); },
               [&filesystems] { return filesystems.flush(); },
               [&commit](work_item& item, temp_files::slot* slots) { commit.drop(item, slots); }},
              bounds_for_descriptors()) {
  committer_.attach(window_);
  // On a terminal each file's line shows as soon as the file is done, and
  // not when the files of its entry are.
  batch_limit_ = ::isatty(STDOUT_FILENO) == 1 ? 1 : work_item::max_files;
}

file_job& output_order::add_job(folder_state& folder) {
  if (batch_ != nullptr && batch_->jobs[0].folder != &folder) {
    close_entry();
  }
  if (batch_ == nullptr) {
    batch_ = &window_.next();
    batch_->what = work_item::kind::files;
  }
  file_job& job = batch_->add_file();
  job.folder = &folder;
  return job;
}

void output_order::job_filled() {
  const file_job& job = batch_->jobs[batch_->file_count - 1];
  if (job.decided && job.verdict.what == decision::verdict::fail) {
    state_.failure_ahead();
  }
  if (batch_->file_count >= batch_limit_) {
    close_entry();
  }
}

void output_order::close_entry() {
  if (batch_ != nullptr) {
    batch_ = nullptr;
    window_.append(true);
  }
}

void output_order::failed(const failure& why, std::string path) {
  walk_message message;
  message.what = walk_message::kind::failed;
  message.why = why;
  message.path = std::move(path);
  post(std::move(message));
}

void output_order::failed_because(std::string_view what, std::string path, std::string_view reason,
                                  exit_code code) {
  walk_message message;
  message.what = walk_message::kind::failed_because;
  message.text = what;
  message.path = std::move(path);
  message.reason = reason;
  message.code = code;
  post(std::move(message));
}

void output_order::noted(std::string_view what, std::string path, std::string_view reason) {
  walk_message message;
  message.what = walk_message::kind::noted;
  message.text = what;
  message.path = std::move(path);
  message.reason = reason;
  post(std::move(message));
}

void output_order::skipped_special(std::string relative) {
  walk_message message;
  message.what = walk_message::kind::skipped_special;
  message.path = std::move(relative);
  post(std::move(message));
}

void output_order::post(walk_message message) {
  const bool failure = message.what != walk_message::kind::skipped_special &&
                       message.what != walk_message::kind::noted;
  if (failure) {
    state_.failure_ahead();  // the error still waits for its turn
  }
  close_entry();
  work_item& item = window_.next();
  item.what = work_item::kind::message;
  item.message = std::move(message);
  window_.append(false);
}

std::uint64_t output_order::change_point() {
  // Files waiting in the entry being filled come before the change.
  close_entry();
  return window_.appended();
}

void output_order::changed(folder_state& f) {
  f.changed_at = std::min(f.changed_at, change_point());
  target_filesystems::changed(f.fs);
}

void output_order::make_room_for_folder() {
  close_entry();
  while (folders_queued_ - committer_.folders_finished() >= max_folders_waiting) {
    window_.make_progress();
  }
}

void output_order::finish_folder(std::unique_ptr<folder_state> folder) {
  close_entry();
  if (window_.empty()) {
    committer_.finish_folder(*folder, folder->relative);
    return;
  }
  // The folder's files may still be being copied: it is finished in its turn.
  work_item& item = window_.next();
  item.what = work_item::kind::finish;
  item.folder = std::move(folder);
  ++folders_queued_;
  window_.append(false);
}

void output_order::settle() {
  if (batch_ == nullptr && window_.empty()) {
    return;
  }
  close_entry();
  window_.finish_all();
}

}  // namespace xcopy
