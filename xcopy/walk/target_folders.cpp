// The target folders of the walk: opened when they exist, read for their names
// and leftovers, created as late as possible, widened while the walk writes
// into a folder of ours that lacks the owner's rights, and finished (bits,
// attributes, times) once everything inside them is done.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include "xcopy/cli/exclude_list.h"
#include "xcopy/copy/file_copier.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/folder_finish.h"
#include "xcopy/copy/invalid_name.h"
#include "xcopy/copy/leftovers.h"
#include "xcopy/copy/partial_copies.h"
#include "xcopy/copy/target_errors.h"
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

bool tree_walker::open_existing_target(folder_state& f, int parent_fd, std::string_view relative) {
  f.target.reset(sys::openat(parent_fd, f.name.c_str(), directory_flags | O_NOFOLLOW));
  if (!f.target) {
    const int error = errno;
    if (error == ENOENT) {
      return false;
    }
    f.state = target_state::failed;
    if (error == ENOTDIR || error == ELOOP) {
      // A file or a link where the source has a folder: nothing of it is touched.
      failed(problem::unable_to_create_directory, report_.target_path(relative), EEXIST,
             exit_failed);
    } else {
      failed(problem::unable_to_open_directory, report_.target_path(relative), error, exit_failed);
    }
    return false;
  }
  if (::fstat(f.target.get(), &f.target_stat) != 0) {
    f.target_stat = {};
  }
  f.state = target_state::existing;
  return true;
}

void tree_walker::read_target(frame& f) {
  folder_state& dir = *f.dir;
  if (f.target_entries.read(dir.target.get()) != 0) {
    f.target_entries.clear();
    return;  // entries are then looked up one by one
  }
  f.target_listed = true;
  if (opts_.what == action::list_only) {
    return;
  }
  note_filesystem(dir);
  const bool resuming = opts_.interrupted == interrupted_copies::resume;
  for (std::size_t i = 0; i < f.target_entries.size(); ++i) {
    const directory_listing::entry& e = f.target_entries.at(i);
    const std::string_view name = f.target_entries.name(e);
    if (!leftovers::is_reserved_name(name)) {
      continue;
    }
    const bool partial = partial_copies::is_partial_name(name);
    leftovers::state found = leftovers::state::gone;
    if (partial && resuming) {
      // Kept for the copies of this run to continue; those of files the run
      // meets but does not take up are removed once the folder is done.
      partial_copies::found_partial kept;
      if (partial_copies::look_at(dir.target.get(), name, kept)) {
        dir.partials.push_back(std::move(kept));
        continue;
      }
      found = errno == ENOENT ? leftovers::state::gone : leftovers::state::foreign;
    } else if (ready_to_change_target()) {
      // Without /z a partial copy is garbage like any temporary file: nothing
      // in it is lost that the source cannot give again. Only what a run of
      // this user left goes; a live run's stays, and so does a file that only
      // has such a name.
      found = leftovers::remove_if_ours(dir.target.get(), f.target_entries.c_name(e), !partial);
      if (found == leftovers::state::ours) {
        changed(dir);
      }
    }
    if (found == leftovers::state::foreign) {
      const std::size_t index = static_cast<std::size_t>(&f - frames_.data());
      const std::string folder =
          index == 0 ? std::string() : relative_.substr(0, f.relative_length) + dir.name + "/";
      noted("Left alone", report_.target_path(folder + std::string(name)),
            "named like xcopy's temporary files, but not one it left");
    }
  }
}

