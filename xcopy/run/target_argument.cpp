// Deciding whether TARGET is a folder or a file, asking when only the user knows.
#include "xcopy/run/target_argument.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "xcopy/copy/target_errors.h"
#include "xcopy/output/prompts.h"
#include "xcopy/sys/paths.h"
#include "xcopy/sys/system_calls.h"

namespace xcopy {
namespace {

// The folder is opened only when it already exists; for one still to be made, folder_fd is left
// untouched and the caller does not check it.
void as_folder(const std::string& target, bool exists, target_argument& out) {
  out.folder = target;
  out.file_name.clear();
  if (exists) {
    out.folder_fd.reset(sys::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
}

// Splits by text alone: "out/copy.txt" gives folder "out" and file_name "copy.txt", and "x/" gives
// folder "." and file_name "x". The opened folder is not checked here.
void as_file(const std::string& target, target_argument& out) {
  out.folder = parent_path(target);
  out.file_name = last_component(without_trailing_slashes(target));
  out.folder_fd.reset(sys::open(out.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

target_outcome resolve_target(const options& opts, source_argument::kind source, reporter& report,
                              target_argument& out) {
  const std::string& target = opts.target;
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      as_folder(target, true, out);
      if (!out.folder_fd) {
        report.failed(problem::unable_to_open_directory, target, errno, exit_failed);
        return target_outcome::failed;
      }
      return target_outcome::ready;
    }
    // Copying a folder's contents onto an existing file is reported as being unable to create a
    // folder there, with EEXIST.
    if (source == source_argument::kind::directory) {
      report.failed(problem::unable_to_create_directory, target, EEXIST, exit_failed);
      return target_outcome::failed;
    }
    as_file(target, out);
    return target_outcome::ready;
  }
  // A failure other than ENOENT, such as EACCES or ENOTDIR, ends the run; errno is copied before
  // the report call can change it.
  if (errno != ENOENT) {
    const int error = errno;
    report.failed(problem::unable_to_create_directory, target, folder_failure_reason(target, error),
                  exit_failed);
    return target_outcome::failed;
  }
  // In these cases a missing TARGET can only be a folder, so no question is asked.
  if (source == source_argument::kind::directory || target.ends_with('/') ||
      opts.new_target == missing_target::directory) {
    as_folder(target, false, out);
    return target_outcome::ready;
  }
  // Any answer but file or directory ends the run; run turns unanswered into exit_interrupted.
  switch (ask_file_or_directory(target)) {
    case answer::file:
      as_file(target, out);
      return target_outcome::ready;
    case answer::directory:
      as_folder(target, false, out);
      return target_outcome::ready;
    default:
      report.unanswered("does " + target + " name a file or a directory? (/i: a directory)");
      return target_outcome::unanswered;
  }
}

}  // namespace xcopy
