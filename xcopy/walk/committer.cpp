// The in-order step: each entry's copies renamed into place, its lines
// printed, its folder finished.
#include "xcopy/walk/committer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xcopy/copy/folder_finish.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/walk/file_job.h"
#include "xcopy/walk/name_collisions.h"
#include "xcopy/walk/work_window.h"

namespace xcopy {
namespace {

// Failures that copies running side by side may cause each other: one file
// finds the disk full (or the descriptors used up) because of another. Such a
// failure is tried again with nothing else running, as the file would have been
// copied by a single thread.
bool shared_resource_error(int error) {
  return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE ||
         error == ENOMEM;
}

// Whether a copy failed in a way that copies running beside it may have caused.
bool failed_for_want_of_room(const file_job& job) {
  const copy_result& r = job.result;
  return job.copied && r.result == copy_result::outcome::failed &&
         (r.why.what == problem::unable_to_read || r.why.what == problem::unable_to_write) &&
         shared_resource_error(r.why.error);
}

}  // namespace

committer::committer(const options& opts, reporter& report, const run_state& state,
                     time_comparison& times)
    : opts_(opts), report_(report), state_(state), times_(times) {}

void committer::prepare(work_item& item, temp_files::slot* slots, bool on_worker) {
  run_file_jobs(item.jobs.data(), item.file_count, opts_, times_, slots, state_);
  item.unflushed = 0;
  item.unflushed_bytes = 0;
  for (std::size_t i = 0; i < item.file_count; ++i) {
    file_job& job = item.jobs[i];
    job.alongside = on_worker && job.copied;
    if (job.pending.waiting && target_filesystems::wants_flush(job.folder->fs)) {
      ++item.unflushed;
      item.unflushed_bytes += job.result.bytes;
    }
  }
}

void committer::drop(work_item& item, temp_files::slot* slots) {
  for (std::size_t i = 0; i < item.file_count; ++i) {
    file_job& job = item.jobs[i];
    drop_copy(job.folder->target.get(), job.pending, slots[i]);
    job.copied = false;
  }
}

void committer::handle(work_item& item, temp_files::slot* slots, std::uint64_t sequence,
                       int flush_error) {
  switch (item.what) {
    case work_item::kind::files:
      for (std::size_t i = 0; i < item.file_count; ++i) {
        const bool was_alone = went_alone_;
        handle_file(item.jobs[i], slots[i], flush_error);
        if (went_alone_ && !was_alone) {
          // The copies made beside the one tried again are made again too,
          // each in its turn, as a single thread would have made them.
          for (std::size_t j = i + 1; j < item.file_count; ++j) {
            file_job& later = item.jobs[j];
            drop_copy(later.folder->target.get(), later.pending, slots[j]);
            later.copied = false;
          }
        }
      }
      break;
    case work_item::kind::message: {
      const walk_message& m = item.message;
      if (state_.stopped()) {
        break;
      }
      switch (m.what) {
        case walk_message::kind::failed:
          report_.failed(m.why, m.path);
          break;
        case walk_message::kind::failed_because:
          report_.failed_because(m.text, m.path, m.reason, m.code);
          break;
        case walk_message::kind::skipped_special:
          report_.skipped_special(m.path);
          break;
        case walk_message::kind::noted:
          report_.noted(m.text, m.path, m.reason);
          break;
      }
      break;
    }
    case work_item::kind::finish:
      ++folders_finished_;
      finish_folder(*item.folder, item.folder->relative);
      break;
  }
  if (state_.stopped() && stopped_at_ == never) {
    stopped_at_ = sequence;
  }
}

decision committer::decide_in_order(file_job& job) {
  folder_state& dir = *job.folder;
  presence there = job.listed;
  if (!name_is_free(dir, job.relative, job.name(), there)) {
    return {};
  }
  // The name is this file's now, whether it is copied, up to date or fails:
  // a file of a merged folder with the same name must not take its place.
  dir.written->names.insert(job.name());
  return decide(job.route().decision(there), opts_, times_);
}

void committer::handle_file(file_job& job, temp_files::slot& slot, int flush_error) {
  folder_state& dir = *job.folder;
  const int directory = dir.target.get();
  // Everything after an error that ended the run is dropped unseen.
  if (state_.stopped()) {
    if (job.copied) {
      dir.dropped_after_stop = true;
      drop_copy(directory, job.pending, slot);
    }
    return;
  }
  decision verdict = job.verdict;
  if (dir.ignores_case()) {
    // A folder that ignores case: whether the name is taken depends on the
    // files before, so it is checked, and the file decided, only now.
    verdict = decide_in_order(job);
    if (verdict.what != decision::verdict::copy) {
      drop_copy(directory, job.pending, slot);
    }
  }
  if (verdict.what == decision::verdict::skip) {
    return;
  }
  if (verdict.what == decision::verdict::fail) {
    report_decision_failure(verdict, job.relative, job.relative);
    return;
  }
  if (!job.copied) {
    // No copy was made beside (it is to be made again alone, or the verdict
    // was only reached now): made here, in its turn, flushed on its own.
    job.result = copy_file(job.route().copy(opts_), slot);
  } else if (job.alongside && failed_for_want_of_room(job)) {
    // Copies beside it may have taken the room: from now on one copy at a
    // time, and this one again, as a single thread would have made it.
    went_alone_ = true;
    window_->work_one_at_a_time();
    job.result = copy_file(job.route().copy(opts_), slot);
  } else if (job.pending.waiting) {
    if (flush_error != 0) {
      // The flush did not say the copy reached the disk: it gets no name.
      drop_copy(directory, job.pending, slot);
      job.result = {};
      job.result.result = copy_result::outcome::failed;
      job.result.why = write_failure(flush_error);
    } else {
      const copy_result renamed = commit_copy(job.route().copy(opts_), job.pending, slot);
      if (renamed.result != copy_result::outcome::copied) {
        job.result = renamed;
      }
    }
  }
  if (job.result.result == copy_result::outcome::copied) {
    dir.modified = true;
    target_filesystems::changed(dir.fs);
  }
  report_copy_result(job.result, job.relative, job.relative);
}

void committer::report_copy_result(const copy_result& result, std::string_view relative,
                                   std::string_view target_relative) {
  switch (result.result) {
    case copy_result::outcome::copied:
      if (!result.dropped_attribute.empty()) {
        report_.attribute_not_kept(report_.target_path(target_relative), result.dropped_attribute,
                                   result.dropped_error);
      }
      report_.copied(relative, target_relative);
      return;
    case copy_result::outcome::special:
      report_.skipped_special(relative);
      return;
    case copy_result::outcome::failed:
      report_.failed(result.why, relative, target_relative);
      return;
  }
}

bool committer::name_is_free(folder_state& f, std::string_view relative, const char* name,
                             presence& there) {
  const name_check c = check_name(f.target.get(), *f.written, name, there);
  switch (c.what) {
    case name_check::outcome::free:
      there = presence::absent;
      return true;
    case name_check::outcome::same:
      there = presence::present;
      return true;
    case name_check::outcome::unknown:
      there = presence::unknown;
      return true;
    case name_check::outcome::collides:
      break;
  }
  const std::string folder(relative.substr(0, relative.size() - std::strlen(name)));
  const std::string what =
      c.other == name
          ? collision_words(collision::entry_of_merged, report_.target_path(folder + c.other))
      : c.other.empty() ? collision_words(collision::entry_in, report_.target_path(folder))
                        : collision_words(collision::entry, report_.target_path(folder + c.other));
  report_.failed_because(what, report_.source_path(relative), "", exit_failed);
  return false;
}

void committer::finish_folder(folder_state& f, const std::string& relative) {
  if (!relative.empty() && f.state == target_state::created && !before_stop(f.created_at) &&
      f.parent != nullptr && f.parent->target) {
    // The walk made it after the entry that ended the run, while the error
    // was still on its way: taken back, so that nothing after the error
    // stays in the target.
    f.target.reset();
    ::unlinkat(f.parent->target.get(), f.name.c_str(), AT_REMOVEDIR);
    return;
  }
  if (!f.partials_met.empty() && f.target && !state_.stopped() &&
      partial_copies::remove_untouched(f.target.get(), f.partials_met)) {
    f.modified = true;
  }
  // Every target folder that copies a source folder gets what it lacks of the
  // source's owner, bits and times: those this run made or changed, and those
  // a killed run left unfinished. A run that stopped on an error leaves the
  // folders it did not change alone, and /l changes nothing.
  const bool changed = f.state == target_state::created || f.modified ||
                       (f.changed_at != never && before_stop(f.changed_at));
  const bool copy_of_source =
      !relative.empty() && f.target && opts_.what != action::list_only &&
      (f.state == target_state::created || f.state == target_state::existing) &&
      (changed || !state_.stopped());
  folder_finished done;
  if (copy_of_source) {
    folder_copy copy;
    copy.source = f.source.get();
    copy.source_stat = &f.source_stat;
    copy.target = f.target.get();
    copy.target_stat = &f.target_stat;
    copy.created = f.state == target_state::created;
    copy.contents_changed = changed;
    done = finish_folder_copy(copy, relative, opts_.keep, times_, report_);
    if (done.changed) {
      target_filesystems::changed(f.fs);
    }
  }
  if (!changed && f.dropped_after_stop && f.state == target_state::existing) {
    const struct timespec times[2] = {f.target_stat.st_atim, f.target_stat.st_mtim};
    sys::futimens(f.target.get(), times);
    target_filesystems::changed(f.fs);
  }
  if (f.made_writable && !done.bits_set) {
    target_filesystems::changed(f.fs);
    sys::fchmod(f.target.get(), f.target_stat.st_mode & 07777);
  }
}

}  // namespace xcopy