bool tree_walker::ensure_target(std::size_t index) {
  folder_state& f = *frames_[index].dir;
  switch (f.state) {
    case target_state::existing:
      if (needs_widening(f)) {
        if (!ready_to_change_target()) {
          return false;
        }
        make_writable(f);
      }
      return true;
    case target_state::created:
      return true;
    case target_state::failed:
    case target_state::none:
      return false;
    case target_state::missing:
      break;
  }
  if (!ready_to_change_target()) {
    return false;
  }
  if (index == 0) {
    if (!create_target_root(f)) {
      return false;
    }
    learn_case(0, false);
    return true;
  }
  if (!ensure_target(index - 1)) {
    f.state = target_state::failed;
    return false;
  }
  folder_state& parent = *frames_[index - 1].dir;
  const std::string relative = relative_.substr(0, frames_[index].relative_length) + f.name;
  if (parent.written) {
    // Where case is not told apart, the files before the folder take their
    // names first, whatever the threads do.
    flush_batch();
    window_.finish_all();
    if (report_.stopped()) {
      return false;
    }
  }
  // Owner rwx at first, so the run can fill it; the finish sets the source's bits.
  if (sys::mkdirat(parent.target.get(), f.name.c_str(), (f.source_stat.st_mode & 0777) | 0700) !=
      0) {
    const int error = errno;
    if (error == EEXIST) {
      if (parent.written && !folder_under_other_spelling(parent, relative, f.name.c_str())) {
        f.state = target_state::failed;
        return false;
      }
      // Made since the parent was read, or there under another spelling: use
      // it if it is a folder.
      if (open_existing_target(f, parent.target.get(), relative)) {
        note_filesystem(f);
        if (needs_widening(f)) {
          make_writable(f);
        }
        if (parent.written) {
          read_target(frames_[index]);
          learn_case(index, true);
        }
        return true;
      }
      f.state = target_state::failed;
      return false;
    }
    f.state = target_state::failed;
    if (is_invalid_name(error, parent.target.get(), f.name.c_str())) {
      failed(problem::invalid_name, report_.target_path(relative), exit_failed);
    } else {
      failed(problem::unable_to_create_directory, report_.target_path(relative), error,
             target_failure_code(error));
    }
    return false;
  }
  f.created_at = change_point();
  changed(parent);
  f.target.reset(sys::openat(parent.target.get(), f.name.c_str(), directory_flags | O_NOFOLLOW));
  if (!f.target) {
    f.state = target_state::failed;
    failed(problem::unable_to_open_directory, report_.target_path(relative), errno, exit_failed);
    return false;
  }
  f.state = target_state::created;
  // As made: the finish compares the source's bits with these (a setgid
  // parent passes its bit on, a default ACL narrows the bits).
  if (::fstat(f.target.get(), &f.target_stat) != 0) {
    f.target_stat = {};
    f.target_stat.st_dev = parent.target_stat.st_dev;
  }
  learn_case(index, false);
  return true;
}

bool tree_walker::create_target_root(folder_state& f) {
  // TARGET and its missing parents, like mkdir -p, with the usual mode: they
  // are not copies of any source folder.
  const std::string& path = plan_.target.folder;
  std::vector<std::string> missing;
  std::string at = path;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0 && errno == ENOENT) {
    missing.push_back(at);
    const std::string up = parent_path(at);
    if (up == at) {
      break;
    }
    at = up;
  }
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    if (::mkdir(p->c_str(), plan_.new_directory_mode) != 0 && errno != EEXIST) {
      const int error = errno;
      f.state = target_state::failed;
      failed(problem::unable_to_create_directory, report_.target_path(""), error,
             target_failure_code(error));
      return false;
    }
  }
  f.target.reset(sys::open(path.c_str(), directory_flags));
  if (!f.target) {
    const int error = errno;
    f.state = target_state::failed;
    failed(problem::unable_to_create_directory, report_.target_path(""),
           folder_failure_reason(path, error), exit_failed);
    return false;
  }
  if (::fstat(f.target.get(), &f.target_stat) != 0) {
    f.target_stat = {};
  }
  f.state = target_state::created;
  f.created_at = change_point();
  return true;
}

bool tree_walker::needs_widening(const folder_state& f) {
  // Root needs no write bit; anyone else can change only their own folders.
  constexpr mode_t owner_wx = S_IWUSR | S_IXUSR;
  return f.state == target_state::existing && !f.made_writable &&
         (f.target_stat.st_mode & owner_wx) != owner_wx && ::geteuid() != 0 &&
         f.target_stat.st_uid == ::geteuid();
}

void tree_walker::make_writable(folder_state& f) {
  constexpr mode_t owner_wx = S_IWUSR | S_IXUSR;
  if (sys::fchmod(f.target.get(), (f.target_stat.st_mode & 07777) | owner_wx) == 0) {
    f.made_writable = true;
    target_filesystems::changed(f.fs);
  }
}

}  // namespace xcopy
