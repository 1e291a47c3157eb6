// The file systems a run writes into, and the flushes that make what it wrote
// there durable: a copy's data before its name, and everything before the
// count line.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "xcopy/sys/unique_fd.h"

namespace xcopy {

class target_filesystems {
 public:
  // One file system the run writes into.
  struct filesystem {
    dev_t device = 0;
    unique_fd folder;  // a folder of it, open for syncfs
    // Whether anything can be made more durable there: not on tmpfs or
    // ramfs, which forget everything at a power cut anyway, nor where syncfs
    // was refused.
    std::atomic<bool> flushable{true};
    // A FUSE driver gets a flush of its own, which it passes on to its disk.
    bool fuse = false;
    // Something was written since the last flush.
    std::atomic<bool> changed{false};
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
