#include "xcopy/walk/file_scheduler.h"

#include "xcopy/copy/file_copier.h"
#include "xcopy/copy/temp_files.h"
#include "xcopy/output/prompts.h"
#include "xcopy/walk/file_job.h"
#include "xcopy/walk/name_collisions.h"

namespace xcopy {

file_scheduler::file_scheduler(const options& opts, const walk_plan& plan, reporter& report,
                               time_comparison& times, committer& commit, output_order& order,
                               target_folders& targets)
    : opts_(opts),
      plan_(plan),
      report_(report),
      times_(times),
      committer_(commit),
      order_(order),
      targets_(targets),
      jobs_(files_as_jobs(opts, plan)) {}

bool file_scheduler::files_as_jobs(const options& opts, const walk_plan& plan) {
  return opts.what == action::copy && opts.per_file == per_file_prompt::none &&
         opts.overwrite == overwrite_prompt::never_ask && plan.target.file_name.empty();
}

void file_scheduler::consider(folder_state& folder, folder_state& root, const source_file& file) {
  if (jobs_) {
    consider_as_job(folder, file);
  } else {
    consider_in_order(folder, root, file);
  }
}

void file_scheduler::consider_as_job(folder_state& folder, const source_file& file) {
  presence there = folder.listed(file.name_view());
  // A folder that is not there yet is created only for a file that is copied,
  // and a folder of ours without write access is opened up only then: such
  // files are decided here. Any other file is decided by the job.
  decision verdict;
  const bool decide_here =
      folder.state == target_state::missing || target_folders::needs_widening(folder);
  if (decide_here) {
    const file_route route{&folder,     file.name(),       &folder,
                           file.name(), file.through_link, file.as_link};
    verdict = decide(route.decision(there), opts_, times_);
    if (verdict.what == decision::verdict::skip) {
      return;
    }
    // A failure is reported in its turn, as a job that has already been decided.
    if (verdict.what != decision::verdict::fail && !targets_.ensure(folder)) {
      return;
    }
    // The folder may have turned out to be there under another spelling.
    there = folder.listed(file.name_view());
  }
  queue(folder, file, there, decide_here, verdict);
}

void file_scheduler::consider_in_order(folder_state& folder, folder_state& root,
                                       const source_file& file) {
  const bool file_mode = !plan_.target.file_name.empty();
  folder_state& target_dir = file_mode ? root : folder;
  const std::string target_name = file_mode ? plan_.target.file_name : std::string(file.name());
  const std::string target_relative = file_mode ? std::string() : file.relative;

  // What the target folder's names say; TARGET as a file is looked up every
  // time, since the previous file may have just created it.
  const file_route route{&folder,           file.name(), &target_dir, target_name.c_str(),
                         file.through_link, file.as_link};
  const presence listed = file_mode ? presence::unknown : target_dir.listed(target_name);
  const decision verdict = decide(route.decision(listed), opts_, times_);
  if (verdict.what == decision::verdict::skip) {
    return;
  }
  // Copies before may still wait in the window for their flush: their lines
  // come first, before this file's line or question.
  if (verdict.what == decision::verdict::fail) {
    order_.settle();
    committer_.report_decision_failure(verdict, file.relative, target_relative);
    return;
  }

  if (opts_.what == action::list_only) {
    report_.copied(file.relative, target_relative);
    return;
  }
  if (opts_.what == action::copy &&
      (opts_.per_file == per_file_prompt::ask ||
       (verdict.target_exists && opts_.overwrite == overwrite_prompt::ask && !overwrite_all_))) {
    order_.settle();  // a question follows
  }
  if (ask_about_file(opts_, report_, report_.source_path(file.relative),
                     report_.target_path(target_relative), verdict.target_exists,
                     overwrite_all_) != file_answer::copy) {
    return;
  }
  if (!targets_.ensure(target_dir) || opts_.what == action::tree_only) {
    return;
  }
  if (!file_mode && !target_dir.ignores_case()) {
    // Copied in its turn through the window like the files nothing is asked
    // about, its rename waiting for a flush of a batch.
    queue(target_dir, file, listed, true, verdict);
    return;
  }
  // Every file to one name, or a folder that ignores case: the previous copy
  // decides this one, so each is copied, flushed and renamed on its own.
  order_.settle();
  presence there = listed;
  if (!file_mode && target_dir.ignores_case()) {
    if (!committer_.name_is_free(target_dir, file.relative, target_name.c_str(), there)) {
      return;
    }
    target_dir.written->names.insert(target_name);
  }

  const copy_result result = copy_file(route.copy(opts_), temp_files::slot_at(0));
  if (result.result == copy_result::outcome::copied) {
    target_dir.modified = true;
    target_filesystems::changed(target_dir.fs);
  }
  committer_.report_copy_result(result, file.relative, target_relative);
}

void file_scheduler::queue(folder_state& folder, const source_file& file, presence listed,
                           bool decided, const decision& verdict) {
  file_job& job = order_.add_job(folder);
  job.relative = file.relative;
  job.name_offset = file.name_offset;
  job.through_link = file.through_link;
  job.as_link = file.as_link;
  job.listed = listed;
  job.decided = decided;
  job.verdict = verdict;
  order_.job_filled();
}

}  // namespace xcopy
