// A file the walk decides itself, in output order: where the user may be
// asked about it, or where every file goes to one name.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include "xcopy/cli/exclude_list.h"
#include "xcopy/copy/file_copier.h"
#include "xcopy/copy/file_decision.h"
#include "xcopy/copy/invalid_name.h"
#include "xcopy/copy/partial_copies.h"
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

void tree_walker::consider_file_in_order(std::size_t index, directory_listing::entry& entry) {
  frame& f = frames_[index];
  const std::string_view name = f.entries.name(entry);
  const std::string relative = relative_ + std::string(name);
  const bool file_mode = !plan_.target.file_name.empty();
  const std::size_t target_index = file_mode ? 0 : index;
  frame& t = frames_[target_index];
  folder_state& target_dir = *t.dir;
  const std::string target_name = file_mode ? plan_.target.file_name : std::string(name);
  const std::string target_relative = file_mode ? std::string() : relative;
  const bool as_link = entry.kind == entry_kind::link;  // only with /b is a link still a link
  const bool through_link = entry.kind == entry_kind::file_via_link;

  // What the target folder's names say; TARGET as a file is looked up every
  // time, since the previous file may have just created it.
  const file_route route{f.dir.get(),  f.entries.c_name(entry),
                         &target_dir,  target_name.c_str(),
                         through_link, as_link};
  presence listed = presence::absent;
  if (file_mode || (target_dir.state == target_state::existing && !t.target_listed)) {
    listed = presence::unknown;
  } else if (target_dir.state == target_state::existing && t.target_entries.contains(target_name)) {
    listed = presence::present;
  }
  const decision verdict = decide(route.decision(listed), opts_, times_);
  if (verdict.what == decision::verdict::skip) {
    return;
  }
  // Copies before may still wait in the window for their flush: their lines
  // come first, before this file's line or question.
  const auto settle = [&] {
    if (!all_handled()) {
      flush_batch();
      window_.finish_all();
    }
  };
  if (verdict.what == decision::verdict::fail) {
    settle();
    committer_.report_decision_failure(verdict, relative, target_relative);
    return;
  }

  if (opts_.what == action::list_only) {
    report_.copied(relative, target_relative);
    return;
  }
  if (opts_.what == action::copy &&
      (opts_.per_file == per_file_prompt::ask ||
       (verdict.target_exists && opts_.overwrite == overwrite_prompt::ask && !overwrite_all_))) {
    settle();  // a question follows
  }
  if (ask_about_file(opts_, report_, report_.source_path(relative),
                     report_.target_path(target_relative), verdict.target_exists,
                     overwrite_all_) != file_answer::copy) {
    return;
  }
  if (!ensure_target(target_index) || opts_.what == action::tree_only) {
    return;
  }
  if (!file_mode && !target_dir.written) {
    // Copied in its turn through the window like the files nothing is asked
    // about, its rename waiting for a flush of a batch.
    file_job& job = add_job(target_dir);
    job.relative = relative;
    job.name_offset = relative_.size();
    job.through_link = through_link;
    job.as_link = as_link;
    job.listed = listed;
    job.decided = true;
    job.verdict = verdict;
    if (batch_->file_count >= batch_limit_) {
      flush_batch();
    }
    return;
  }
  // Every file to one name, or a folder that ignores case: the previous copy
  // decides this one, so each is copied, flushed and renamed on its own.
  settle();
  presence there = listed;
  if (!file_mode && target_dir.written) {
    if (!committer_.name_is_free(target_dir, relative, target_name.c_str(), there)) {
      return;
    }
    target_dir.written->names.insert(target_name);
  }

  const copy_result result = copy_file(route.copy(opts_), temp_files::slot_at(0));
  if (result.result == copy_result::outcome::copied) {
    target_dir.modified = true;
    target_filesystems::changed(target_dir.fs);
  }
  committer_.report_copy_result(result, relative, target_relative);
}

}  // namespace xcopy
