#include "xcopy/walk/target_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "xcopy/copy/invalid_name.h"
#include "xcopy/copy/leftovers.h"
#include "xcopy/copy/partial_copies.h"
#include "xcopy/copy/target_errors.h"
#include "xcopy/sys/paths.h"
#include "xcopy/sys/system_calls.h"

namespace xcopy {

target_folders::target_folders(const options& opts, const walk_plan& plan, const reporter& report,
                               const run_state& state, output_order& order,
                               target_filesystems& filesystems)
    : opts_(opts),
      plan_(plan),
      report_(report),
      state_(state),
      order_(order),
      filesystems_(filesystems),
      guard_(report) {}

bool target_folders::open_existing(folder_state& f) {
  f.target.reset(sys::openat(f.parent->target.get(), f.name.c_str(), directory_flags | O_NOFOLLOW));
  if (!f.target) {
    const int error = errno;
    if (error == ENOENT) {
      return false;
    }
    f.state = target_state::failed;
    if (error == ENOTDIR || error == ELOOP) {
      // A file or a link where the source has a folder: nothing of it is touched.
      order_.failed(
          {.what = problem::unable_to_create_directory, .where = side::target, .error = EEXIST},
          report_.target_path(f.relative));
    } else {
      order_.failed(
          {.what = problem::unable_to_open_directory, .where = side::target, .error = error},
          report_.target_path(f.relative));
    }
    return false;
  }
  if (::fstat(f.target.get(), &f.target_stat) != 0) {
    f.target_stat = {};
  }
  f.state = target_state::existing;
  return true;
}

void target_folders::take_existing(folder_state& f) {
  read(f);
  learn_case(f, false);
}

void target_folders::read(folder_state& f) {
  if (f.target_names.read(f.target.get()) != 0) {
    f.target_names.clear();
    return;  // entries are then looked up one by one
  }
  f.target_listed = true;
  if (opts_.what == action::list_only) {
    return;
  }
  note_filesystem(f);
  const bool resuming = opts_.interrupted == interrupted_copies::resume;
  for (std::size_t i = 0; i < f.target_names.size(); ++i) {
    const directory_listing::entry& e = f.target_names.at(i);
    const std::string_view name = f.target_names.name(e);
    if (!leftovers::is_reserved_name(name)) {
      continue;
    }
    const bool partial = partial_copies::is_partial_name(name);
    leftovers::state found = leftovers::state::gone;
    if (partial && resuming) {
      // Kept for the copies of this run to continue; those of files the run
      // meets but does not take up are removed once the folder is done.
      partial_copies::found_partial kept;
      if (partial_copies::look_at(f.target.get(), name, kept)) {
        f.partials.push_back(std::move(kept));
        continue;
      }
      found = errno == ENOENT ? leftovers::state::gone : leftovers::state::foreign;
    } else if (!state_.stopping()) {
      // Without /z a partial copy is garbage like any temporary file: nothing
      // in it is lost that the source cannot give again. Only what a run of
      // this user left goes; a live run's stays, and so does a file that only
      // has such a name.
      found = leftovers::remove_if_ours(f.target.get(), f.target_names.c_name(e), !partial);
      if (found == leftovers::state::ours) {
        order_.changed(f);
      }
    }
    if (found == leftovers::state::foreign) {
      const std::string folder = f.relative.empty() ? std::string() : f.relative + "/";
      order_.noted("Left alone", report_.target_path(folder + std::string(name)),
                   "named like xcopy's temporary files, but not one it left");
    }
  }
}

bool target_folders::ensure(folder_state& f) {
  switch (f.state) {
    case target_state::existing:
      if (needs_widening(f)) {
        if (state_.stopping()) {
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
  // Copies before may still fail and end the run: a folder made meanwhile
  // is removed again when it is finished (see committer::finish_folder).
  if (state_.stopping()) {
    return false;
  }
  if (f.parent == nullptr) {
    if (!create_root(f)) {
      return false;
    }
    learn_case(f, false);
    return true;
  }
  if (!ensure(*f.parent)) {
    f.state = target_state::failed;
    return false;
  }
  folder_state& parent = *f.parent;
  if (parent.ignores_case()) {
    // Where case is not told apart, the files before the folder take their
    // names first, whatever the threads do.
    order_.settle();
    if (state_.stopped()) {
      return false;
    }
  }
  // Owner rwx at first, so the run can fill it; the finish sets the source's bits.
  if (sys::mkdirat(parent.target.get(), f.name.c_str(), (f.source_stat.st_mode & 0777) | 0700) !=
      0) {
    const int error = errno;
    if (error == EEXIST) {
      return use_folder_in_the_way(f);
    }
    f.state = target_state::failed;
    if (is_invalid_name(error, parent.target.get(), f.name.c_str())) {
      order_.failed({.what = problem::invalid_name, .where = side::target},
                    report_.target_path(f.relative));
    } else {
      order_.failed(write_failure(error, problem::unable_to_create_directory),
                    report_.target_path(f.relative));
    }
    return false;
  }
  f.created_at = order_.change_point();
  order_.changed(parent);
  f.target.reset(sys::openat(parent.target.get(), f.name.c_str(), directory_flags | O_NOFOLLOW));
  if (!f.target) {
    f.state = target_state::failed;
    order_.failed(
        {.what = problem::unable_to_open_directory, .where = side::target, .error = errno},
        report_.target_path(f.relative));
    return false;
  }
  f.state = target_state::created;
  // As made: the finish compares the source's bits with these (a setgid
  // parent passes its bit on, a default ACL narrows the bits).
  if (::fstat(f.target.get(), &f.target_stat) != 0) {
    f.target_stat = {};
    f.target_stat.st_dev = parent.target_stat.st_dev;
  }
  learn_case(f, false);
  return true;
}

bool target_folders::use_folder_in_the_way(folder_state& f) {
  const folder_state& parent = *f.parent;
  if (parent.ignores_case()) {
    // A folder that ignores case: a file there under another spelling is a
    // collision; a folder is merged with.
    if (const auto words = guard_.file_in_the_way(parent, f.relative, f.name.c_str())) {
      order_.failed_because(*words, report_.source_path(f.relative), "", exit_failed);
      f.state = target_state::failed;
      return false;
    }
  }
  // Made since the parent was read, or there under another spelling: used if
  // it is a folder.
  if (!open_existing(f)) {
    f.state = target_state::failed;
    return false;
  }
  note_filesystem(f);
  if (needs_widening(f)) {
    make_writable(f);
  }
  if (parent.ignores_case()) {
    read(f);
    learn_case(f, true);
  }
  return true;
}

bool target_folders::create_root(folder_state& f) {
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
      order_.failed(write_failure(error, problem::unable_to_create_directory),
                    report_.target_path(""));
      return false;
    }
  }
  f.target.reset(sys::open(path.c_str(), directory_flags));
  if (!f.target) {
    const int error = errno;
    f.state = target_state::failed;
    order_.failed({.what = problem::unable_to_create_directory,
                   .where = side::target,
                   .error = folder_failure_reason(path, error)},
                  report_.target_path(""));
    return false;
  }
  if (::fstat(f.target.get(), &f.target_stat) != 0) {
    f.target_stat = {};
  }
  f.state = target_state::created;
  f.created_at = order_.change_point();
  return true;
}

bool target_folders::needs_widening(const folder_state& f) {
  // Root needs no write bit; anyone else can change only their own folders.
  constexpr mode_t owner_wx = S_IWUSR | S_IXUSR;
  return f.state == target_state::existing && !f.made_writable &&
         (f.target_stat.st_mode & owner_wx) != owner_wx && ::geteuid() != 0 &&
         f.target_stat.st_uid == ::geteuid();
}

void target_folders::make_writable(folder_state& f) {
  constexpr mode_t owner_wx = S_IWUSR | S_IXUSR;
  if (sys::fchmod(f.target.get(), (f.target_stat.st_mode & 07777) | owner_wx) == 0) {
    f.made_writable = true;
    target_filesystems::changed(f.fs);
  }
}

void target_folders::note_filesystem(folder_state& f) {
  if (f.fs != nullptr || !f.target) {
    return;
  }
  const folder_state* parent = f.parent;
  f.fs = parent != nullptr && parent->fs != nullptr && parent->fs->device == f.target_stat.st_dev
             ? parent->fs
             : filesystems_.note(f.target.get(), f.target_stat.st_dev);
}

void target_folders::learn_case(folder_state& f, bool merged) {
  if (opts_.what == action::list_only || !f.target ||
      (f.state != target_state::existing && f.state != target_state::created)) {
    return;
  }
  note_filesystem(f);
  if (f.state == target_state::created) {
    target_filesystems::changed(f.fs);
  }
  if (const auto words = guard_.learn(f, f.parent, f.target_listed ? &f.target_names : nullptr,
                                      f.relative, merged)) {
    order_.failed_because(*words, report_.source_path(f.relative), "", exit_failed);
  }
}

}  // namespace xcopy
