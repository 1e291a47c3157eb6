// The file systems a run writes into: one record of each, of what the copy
// path must know of it (how it flushes, whether it folds case, how its driver
// treats a renamed file's time), and the flushes that make what the run wrote
// there durable: a copy's data before its name, and everything before the
// count line.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "xcopy/sys/unique_fd.h"

namespace xcopy {

class target_filesystems {
 public:
  // One file system the run writes into. What its type tells is set before
  // the record is handed out and never changes; what is learnt later, by the
  // walk or the flushes, while workers read it, is atomic.
  struct filesystem {
    dev_t device = 0;
    unique_fd folder;  // a folder of it, open for syncfs
    // A FUSE driver: it gets a flush of its own, which it passes on to its
    // disk, and its renames may lose a file's time.
    bool fuse = false;
    // Its folders may fold case one by one (ext4, f2fs and tmpfs with
    // casefold): then each folder not made by this run is asked for itself,
    // and `folds_case` is not used.
    bool folds_per_folder = false;
    // Whether anything can be made more durable there: not on tmpfs or
    // ramfs, which forget everything at a power cut anyway, nor where syncfs
    // was refused.
    std::atomic<bool> flushable{true};
    // Something was written since the last flush.
    std::atomic<bool> changed{false};
    // Learnt by the walk (case_probe) from the first of its folders that can
    // tell: -1 while not known, else 0 or 1.
    // Whether names that differ only in case are one entry throughout.
    std::atomic<std::int8_t> folds_case{-1};
    // Whether a renamed file keeps its time, asked of FUSE drivers only
    // (fusefat gives it the time of the rename); unknown counts as keeping it.
    std::atomic<std::int8_t> renamed_keeps_time{-1};
  };

  // `writes`: false for a run that only lists, which then flushes nothing.
  explicit target_filesystems(bool writes) : writes_(writes) {}

  // The record of the file system of `folder` (an open folder on `device`),
  // made the first time; null when the run writes nothing. Main thread only.
  filesystem* note(int folder, dev_t device);

  // Marks `fs` as written to; any thread.
  static void changed(filesystem* fs) {
    if (fs != nullptr && fs->flushable.load(std::memory_order_relaxed)) {
      fs->changed.store(true, std::memory_order_release);
    }
  }
  // Whether copies into `fs` wait for a flush before their names are given.
  static bool wants_flush(const filesystem* fs) {
    return fs != nullptr && fs->flushable.load(std::memory_order_relaxed);
  }
  // Whether a copy renamed into place on `fs` must be given its time again.
  static bool time_lost_on_rename(const filesystem* fs) {
    return fs != nullptr && fs->renamed_keeps_time.load(std::memory_order_relaxed) == 0;
  }

  // Makes everything written into the changed file systems durable: 0, or the
  // first error met (an I/O error, a full disk); a file system that refuses
  // to be flushed is left alone from then on. Any one thread at a time.
  int flush();

  // How many flushes were made (syncfs and fsync calls).
  std::size_t flushes() const { return flushes_.load(std::memory_order_relaxed); }

 private:
  bool writes_;
  mutable std::mutex mutex_;  // `all_` grows on the main thread while a flush reads it
  std::vector<std::unique_ptr<filesystem>> all_;
  std::atomic<std::size_t> flushes_{0};
};

}  // namespace xcopy
