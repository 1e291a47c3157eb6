// The copy of one file: open, create a temporary, copy, set bits and times, rename.
#include "xcopy/copy/file_copier.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "xcopy/copy/cache_drop.h"
#include "xcopy/copy/data_copy.h"
#include "xcopy/copy/invalid_name.h"
#include "xcopy/copy/leftovers.h"
#include "xcopy/copy/metadata_copy.h"
#include "xcopy/copy/partial_copies.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/copy/write_behind.h"
#include "xcopy/output/progress.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/sys/unique_fd.h"

namespace xcopy {
namespace {

copy_result ended(const failure& why) {
  copy_result result;
  result.result = copy_result::outcome::failed;
  result.why = why;
  return result;
}

copy_result source_failure(int error) {
  return ended(read_failure(error));
}

copy_result target_failure(int error) {
  return ended(write_failure(error));
}

// The entry is no longer what was to be copied (a regular file, or with /b a
// link): skipped, as the walk skips a FIFO, socket or device.
copy_result not_a_file() {
  copy_result result;
  result.result = copy_result::outcome::special;
  return result;
}

// Whether the copy `out` is `size` bytes long. Asked of files past FAT32's
// limit only: fusefat takes a truncate to 4 GiB and more and leaves a file of
// the size cut to 32 bits, which would be a copy that lost its data unseen.
bool holds_size(int out, off_t size) {
  struct stat st {};
  return ::fstat(out, &st) == 0 && st.st_size == size;
}

// Removes the temporary file and forgets it.
void discard(int directory, const temp_files::name& name, temp_files::slot& slot) {
  ::unlinkat(directory, name.data(), 0);
  slot.disarm();
}

// Creates a temporary file with `mode` in `directory` and holds it, so that no
// other run takes it for a leftover; -1 and errno on failure.
int create_temporary(int directory, mode_t mode, int access, temp_files::name& name,
                     temp_files::slot& slot) {
  return temp_files::make_under_new_name(directory, name, slot, [&](const char* temporary) {
    // EEXIST, also when another run took the new file for a leftover: it
    // removes it, and another name is drawn.
    return leftovers::create_held(directory, temporary, access, mode);
  });
}

// Whether the rename of the temporary `name` in `directory` failed with
// `error` because the temporary is gone: something removed it while it was
// being written.
bool temporary_vanished(int error, int directory, const temp_files::name& name) {
  struct stat st {};
  return error == ENOENT && ::fstat(directory, &st) == 0 && st.st_nlink > 0 &&
         sys::fstatat(directory, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

copy_result copy_link(const copy_request& request, temp_files::slot& slot, temp_files::name& name,
                      struct timespec (&times)[2]) {
  struct stat link {};
  if (sys::fstatat(request.source_directory, request.source_name, &link, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return source_failure(errno);
  }
  if (!S_ISLNK(link.st_mode)) {
    return not_a_file();
  }
  // st_size is the text's length, but the link may change meanwhile: grow until it fits.
  std::vector<char> text(static_cast<std::size_t>(link.st_size) + 2);
  for (;;) {
    const ssize_t length =
        ::readlinkat(request.source_directory, request.source_name, text.data(), text.size());
    if (length < 0) {
      return source_failure(errno);
    }
    if (static_cast<std::size_t>(length) < text.size()) {
      text[static_cast<std::size_t>(length)] = '\0';
      break;
    }
    text.resize(text.size() * 2);
  }
  if (temp_files::make_under_new_name(
          request.target_directory, name, slot, [&](const char* temporary) {
            return sys::symlinkat(text.data(), request.target_directory, temporary);
          }) < 0) {
    return target_failure(errno);
  }
  copy_result result;
  if (request.keep != ownership::none) {
    if (const auto failed = copy_link_owner(request.target_directory, name.data(), link)) {
      discard(request.target_directory, name, slot);
      return ended(*failed);
    }
  }
  if (request.keep == ownership::all_attributes) {
    metadata_result kept = copy_link_attributes(request.source_directory, request.source_name,
                                                request.target_directory, name.data());
    if (kept.failed) {
      discard(request.target_directory, name, slot);
      return ended(*kept.failed);
    }
    result.dropped_attribute = std::move(kept.dropped);
    result.dropped_error = kept.dropped_error;
  }
  times[0] = link.st_atim;
  times[1] = link.st_mtim;
  if (sys::utimensat(request.target_directory, name.data(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    discard(request.target_directory, name, slot);
    return target_failure(error);
  }
  return result;
}

// /o, /x: the source's owner, ACLs and attributes onto the finished copy.
copy_result keep_metadata(const copy_request& request, int in, const struct stat& source, int out) {
  metadata_request metadata;
  metadata.source = in;
  metadata.source_stat = &source;
  metadata.target = out;
  metadata.mode = copy_mode(source.st_mode, request.permissions);
  metadata.permissions = request.permissions;
  metadata.keep = request.keep;
  metadata_result kept = copy_metadata(metadata);
  if (kept.failed) {
    return ended(*kept.failed);
  }
  copy_result result;
  result.dropped_attribute = std::move(kept.dropped);
  result.dropped_error = kept.dropped_error;
  return result;
}

// The file a copy is written into: a fresh temporary, or with /z the partial
// copy of this source, with what it already holds.
struct copy_target {
  unique_fd fd;
  off_t resume_at = 0;
  bool partial = false;  // a partial copy of /z: not recorded in the slot
};

copy_target open_target(const copy_request& request, const struct stat& source, mode_t mode,
                        int access, temp_files::slot& slot, temp_files::name& name) {
  copy_target target;
  if (request.interrupted == interrupted_copies::resume) {
    name = partial_copies::name_for(request.target_name, source, mode);
    target.fd.reset(partial_copies::open(request.target_directory, name, mode, access,
                                         source.st_size, target.resume_at));
    if (target.fd || (errno != EWOULDBLOCK && errno != EEXIST)) {
      target.partial = static_cast<bool>(target.fd);
      return target;
    }
    // Another run is continuing this copy, or what has its name is no copy of
    // ours: this one makes its own from the start.
  }
  target.fd.reset(create_temporary(request.target_directory, partial_copies::open_mode(mode),
                                   access, name, slot));
  return target;
}

// Whether a partial copy is worth keeping after `why`: its data is good
// when the source failed or the target ran out of room, not after an I/O error
// on the target or a copy that read back wrong.
bool keeps_partial(const failure& why) {
  return why.where == side::source ||
         (why.what == problem::unable_to_write && (why.error == ENOSPC || why.error == EDQUOT));
}

// How many times a file that changes while it is copied is copied over again
// before it is reported as changing: a log file written to all the time would
// otherwise be copied for ever.
constexpr int copy_attempts = 3;

// Whether the source was changed while `copied` bytes of it were copied: a
// copy made then may hold parts of two versions, or end short. A source whose
// size says nothing (0, as in /proc) is only judged by its time.
bool changed_during_copy(const struct stat& before, const struct stat& after, off_t copied) {
  return after.st_size != before.st_size || !same_time(after.st_mtim, before.st_mtim) ||
         (before.st_size != 0 && copied != before.st_size);
}

// Copies the regular file `in` (`source` as fstat gave it before the copy)
// into a new temporary file `name`: data, bits and times; on failure removes
// it. A source that changed meanwhile ends as source_changed, with `after` its
// new state. Once copied, `held` holds the copy until its rename.
copy_result copy_once(const copy_request& request, int in_fd, const struct stat& source,
                      struct stat& after, temp_files::slot& slot, temp_files::name& name,
                      struct timespec (&times)[2], unique_fd& held, bool& partial, bool& resumed) {
  progress::file_begins(source.st_size);

  // The umask is cleared for the run, so the file is created with its final
  // bits, with the owner's read and write added until it is done: another run
  // must be able to open it to see whether it is live. The open descriptor may
  // write whatever the bits say.
  const int access = request.verify == verification::compare ? O_RDWR : O_WRONLY;
  const mode_t mode = copy_mode(source.st_mode, request.permissions);
  copy_target target = open_target(request, source, mode, access, slot, name);
  unique_fd& out = target.fd;
  if (!out) {
    return target_failure(errno);
  }
  if (target.resume_at > 0) {
    progress::file_resumes(target.resume_at);
  }

  data_plan plan;
  plan.from = target.resume_at;
  plan.drop_cache = request.cache == page_cache::drop;
  const data_result data = copy_data(in_fd, out.get(), source.st_size,
                                     source.st_blocks * off_t{512}, source.st_dev, plan);
  if (data.ok() && ::fstat(in_fd, &after) != 0) {
    const int error = errno;
    discard(request.target_directory, name, slot);
    return source_failure(error);
  }
  if (data.ok() && changed_during_copy(source, after, data.bytes)) {
    // Never put in place: it matches no state of the source. Removing it also
    // gives back the blocks reserved for a size the source no longer has.
    discard(request.target_directory, name, slot);
    return ended({problem::source_changed, side::source, 0, exit_failed});
  }
  copy_result result{};
  if (data.ok() && source.st_size >= write_behind::from && !plan.drop_cache) {
    write_behind::start(out.get());
  }
  if (!data.ok()) {
    result = ended(*data.failed);
  } else if (data.bytes > fat32_limit && !holds_size(out.get(), data.bytes)) {
    result = ended(too_large_for_target());
  } else if (request.verify == verification::compare) {
    if (const data_result check = compare_data(in_fd, out.get(), data.bytes); !check.ok()) {
      result = ended(*check.failed);
    }
    if (plan.drop_cache && source.st_size >= cache_dropper::from_size) {
      // Reading back brought both files into the cache again.
      ::posix_fadvise(in_fd, 0, 0, POSIX_FADV_DONTNEED);
      ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
  }
  if (result.result == copy_result::outcome::copied && partial_copies::open_mode(mode) != mode &&
      sys::fchmod(out.get(), mode) != 0) {
    result = target_failure(errno);
  }
  if (result.result == copy_result::outcome::copied && request.keep != ownership::none) {
    result = keep_metadata(request, in_fd, source, out.get());
    // Setuid and setgid only on a copy that has the source's owner and group
    // (a program that runs as its owner must stay that owner's), and only now:
    // a write or a change of owner takes them off again.
    if (result.result == copy_result::outcome::copied && set_id_bits(source.st_mode) != 0 &&
        sys::fchmod(out.get(), mode | set_id_bits(source.st_mode)) != 0) {
      result = target_failure(errno);
    }
  }
  if (result.result == copy_result::outcome::copied) {
    // The time goes on last: any write after it would change it again.
    times[0] = source.st_atim;
    times[1] = source.st_mtim;
    if (sys::futimens(out.get(), times) != 0) {
      result = target_failure(errno);
    }
  }
  // close() is where some file systems (NFS, FUSE) report a failed write, so
  // it comes before the rename; a second descriptor keeps the file held until
  // the rename is done, or another run could take it for a leftover between.
  if (result.result == copy_result::outcome::copied) {
    held.reset(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    if (!held) {
      result = target_failure(errno);
    }
  }
  if (sys::close(out.release()) != 0 && result.result == copy_result::outcome::copied) {
    result = target_failure(errno);
  }
  if (result.result != copy_result::outcome::copied &&
      !(target.partial && keeps_partial(result.why))) {
    discard(request.target_directory, name, slot);
  }
  partial = target.partial;
  resumed = target.resume_at > 0;
  result.bytes = static_cast<std::uint64_t>(data.bytes);
  return result;
}

}  // namespace

mode_t set_id_bits(mode_t source_mode) {
  return source_mode & (S_ISUID | S_ISGID);
}

mode_t copy_mode(mode_t source_mode, permission_bits permissions) {
  mode_t mode = source_mode & (S_ISVTX | 0777);
  if (permissions == permission_bits::add_owner_write) {
    mode |= S_IWUSR;
  }
  return mode;
}

namespace {

// Opens the source and copies it into a new temporary file `name`, again
// while it changes under the copy, up to copy_attempts times. Once copied,
// `held` holds the copy until its rename.
copy_result copy_to_temporary(const copy_request& request, temp_files::slot& slot,
                              temp_files::name& name, struct timespec (&times)[2], unique_fd& held,
                              bool& partial, bool& resumed) {
  // O_NONBLOCK: should the entry have been replaced by a FIFO since it was
  // looked at, opening it must not wait for a writer. O_NOFOLLOW unless the
  // entry is a link being followed: a file that became a link is not followed.
  const int follow = request.through_link ? 0 : O_NOFOLLOW;
  unique_fd in(sys::openat(request.source_directory, request.source_name,
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | follow));
  if (!in) {
    return source_failure(errno);
  }
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) {
    return source_failure(errno);
  }
  if (!S_ISREG(source.st_mode)) {
    return not_a_file();
  }
  for (int attempt = 1;; ++attempt) {
    struct stat after {};
    copy_result result =
        copy_once(request, in.get(), source, after, slot, name, times, held, partial, resumed);
    if (result.result != copy_result::outcome::failed ||
        result.why.what != problem::source_changed || attempt == copy_attempts) {
      return result;
    }
    source = after;
    // The copy reads from the descriptor's offset, which the last one left at the end.
    if (::lseek(in.get(), 0, SEEK_SET) < 0) {
      return source_failure(errno);
    }
  }
}

}  // namespace

copy_result make_copy(const copy_request& request, temp_files::slot& slot, pending_copy& pending) {
  pending = {};
  copy_result result = request.as_link
                           ? copy_link(request, slot, pending.name, pending.times)
                           : copy_to_temporary(request, slot, pending.name, pending.times,
                                               pending.held, pending.partial, pending.resumed);
  pending.waiting = result.result == copy_result::outcome::copied;
  progress::file_ends(pending.waiting);
  return result;
}

copy_result commit_copy(const copy_request& request, pending_copy& pending,
                        temp_files::slot& slot) {
  pending.waiting = false;
  if (sys::renameat(request.target_directory, pending.name.data(), request.target_directory,
                    request.target_name) != 0) {
    const int error = errno;
    // Asked before the temporary is removed here: ENOENT says either.
    const bool vanished = temporary_vanished(error, request.target_directory, pending.name);
    discard(request.target_directory, pending.name, slot);
    pending.held.reset();
    if (vanished) {
      return ended({problem::temporary_removed, side::target, 0, exit_failed});
    }
    if (is_invalid_name(error, request.target_directory, request.target_name)) {
      return ended({problem::invalid_name, side::target, 0, exit_failed});
    }
    return target_failure(error);
  }
  // Under its final name the copy is no longer a temporary another run might take.
  pending.held.reset();
  slot.disarm();
  // The data is whole under its final name already; only its time is put
  // right, so a failure here is not one of the copy.
  if (request.time_after_rename) {
    sys::utimensat(request.target_directory, request.target_name, pending.times,
                   AT_SYMLINK_NOFOLLOW);
  }
  return {};
}

void drop_copy(int target_directory, pending_copy& pending, temp_files::slot& slot) {
  if (!pending.waiting) {
    return;
  }
  pending.waiting = false;
  if (pending.partial && pending.resumed) {
    pending.held.reset();
    return;
  }
  discard(target_directory, pending.name, slot);
  pending.held.reset();
}

copy_result copy_file(const copy_request& request, temp_files::slot& slot) {
  pending_copy pending;
  const copy_result made = make_copy(request, slot, pending);
  if (!pending.waiting) {
    return made;
  }
  // The descriptor that holds the copy flushes the pages its writes left.
  if (request.flush_before_rename && !request.as_link &&
      sys::restarting([&] { return ::fsync(pending.held.get()); }) != 0) {
    const int error = errno;
    drop_copy(request.target_directory, pending, slot);
    return target_failure(error);
  }
  const copy_result renamed = commit_copy(request, pending, slot);
  return renamed.result == copy_result::outcome::copied ? made : renamed;
}

}  // namespace xcopy
