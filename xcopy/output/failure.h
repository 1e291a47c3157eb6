// One entry's failure in the shape it is reported in: made where the failure
// happens, carried unchanged through the copy's and the walk's results, and
// turned into its error line by reporter::failed().
#pragma once

#include <cstdint>

#include "xcopy/cli/exit_code.h"

namespace xcopy {

// What went wrong with an entry. The words of every error line are in
// report.cpp, so that they read alike and a change of wording is made once.
enum class problem : std::uint8_t {
  unable_to_read,              // the source, or a target entry the run had to look at
  unable_to_write,             // the copy's data, bits, times or rename
  unable_to_create_file,       // a folder stands where the copy would go
  unable_to_create_directory,  // a target folder
  unable_to_open_directory,    // an existing target folder
  unable_to_follow_link,       // a link that points nowhere
  unable_to_set_permissions,   // a finished target folder
  unable_to_set_times,         // a finished target folder
  unable_to_set_attributes,    // /o, /x: a finished target folder
  file_not_found,              // SOURCE names nothing
  cyclic_copy,                 // a folder copied into itself
  onto_itself,                 // source and target are the same file
  read_only_target,            // the target file lacks the owner's write bit, and no /r
  copy_differs,                // /v: the copy read back differs from its source
  too_large,                   // the target file system cannot hold a file that large
  invalid_name,                // the target file system cannot hold the name
  temporary_removed,           // something removed a copy's temporary file before its rename
  source_changed,              // the source changed while it was copied, each time
  wrong_kind_target,           // a FIFO, socket or device where the copy of a file would go
  owner_not_kept,              // /o, /x: the copy could not be given the source's owner and group
};

// Which of an entry's two paths a failure's line names.
enum class side : std::uint8_t { source, target };

struct failure {
  problem what = problem::unable_to_read;
  // The path named, where the reporter is told both; a line told one path
  // (the walk names its own) names that one.
  side where = side::source;
  // The errno the line gives as its reason; 0 where the problem says it all,
  // in words of its own or none.
  int error = 0;
  // What the failure makes of the run's exit code.
  exit_code code = exit_failed;

  bool operator==(const failure&) const = default;
};

// The code a failure to write or create something on the target ends the run
// with: exit_write_error for no space, quota, I/O errors, a read-only file
// system and files too large for it; exit_failed for anything else.
exit_code target_failure_code(int error);

// The source could not be opened, looked at or read: `error`.
failure read_failure(int error);

// Writing `what` onto the target failed with `error`, worth the exit code
// target_failure_code() gives it.
failure write_failure(int error, problem what = problem::unable_to_write);

}  // namespace xcopy
