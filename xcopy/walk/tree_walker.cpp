// The walk: one folder at a time, its files in name order, then its
// subfolders in name order, with an explicit stack instead of recursion so
// that no depth of tree can exhaust the call stack.
#include "xcopy/walk/tree_walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "xcopy/cli/exclude_list.h"
#include "xcopy/copy/leftovers.h"
#include "xcopy/copy/partial_copies.h"
#include "xcopy/sys/file_identity.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/walk/wildcard.h"

namespace xcopy {
namespace {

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

}  // namespace

tree_walker::tree_walker(const options& opts, reporter& report, run_state& state, walk_plan& plan,
                         std::size_t threads)
    : opts_(opts),
      report_(report),
      state_(state),
      plan_(plan),
      // Creating the tree alone needs the subfolders, whatever /s says.
      recurse_(plan.only_name().empty() &&
               (opts.recurse != recursion::top_only || opts.what == action::tree_only)),
      filesystems_(opts.what != action::list_only),
      committer_(opts, report, state, times_),
      order_(state, committer_, filesystems_, threads, file_scheduler::files_as_jobs(opts, plan)),
      targets_(opts, plan, report, state, order_, filesystems_),
      files_(opts, plan, report, times_, committer_, order_, targets_) {}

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
  if (dir.state == target_state::existing) {
    targets_.take_existing(dir);
  }
  if (opts_.recurse == recursion::with_empty && opts_.what != action::list_only &&
      opts_.existing == target_filter::any && plan_.target.file_name.empty() &&
      plan_.only_name().empty()) {
    targets_.ensure(dir);
  }
  process_files(0);

  while (!frames_.empty()) {
    const std::size_t top = frames_.size() - 1;
    frame& f = frames_[top];
    bool entered = false;
    while (recurse_ && !state_.stopping() && f.dir->state != target_state::failed &&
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
  order_.settle();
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
  order_.noted("Skipped", report_.source_path(relative),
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
      order_.failed(read_failure(error),
                    report_.source_path(relative_ + std::string(f.entries.name(entry))));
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
    if (state_.stopping() || f.dir->state == target_state::failed) {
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
        order_.skipped_special(std::move(relative));
        continue;
      case entry_kind::dangling_link:
        order_.failed({.what = problem::unable_to_follow_link, .error = entry.error},
                      report_.source_path(relative));
        continue;
      default: {
        source_file file;
        file.relative = std::move(relative);
        file.name_offset = relative_.size();
        file.through_link = entry.kind == entry_kind::file_via_link;
        file.as_link = entry.kind == entry_kind::link;  // only with /b is a link still a link
        files_.consider(*f.dir, *frames_[0].dir, file);
      }
    }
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
  order_.make_room_for_folder();
  folder_state& parent = *frames_[index].dir;
  frame child;
  child.dir = std::make_unique<folder_state>();
  folder_state& dir = *child.dir;
  dir.name = name;
  dir.relative = relative;
  dir.parent = &parent;
  const int follow = entry.kind == entry_kind::dir_via_link ? 0 : O_NOFOLLOW;
  dir.source.reset(
      sys::openat(parent.source.get(), name.c_str(), target_folders::directory_flags | follow));
  if (!dir.source || ::fstat(dir.source.get(), &dir.source_stat) != 0) {
    order_.failed(read_failure(errno), report_.source_path(relative));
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
    order_.failed({.what = problem::cyclic_copy}, report_.source_path(relative));
    return;
  }
  if (const int error = child.entries.read(dir.source.get()); error != 0) {
    order_.failed(read_failure(error), report_.source_path(relative));
    return;
  }

  if (!plan_.target.file_name.empty()) {
    dir.state = target_state::none;
  } else if (parent.listed(name) != presence::absent) {
    if (!targets_.open_existing(dir)) {
      if (dir.state == target_state::failed) {
        return;
      }
    } else if (same_file(dir.target_stat, dir.source_stat)) {
      order_.failed({.what = problem::cyclic_copy}, report_.source_path(relative));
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
  if (dir.state == target_state::existing) {
    targets_.take_existing(dir);
  }
  if (opts_.recurse == recursion::with_empty && opts_.what != action::list_only &&
      dir.state != target_state::none) {
    targets_.ensure(dir);
  }
  process_files(frames_.size() - 1);
}

void tree_walker::finish(std::size_t index) {
  frame& f = frames_[index];
  relative_.resize(f.relative_length);
  std::unique_ptr<folder_state> dir = std::move(f.dir);
  frames_.pop_back();
  // Only the walk reads a folder's names.
  dir->target_names.clear();
  order_.finish_folder(std::move(dir));
}

}  // namespace xcopy
