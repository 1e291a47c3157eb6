// Owner, bits and times of a finished target folder, where they differ from the source's.
#include "xcopy/copy/folder_finish.h"

#include <cerrno>
#include <string>

#include "xcopy/copy/metadata_copy.h"
#include "xcopy/sys/system_calls.h"

namespace xcopy {
namespace {

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool same_owner(const struct stat& a, const struct stat& b) {
  return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

// Whether the target's modification time is the source's, within what its
// file system rounds away. Asked only of folders the run left alone.
bool times_match(const folder_copy& folder, time_comparison& times) {
  const struct stat& source = *folder.source_stat;
  const struct stat& target = *folder.target_stat;
  if (same_time(source.st_mtim, target.st_mtim)) {
    return true;
  }
  if (later(target.st_mtim, source.st_mtim)) {
    return false;  // times are rounded down, never up
  }
  // The rule for files, without its part about sizes: a folder's size says
  // nothing about its contents and differs from one file system to another.
  struct stat same_size = source;
  same_size.st_size = target.st_size;
  return !times.source_is_newer(same_size, target, folder.target);
}

// The run may not change a folder that is not its own (EPERM), and a target
// that keeps no permission bits (FAT's drivers) says EPERM or ENOSYS: neither
// costs the copy anything.
bool not_ours_to_change(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EACCES;
}

// /o, /x: the source's owner, ACLs and attributes. Returns whether the folder
// has the source's owner now.
bool keep_owner(const folder_copy& folder, std::string_view relative, ownership keep,
                reporter& report) {
  metadata_request request;
  request.source = folder.source;
  request.source_stat = folder.source_stat;
  request.target = folder.target;
  request.folder = true;
  request.mode = folder_mode(folder.source_stat->st_mode, true);
  // A folder's bits are the source's, without the owner's write added.
  request.permissions = permission_bits::keep;
  request.keep = keep;
  const metadata_result kept = copy_metadata(request);
  if (kept.failed) {
    report.failed(*kept.failed, relative, relative);
    // The owner goes on first: whatever failed after it, the folder has it.
    return kept.failed->what != problem::owner_not_kept;
  }
  if (!kept.dropped.empty()) {
    report.attribute_not_kept(report.target_path(relative), kept.dropped, kept.dropped_error);
  }
  return true;
}

}  // namespace

mode_t folder_mode(mode_t source_mode, bool owner_kept) {
  mode_t mode = source_mode & (S_ISVTX | S_ISGID | 0777);
  if (owner_kept) {
    mode |= source_mode & S_ISUID;
  }
  return mode;
}

folder_fixes folder_differences(const folder_facts& facts) {
  const struct stat& source = *facts.source;
  const struct stat& target = *facts.target;
  folder_fixes fixes;
  const bool owner_kept = facts.keep != ownership::none;
  // An existing folder with the source's owner is taken to have its ACLs too:
  // reading them back to compare would cost more than a run's other calls.
  fixes.owner = owner_kept && (facts.created || !same_owner(source, target));
  fixes.times = facts.contents_changed || !facts.times_match;
  return fixes;
}

folder_finished finish_folder_copy(const folder_copy& folder, std::string_view relative,
                                   ownership keep, time_comparison& times, reporter& report) {
  folder_facts facts;
  facts.source = folder.source_stat;
  facts.target = folder.target_stat;
  facts.created = folder.created;
  facts.contents_changed = folder.contents_changed;
  facts.keep = keep;
  facts.times_match = !folder.contents_changed && times_match(folder, times);
  const folder_fixes fixes = folder_differences(facts);

  // Owner first, bits next (a change of owner may clear set-id bits, and an
  // ACL sets the bits again), times last: the other two change the folder's
  // change time only, but nothing may come after the times.
  bool owner_kept = keep != ownership::none && same_owner(*folder.source_stat, *folder.target_stat);
  if (fixes.owner) {
    owner_kept = keep_owner(folder, relative, keep, report);
  }
  const mode_t wanted = folder_mode(folder.source_stat->st_mode, owner_kept);
  // An ACL given with the owner sets the rwx bits, not always the others.
  const bool set_bits =
      (folder.target_stat->st_mode & 07777) != wanted || (fixes.owner && (wanted & 07000) != 0);
  folder_finished done;
  done.changed = fixes.owner || set_bits || fixes.times;
  if (set_bits) {
    if (sys::fchmod(folder.target, wanted) == 0) {
      done.bits_set = true;
    } else if (!not_ours_to_change(errno)) {
      report.failed(problem::unable_to_set_permissions, report.target_path(relative), errno,
                    exit_failed);
    }
  }
  if (fixes.times) {
    const struct timespec both[2] = {folder.source_stat->st_atim, folder.source_stat->st_mtim};
    if (sys::futimens(folder.target, both) != 0 &&
        (folder.contents_changed || !not_ours_to_change(errno))) {
      report.failed(problem::unable_to_set_times, report.target_path(relative), errno, exit_failed);
    }
  }
  return done;
}

}  // namespace xcopy
