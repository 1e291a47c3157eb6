// The work on one file that any thread may do: the /d and /u checks, and,
// where nothing can end the run early, the copy itself. Reporting it is left
// to the thread that keeps the output in order.
#pragma once

#include <cstddef>
#include <string>

#include "xcopy/cli/options.h"
#include "xcopy/copy/file_copier.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/temp_files.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/output/run_state.h"
#include "xcopy/walk/folder_state.h"

namespace xcopy {

// One source file and where its copy goes: what the decision about it and its
// copy are asked with, each request built here and nowhere else.
struct file_route {
  const folder_state* source_folder = nullptr;
  const char* source_name = nullptr;
  // The same folder as the source's, unless every file goes to one name.
  const folder_state* target_folder = nullptr;
  const char* target_name = nullptr;
  bool through_link = false;  // a link being followed to a file
  bool as_link = false;       // /b: the link itself is copied

  // `listed`: what the target folder's listing says of `target_name`.
  decision_request decision(presence listed) const;
  copy_request copy(const options& opts) const;
};

struct file_job {
  // The file's folder; it outlives the job.
  folder_state* folder = nullptr;
  // The file's path relative to SOURCE; it ends in the file's name, which
  // starts at `name_offset`.
  std::string relative;
  std::size_t name_offset = 0;
  bool through_link = false;           // a link being followed to a file
  bool as_link = false;                // /b: the link itself is copied
  presence listed = presence::absent;  // what the target folder's listing says

  // The verdict; set beforehand when the walk already decided (then it is a copy).
  decision verdict;
  bool decided = false;
  // How the copy went, once `copied` says it was made; `alongside` when a
  // worker made it while other work ran beside it.
  copy_result result;
  bool copied = false;
  bool alongside = false;
  // A finished copy waiting under its temporary name to be renamed in order.
  pending_copy pending;

  const char* name() const { return relative.c_str() + name_offset; }
  file_route route() const { return {folder, name(), folder, name(), through_link, as_link}; }
};

// Decides the jobs the walk has not decided (all together, see decide_all)
// and makes the copies one after another, each up to its finished temporary
// (job i's in `slots[i]`), left for the in-order step to rename. Once the run
// has stopped, what is left is not done: it would be dropped.
void run_file_jobs(file_job* jobs, std::size_t count, const options& opts, time_comparison& times,
                   temp_files::slot* slots, const run_state& state);

}  // namespace xcopy
