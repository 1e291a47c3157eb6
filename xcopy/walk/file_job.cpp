// One file's work, as done by whichever thread takes it.
#include "xcopy/walk/file_job.h"

#include <vector>

namespace xcopy {

decision_request file_route::decision(presence listed) const {
  decision_request request;
  request.source_directory = source_folder->source.get();
  request.source_name = source_name;
  request.through_link = through_link;
  request.target_directory = target_folder->target.get();  // -1 while it does not exist
  request.target_name = target_name;
  request.listed = listed;
  return request;
}

copy_request file_route::copy(const options& opts) const {
  copy_request request;
  request.source_directory = source_folder->source.get();
  request.source_name = source_name;
  request.through_link = through_link;
  request.as_link = as_link;
  request.target_directory = target_folder->target.get();
  request.target_name = target_name;
  request.permissions = opts.permissions;
  request.verify = opts.verify;
  request.keep = opts.keep;
  request.interrupted = opts.interrupted;
  request.cache = opts.cache;
  // The target folder's file system decides whether times must be set again after the rename and
  // whether the copy is flushed before it.
  request.time_after_rename = target_filesystems::time_lost_on_rename(target_folder->fs);
  request.flush_before_rename = target_filesystems::wants_flush(target_folder->fs);
  return request;
}

void run_file_jobs(file_job* jobs, std::size_t count, const options& opts, time_comparison& times,
                   temp_files::slot* slots, const run_state& state) {
  // Per-thread vectors keep their capacity from batch to batch; they are cleared first because
  // they still hold the previous batch.
  thread_local std::vector<decision_request> requests;
  thread_local std::vector<decision> verdicts;
  thread_local std::vector<file_job*> undecided;
  requests.clear();
  undecided.clear();
  for (std::size_t i = 0; i < count; ++i) {
    file_job& job = jobs[i];
    // Outcomes are reset because a dropped entry comes through here again.
    job.copied = false;
    job.result = {};
    job.pending = {};
    if (job.decided) {
      continue;
    }
    requests.push_back(job.route().decision(job.listed));
    undecided.push_back(&job);
  }
  if (!state.stopped() && !requests.empty()) {
    verdicts.resize(requests.size());
    decide_all(requests.data(), verdicts.data(), requests.size(), opts, times);
    // verdicts[i] belongs to undecided[i], as both were pushed together: with jobs 0 to 3 and job
    // 1 already decided, verdicts 0, 1, 2 go to jobs 0, 2, 3.
    for (std::size_t i = 0; i < undecided.size(); ++i) {
      undecided[i]->verdict = verdicts[i];
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    file_job& job = jobs[i];
    // Checked per job, so a stop during the batch also skips the jobs after it.
    if (state.stopped()) {
      job.verdict = {};  // a skip: nothing to report
      continue;
    }
    if (job.verdict.what == decision::verdict::copy) {
      // slots[i] pairs with jobs[i]; a copy whose `pending.waiting` is set still waits for a
      // flush, so its file system is marked changed.
      job.result = make_copy(job.route().copy(opts), slots[i], job.pending);
      job.copied = true;
      if (job.pending.waiting) {
        target_filesystems::changed(job.folder->fs);
      }
    }
  }
}

}  // namespace xcopy
