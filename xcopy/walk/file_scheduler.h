// What happens to a source file that passed the walk's filters. Where nothing
// about it waits for the user and it has a name of its own in the target, it
// is handed on as a job, decided and copied by the workers. Otherwise it is
// decided here, in output order: the user may be asked about it, or every
// file goes to one name, where the previous copy decides the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "xcopy/cli/options.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/output/report.h"
#include "xcopy/walk/committer.h"
#include "xcopy/walk/folder_state.h"
#include "xcopy/walk/output_order.h"
#include "xcopy/walk/target_folders.h"
#include "xcopy/walk/walk_plan.h"

namespace xcopy {

// A source file that passed the walk's filters.
struct source_file {
  std::string relative;  // its path below SOURCE, ending in its name
  std::size_t name_offset = 0;
  bool through_link = false;  // a link being followed to a file
  bool as_link = false;       // /b: the link itself is copied

  const char* name() const { return relative.c_str() + name_offset; }
  std::string_view name_view() const { return std::string_view(relative).substr(name_offset); }
};

class file_scheduler {
 public:
  file_scheduler(const options& opts, const walk_plan& plan, reporter& report,
                 time_comparison& times, committer& commit, output_order& order,
                 target_folders& targets);

  // Whether files are handed on as jobs: nothing about one waits for the
  // user and each has a name of its own in the target.
  static bool files_as_jobs(const options& opts, const walk_plan& plan);

  // `folder` holds the file and the target folder its copy goes into; `root`
  // is the walk's top folder, whose target is TARGET, where every file goes
  // to one name.
  void consider(folder_state& folder, folder_state& root, const source_file& file);

 private:
  void consider_as_job(folder_state& folder, const source_file& file);
  void consider_in_order(folder_state& folder, folder_state& root, const source_file& file);
  // Appends the file to the output order as a job; `decided` when `verdict`
  // was reached already.
  void queue(folder_state& folder, const source_file& file, presence listed, bool decided,
             const decision& verdict);

  const options& opts_;
  const walk_plan& plan_;
  reporter& report_;
  time_comparison& times_;
  committer& committer_;
  output_order& order_;
  target_folders& targets_;
  const bool jobs_;
  bool overwrite_all_ = false;  // "All" was answered to an overwrite question
};

}  // namespace xcopy
