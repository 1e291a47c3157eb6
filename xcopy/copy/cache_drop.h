// Large copies that do not fill the page cache (/j).
//
// A copy of a 20 GiB image through the page cache leaves 20 GiB of its source
// and of its copy there, pushing out what every other program had cached. With
// /j the copy is written out a step behind the copying, and once a step is on
// the disk its pages are dropped, from the copy and from the source (pages of
// the source that are still to be written out stay: they are not ours to
// wait for, and the kernel frees them once it has written them). One step
// is being written while the next is copied, so the disk stays busy and the
// cache holds about two steps of the file at any time.
#pragma once

#include <sys/types.h>

namespace xcopy {

class cache_dropper {
 public:
  // Files from this size on are copied this way. Smaller ones are left to the
  // kernel: waiting for the disk once per file would cost more than they take.
  static constexpr off_t from_size = off_t{8} << 20;
  // How much is copied between two waits for the disk.
  static constexpr off_t step = off_t{8} << 20;

  // For a copy from `in` to `out` that starts at `start` in both.
  cache_dropper(int in, int out, off_t start);

  // The copy has reached `offset`. Returns 0, or the errno of a failed write to the disk.
  int reached(off_t offset);
  // The copy is complete at `end`: waits for the rest and drops it.
  int finish(off_t end);

 private:
  // Waits for everything up to `end` to be on the disk, then drops it.
  int drop_until(off_t end);

  int in_;
  int out_;
  off_t dropped_;  // below this, on the disk and out of the cache
  off_t started_;  // below this, being written
};

}  // namespace xcopy
