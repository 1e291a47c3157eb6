// When a source file counts as newer than its copy (/d), on target file systems
// that keep times to the nanosecond and on those that round them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace xcopy {

// Whether two stamps are the same to the nanosecond.
inline bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The rule: the source is newer when its modification time is later than the
// target's by more than the target file system can have rounded away. A copy
// gets the source's exact time, which the target file system may round down
// (whole seconds, 2-second FAT times, 100 ns); so a later time within that
// rounding is the same time, not a newer one, and an unchanged file is never
// copied again. Should a source have the target's time, or be later or
// earlier than it within that rounding (a file system may round to the nearest
// step), and differ in size, the target is no whole copy of it (the source was
// changed after its copy, or a power cut left a name whose data never reached
// the disk) and it counts as newer after all.
//
// The rounding is measured once per target file system on an unnamed file
// (O_TMPFILE, which adds no entry to any folder and vanishes when closed), or,
// where the file system cannot make one (FUSE drivers of FAT, exFAT, NTFS), on
// an empty file under a temporary name, made and removed as copies are. Where
// neither can be done, a target time with no fraction of a second is taken to
// be rounded by up to 2 seconds, the coarsest common rounding.
//
// One object serves every thread of a run; its measurements are kept under a lock.
class time_comparison {
 public:
  // Whether `source` is newer than `target`, which is in the open folder
  // `target_directory`. Safe to call from any thread.
  bool source_is_newer(const struct stat& source, const struct stat& target, int target_directory);

  // The largest amount, in nanoseconds, by which the file system that holds
  // `directory` rounds a modification time down: 0 for exact times, -1 when it
  // cannot be measured.
  static std::int64_t measure_rounding(int directory);

  // The times a probe sets, in nanoseconds: fractions near both ends and in
  // the middle of an odd second, so that rounding down (to 2 seconds too), to
  // the nearest and up all show, and the end of an even second, so that
  // rounding to the nearest 2 seconds shows.
  static constexpr std::size_t probe_count = 4;
  static constexpr std::int64_t probe_times[probe_count] = {
      1'000'000'001'999'999'999, 1'000'000'001'500'000'000, 1'000'000'001'000'000'001,
      1'000'000'000'999'999'999};

  static std::int64_t rounding_of(const struct timespec (&read_back)[probe_count]);

 private:
  struct measured {
    dev_t device;
    std::int64_t rounding;
  };
  std::mutex mutex_;             // guards known_
  std::vector<measured> known_;  // one entry per target file system met
};

// Nanoseconds since the epoch.
std::int64_t nanoseconds(const struct timespec& t);

}  // namespace xcopy
