// The walk: one folder at a time, its files in name order, then its
// subfolders in name order, with an explicit stack instead of recursion so
// that no depth of tree can exhaust the call stack.
#include "xcopy/walk/tree_walker.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "xcopy/cli/exclude_list.h"
#include "xcopy/copy/file_copier.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/invalid_name.h"
#include "xcopy/copy/leftovers.h"
#include "xcopy/copy/partial_copies.h"
#include "xcopy/copy/temp_files.h"
#include "xcopy/output/prompts.h"
#include "xcopy/sys/file_identity.h"
#include "xcopy/sys/paths.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/walk/file_job.h"
#include "xcopy/walk/name_collisions.h"
#include "xcopy/walk/wildcard.h"

namespace xcopy {
namespace {

// Finished folders that may wait in the window before the walk waits for them:
// each keeps two descriptors open.
constexpr std::size_t max_folders_waiting = 64;

entry_kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) {
    return entry_kind::file;
  }
  if (S_ISDIR(mode)) {
    return entry_kind::directory;
  }
  if (S_ISLNK(mode)) {
    return entry_kind::link;
  }
  return entry_kind::special;
}

bool is_directory_kind(entry_kind kind) {
  return kind == entry_kind::directory || kind == entry_kind::dir_via_link;
}

// Files can be handed on as jobs when nothing about one file waits for the
// user and each file has a name of its own in the target.
bool files_as_jobs(const options& opts, const walk_plan& plan) {
  return opts.what == action::copy && opts.per_file == per_file_prompt::none &&
         opts.overwrite == overwrite_prompt::never_ask && plan.target.file_name.empty();
}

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

tree_walker::tree_walker(const options& opts, reporter& report, walk_plan& plan,
                         std::size_t threads)
    : opts_(opts),
      report_(report),
      plan_(plan),
      guard_(report),
      filesystems_(opts.what != action::list_only),
      committer_(opts, report, times_),
      jobs_(files_as_jobs(opts, plan)),
      keep_going_(opts.errors == on_error::continue_),
      window_(jobs_ && threads > 1 ? threads : 0,
              {[this](work_item& item, temp_files::slot* slots, bool on_worker) {
                 committer_.prepare(item, slots, on_worker);
               },
               [this](work_item& item, temp_files::slot* slots, std::uint64_t sequence,
                      int flush_error) { committer_.handle(item, slots, sequence, flush_error); },
               [this] { return filesystems_.flush(); },
               [this](work_item& item, temp_files::slot* slots) { committer_.drop(item, slots); }},
              bounds_for_descriptors()) {
  committer_.attach(window_);
  // On a terminal each file's line shows as soon as the file is done, and
  // not when the files of its entry are.
  batch_limit_ = ::isatty(STDOUT_FILENO) == 1 ? 1 : work_item::max_files;
  // Creating the tree alone needs the subfolders, whatever /s says.
  recurse_ = plan_.only_name().empty() &&
             (opts_.recurse != recursion::top_only || opts_.what == action::tree_only);
}

void tree_walker::run() {
  frame root;
  root.dir = std::make_unique<folder_state>();
  folder_state& dir = *root.dir;
  dir.source = std::move(plan_.source_directory);
  if (::fstat(dir.source.get(), &dir.source_stat) != 0) {
    report_.failed(problem::unable_to_read, report_.source_path(""), errno, exit_failed);
    return;
  }
  if (!plan_.only_name().empty()) {
    root.entries.assign_single(plan_.only_name());
  } else if (const int error = root.entries.read(dir.source.get()); error != 0) {
    report_.failed(problem::unable_to_read, report_.source_path(""), error, exit_failed);
    return;
  }
  if (plan_.target.folder_fd) {
    dir.target = std::move(plan_.target.folder_fd);
    dir.state = target_state::existing;
    if (::fstat(dir.target.get(), &dir.target_stat) != 0) {
      dir.target_stat = {};
    }
  }
  frames_.push_back(std::move(root));
  if (frames_[0].dir->state == target_state::existing) {
    read_target(frames_[0]);
    learn_case(0, false);
  }
  if (opts_.recurse == recursion::with_empty && opts_.what != action::list_only &&
      opts_.existing == target_filter::any && plan_.target.file_name.empty() &&
      plan_.only_name().empty()) {
    ensure_target(0);
  }
  process_files(0);

  while (!frames_.empty()) {
    const std::size_t top = frames_.size() - 1;
    frame& f = frames_[top];
    bool entered = false;
    while (recurse_ && !stopping() && f.dir->state != target_state::failed &&
           f.next_entry < f.entries.size()) {
      directory_listing::entry& entry = f.entries.at(f.next_entry++);
      if (is_directory_kind(entry.kind)) {
        const std::size_t before = frames_.size();
        enter_directory(top, entry);
        if (frames_.size() != before) {
          entered = true;
          break;
        }
      }
    }
    if (!entered) {
      finish(top);
    }
  }
  flush_batch();
  window_.finish_all();
  // Done means on the disk: the last copies' names, the folders' bits and
  // times, on every file system the run wrote into, before the count line.
  if (const int error = filesystems_.flush(); error != 0) {
    report_.failed(problem::unable_to_write, report_.target_path(""), error,
                   target_failure_code(error));
  }
}

