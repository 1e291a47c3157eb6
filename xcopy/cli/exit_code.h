// The copier's exit codes: what a script that runs it can rely on.
#pragma once

namespace xcopy {

// Exit codes of the copier. With /c a run goes on after an error and ends with
// the highest code met.
enum exit_code : int {
  exit_ok = 0,           // finished, every selected file copied (or nothing to do)
  exit_interrupted = 2,  // Ctrl+C, SIGTERM, SIGHUP, or a prompt that could not be answered
  exit_failed = 4,  // bad command line, missing source, cyclic copy, an entry not read or created
  exit_write_error = 5,  // no space, quota, I/O error or read-only filesystem on the target
};

}  // namespace xcopy
