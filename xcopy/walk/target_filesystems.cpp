// The records of the target file systems, made from their type, and their
// flushes: one syncfs per file system written to, however many files went there.
#include "xcopy/walk/target_filesystems.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "xcopy/sys/system_calls.h"

namespace xcopy {
namespace {

#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif
#ifndef F2FS_SUPER_MAGIC
#define F2FS_SUPER_MAGIC 0xF2F52010
#endif

// Errors that say the file system (or a sandbox around the run) does not do
// flushes at all, rather than that written data was lost.
bool refused(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EPERM ||
         error == EACCES || error == EROFS;
}

}  // namespace

target_filesystems::filesystem* target_filesystems::note(int folder, dev_t device) {
  if (!writes_ || folder < 0) {
    return nullptr;
  }
  const std::lock_guard lock(mutex_);
  for (const auto& fs : all_) {
    if (fs->device == device) {
      return fs.get();
    }
  }
  auto fs = std::make_unique<filesystem>();
  fs->device = device;
  fs->folder.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  struct statfs about {};
  if (::fstatfs(folder, &about) == 0) {
    const auto type = static_cast<unsigned long>(about.f_type);
    fs->flushable.store(type != TMPFS_MAGIC && type != RAMFS_MAGIC);
    fs->fuse = type == FUSE_SUPER_MAGIC;
    // The file systems whose folders fold case one by one (chattr +F).
    fs->folds_per_folder =
        type == EXT4_SUPER_MAGIC || type == F2FS_SUPER_MAGIC || type == TMPFS_MAGIC;
  }
  if (!fs->folder) {
    fs->flushable.store(false);
  }
  all_.push_back(std::move(fs));
  return all_.back().get();
}

int target_filesystems::flush() {
  std::vector<filesystem*> due;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& fs : all_) {
      if (fs->flushable.load() && fs->changed.exchange(false, std::memory_order_acq_rel)) {
        due.push_back(fs.get());
      }
    }
  }
  int first_error = 0;
  for (filesystem* fs : due) {
    // syncfs writes the file system's dirty data and inodes and commits its
    // journal once, for every file written since the last one.
    int error = 0;
    flushes_.fetch_add(1, std::memory_order_relaxed);
    const int folder = fs->folder.get();
    if (sys::restarting([&] { return ::syncfs(folder); }) != 0) {
      error = errno;
    } else if (fs->fuse) {
      // The kernel's syncfs reaches a FUSE driver's page cache but not its
      // disk; a folder's fsync is passed on to the driver, which flushes its
      // device.
      flushes_.fetch_add(1, std::memory_order_relaxed);
      if (sys::restarting([&] { return ::fsync(folder); }) != 0 && !refused(errno)) {
        error = errno;
      }
    }
    if (error != 0 && refused(error)) {
      fs->flushable.store(false);
      error = 0;
    }
    if (error != 0 && first_error == 0) {
      first_error = error;
    }
  }
  return first_error;
}

}  // namespace xcopy