bool tree_walker::is_selected_name(std::string_view name) const {
  return opts_.hidden == hidden_entries::include || !name.starts_with('.');
}

bool tree_walker::skips_reserved_name(std::string_view name, std::string_view relative) {
  // A copy under such a name would be taken for a leftover and removed by the
  // next run into the target: the entry is reported instead, never copied.
  if (!leftovers::is_reserved_name(name)) {
    return false;
  }
  noted("Skipped", report_.source_path(relative),
        "the name is reserved for xcopy's temporary files");
  return true;
}

bool tree_walker::is_excluded_path(std::string_view relative, bool folder) const {
  if (opts_.excluded.empty()) {
    return false;
  }
  std::string path = report_.source_full_path(relative);
  if (folder) {
    path += '/';
  }
  return is_excluded(opts_.excluded, path);
}

bool tree_walker::classify(frame& f, directory_listing::entry& entry) {
  const char* name = f.entries.c_name(entry);
  const int source = f.dir->source.get();
  struct stat st {};
  if (entry.kind == entry_kind::unknown) {
    if (sys::fstatat(source, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      failed(problem::unable_to_read,
             report_.source_path(relative_ + std::string(f.entries.name(entry))), error,
             exit_failed);
      return false;
    }
    entry.kind = kind_of_mode(st.st_mode);
  }
  if (entry.kind == entry_kind::link && opts_.links == symlinks::follow) {
    if (sys::fstatat(source, name, &st, 0) != 0) {
      entry.kind = entry_kind::dangling_link;
      entry.error = static_cast<std::uint8_t>(errno);
      return true;
    }
    switch (kind_of_mode(st.st_mode)) {
      case entry_kind::file:
        entry.kind = entry_kind::file_via_link;
        break;
      case entry_kind::directory:
        entry.kind = entry_kind::dir_via_link;
        break;
      default:
        entry.kind = entry_kind::special;
        break;
    }
  }
  return true;
}

void tree_walker::process_files(std::size_t index) {
  frame& f = frames_[index];
  for (std::size_t i = 0; i < f.entries.size(); ++i) {
    if (stopping() || f.dir->state == target_state::failed) {
      return;
    }
    directory_listing::entry& entry = f.entries.at(i);
    const std::string_view name = f.entries.name(entry);
    if (is_directory_kind(entry.kind) || !is_selected_name(name)) {
      continue;
    }
    if ((entry.kind == entry_kind::unknown || entry.kind == entry_kind::link) &&
        !classify(f, entry)) {
      continue;
    }
    if (is_directory_kind(entry.kind)) {
      continue;  // a link to a folder: the directory pass takes it
    }
    if (!plan_.pattern().empty() && !matches_wildcard(plan_.pattern(), name)) {
      continue;
    }
    std::string relative = relative_ + std::string(name);
    if (is_excluded_path(relative, false) || skips_reserved_name(name, relative)) {
      continue;
    }
    if (!f.dir->partials.empty()) {
      partial_copies::take_partials_of(name, f.dir->partials, f.dir->partials_met);
    }
    switch (entry.kind) {
      case entry_kind::special:
        skipped_special(std::move(relative));
        continue;
      case entry_kind::dangling_link:
        failed(problem::unable_to_follow_link, report_.source_path(relative), entry.error,
               exit_failed);
        continue;
      default:
        consider_file(index, entry);
    }
  }
}

void tree_walker::consider_file(std::size_t index, directory_listing::entry& entry) {
  if (!jobs_) {
    consider_file_in_order(index, entry);
    return;
  }
  frame& f = frames_[index];
  folder_state& dir = *f.dir;
  const std::string_view name = f.entries.name(entry);
  const bool through_link = entry.kind == entry_kind::file_via_link;
  const bool as_link = entry.kind == entry_kind::link;  // only with /b is a link still a link
  const auto listed = [&] {
    if (dir.state != target_state::existing) {
      return presence::absent;
    }
    return !f.target_listed                  ? presence::unknown
           : f.target_entries.contains(name) ? presence::present
                                             : presence::absent;
  };
  presence there = listed();

  // A folder that is not there yet is created only for a file that is copied,
  // and a folder of ours without write access is opened up only then: the walk
  // decides such files itself. Any other file is decided by the job.
  decision verdict;
  const bool decide_here = dir.state == target_state::missing || needs_widening(dir);
  if (decide_here) {
    const char* file_name = f.entries.c_name(entry);
    const file_route route{&dir, file_name, &dir, file_name, through_link, as_link};
    verdict = decide(route.decision(there), opts_, times_);
    if (verdict.what == decision::verdict::skip) {
      return;
    }
    // A failure is reported in its turn, as a job that has already been decided.
    if (verdict.what != decision::verdict::fail && !ensure_target(index)) {
      return;
    }
    // The folder may have turned out to be there under another spelling.
    there = listed();
  }
  file_job& job = add_job(dir);
  job.relative = relative_;
  job.relative += name;
  job.name_offset = relative_.size();
  job.through_link = through_link;
  job.as_link = as_link;
  job.listed = there;
  job.decided = decide_here;
  job.verdict = verdict;
  if (verdict.what == decision::verdict::fail && !keep_going_) {
    halted_ = true;
  }
  if (batch_->file_count >= batch_limit_) {
    flush_batch();
  }
}

file_job& tree_walker::add_job(folder_state& folder) {
  // An entry holds the files of one folder, so that the threads spread over folders.
  if (batch_ != nullptr && batch_->jobs[0].folder != &folder) {
    flush_batch();
  }
  if (batch_ == nullptr) {
    batch_ = &window_.next();
    batch_->what = work_item::kind::files;
  }
  file_job& job = batch_->add_file();
  job.folder = &folder;
  return job;
}

void tree_walker::flush_batch() {
  if (batch_ != nullptr) {
    batch_ = nullptr;
    window_.append(true);
  }
}

void tree_walker::enter_directory(std::size_t index, directory_listing::entry& entry) {
  const std::string name(frames_[index].entries.name(entry));
  if (!is_selected_name(name)) {
    return;
  }
  const std::string relative = relative_ + name;
  // Every path below a folder starts with the folder's path and a '/', so a
  // string found in that already excludes all of it.
  if (is_excluded_path(relative, true) || skips_reserved_name(name, relative)) {
    return;
  }
  // Each folder waiting to be finished keeps descriptors open; let some go first.
  flush_batch();
  while (folders_queued_ - committer_.folders_finished() >= max_folders_waiting) {
    window_.make_progress();
  }
  frame child;
  child.dir = std::make_unique<folder_state>();
  folder_state& dir = *child.dir;
  dir.name = name;
  dir.parent = frames_[index].dir.get();
  {
    const folder_state& parent = *frames_[index].dir;
    const int follow = entry.kind == entry_kind::dir_via_link ? 0 : O_NOFOLLOW;
    dir.source.reset(sys::openat(parent.source.get(), name.c_str(), directory_flags | follow));
  }
  if (!dir.source || ::fstat(dir.source.get(), &dir.source_stat) != 0) {
    failed(problem::unable_to_read, report_.source_path(relative), errno, exit_failed);
    return;
  }
  // A folder that is one of its own ancestors (through a link or a bind
  // mount), or that is the target folder itself, would be copied forever.
  const folder_state& root = *frames_[0].dir;
  const bool cyclic =
      std::any_of(frames_.begin(), frames_.end(),
                  [&](const frame& f) { return same_file(f.dir->source_stat, dir.source_stat); }) ||
      (plan_.target.file_name.empty() && root.target &&
       same_file(root.target_stat, dir.source_stat));
  if (cyclic) {
    failed(problem::cyclic_copy, report_.source_path(relative), exit_failed);
    return;
  }
  if (const int error = child.entries.read(dir.source.get()); error != 0) {
    failed(problem::unable_to_read, report_.source_path(relative), error, exit_failed);
    return;
  }

  const frame& parent = frames_[index];
  if (!plan_.target.file_name.empty()) {
    dir.state = target_state::none;
  } else if (parent.dir->state == target_state::existing &&
             (!parent.target_listed || parent.target_entries.contains(name))) {
    if (!open_existing_target(dir, parent.dir->target.get(), relative)) {
      if (dir.state == target_state::failed) {
        return;
      }
    } else if (same_file(dir.target_stat, dir.source_stat)) {
      failed(problem::cyclic_copy, report_.source_path(relative), exit_failed);
      return;
    }
  }
  // /u only replaces files the target has, so a folder it lacks has none.
  if (dir.state == target_state::missing && opts_.existing == target_filter::existing_only) {
    return;
  }

  child.relative_length = relative_.size();
  relative_ += name;
  relative_ += '/';
  frames_.push_back(std::move(child));
  const std::size_t top = frames_.size() - 1;
  if (frames_[top].dir->state == target_state::existing) {
    read_target(frames_[top]);
    learn_case(top, false);
  }
  if (opts_.recurse == recursion::with_empty && opts_.what != action::list_only &&
      frames_[top].dir->state != target_state::none) {
    ensure_target(top);
  }
  process_files(top);
}

void tree_walker::finish(std::size_t index) {
  frame& f = frames_[index];
  std::string relative =
      index == 0 ? std::string() : relative_.substr(0, f.relative_length) + f.dir->name;
  relative_.resize(f.relative_length);
  std::unique_ptr<folder_state> dir = std::move(f.dir);
  frames_.pop_back();
  flush_batch();
  if (window_.empty()) {
    committer_.finish_folder(*dir, relative);
    return;
  }
  // The folder's files may still be being copied: it is finished in its turn.
  work_item& item = window_.next();
  item.what = work_item::kind::finish;
  item.folder = std::move(dir);
  item.relative = std::move(relative);
  ++folders_queued_;
  window_.append(false);
}

}  // namespace xcopy
