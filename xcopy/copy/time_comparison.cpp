// The /d comparison and the measurement of a file system's time rounding.
#include "xcopy/copy/time_comparison.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "xcopy/copy/temp_files.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/sys/unique_fd.h"

namespace xcopy {
namespace {

constexpr std::int64_t billion = 1'000'000'000;

// What is assumed when nothing could be measured: a time with no fraction of a
// second may have lost up to 2 seconds (FAT); a finer one, nothing.
std::int64_t assumed_rounding(const struct timespec& target) {
  return target.tv_nsec == 0 ? 2 * billion - 1 : 0;
}

}  // namespace

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * billion + t.tv_nsec;
}

std::int64_t time_comparison::rounding_of(const struct timespec (&read_back)[probe_count]) {
  std::int64_t rounding = 0;
  for (std::size_t i = 0; i < probe_count; ++i) {
    rounding = std::max(rounding, probe_times[i] - nanoseconds(read_back[i]));
  }
  return rounding;
}

std::int64_t time_comparison::measure_rounding(int directory) {
  unique_fd probe(sys::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  temp_files::name name{};
  temp_files::slot& record = temp_files::slot_at(temp_files::probe_slot);
  const bool named = !probe;
  struct stat folder {};
  if (named) {
    // The folder's times are put back afterwards: a re-run that copies
    // nothing leaves the target as it was.
    if (::fstat(directory, &folder) != 0) {
      return -1;
    }
    probe.reset(temp_files::create_probe(directory, name, record));
    if (!probe) {
      return -1;
    }
  }
  struct timespec read_back[probe_count] = {};
  bool measured = true;
  for (std::size_t i = 0; i < probe_count && measured; ++i) {
    const struct timespec set {
      static_cast<time_t>(probe_times[i] / billion), static_cast<long>(probe_times[i] % billion)
    };
    const struct timespec times[2] = {set, set};
    struct stat got {};
    measured = sys::futimens(probe.get(), times) == 0 && ::fstat(probe.get(), &got) == 0;
    read_back[i] = got.st_mtim;
  }
  probe.reset();
  if (named) {
    temp_files::remove_probe(directory, name, record, folder);
  }
  return measured ? rounding_of(read_back) : -1;
}

bool time_comparison::source_is_newer(const struct stat& source, const struct stat& target,
                                      int target_directory) {
  const std::int64_t later_by = nanoseconds(source.st_mtim) - nanoseconds(target.st_mtim);
  const bool same_size = source.st_size == target.st_size;
  // A target of the source's time but another size is no copy of it (a power
  // cut can leave a renamed copy whose data never reached the disk): copied again.
  if (later_by == 0 || (later_by > 0 && !same_size)) {
    return !same_size;
  }
  if (later_by < 0 && same_size) {
    return false;
  }
  std::int64_t measured_rounding = 0;
  {
    // Measured while the lock is held, so that a file system is measured once.
    const std::lock_guard lock(mutex_);
    auto found = std::find_if(known_.begin(), known_.end(),
                              [&](const measured& m) { return m.device == target.st_dev; });
    if (found == known_.end()) {
      known_.push_back({target.st_dev, measure_rounding(target_directory)});
      found = known_.end() - 1;
    }
    measured_rounding = found->rounding;
  }
  const std::int64_t rounding =
      measured_rounding >= 0 ? measured_rounding : assumed_rounding(target.st_mtim);
  if (later_by < 0) {
    // A target later within the rounding (a file system that rounds to the
    // nearest step) has the source's time; of another size, it is no copy of it.
    return -later_by <= rounding;
  }
  return later_by > rounding;
}

}  // namespace xcopy
