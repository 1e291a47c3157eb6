// Naming, recognising and opening the partial copies of /z.
#include "xcopy/copy/partial_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "xcopy/copy/leftovers.h"
#include "xcopy/copy/time_comparison.h"
#include "xcopy/sys/system_calls.h"
#include "xcopy/sys/unique_fd.h"

namespace xcopy::partial_copies {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

// FNV-1a: the names only need to tell copies apart, not resist an attacker.
class hasher {
 public:
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      value_ = (value_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    // A separator, so that ("ab", "c") and ("a", "bc") hash apart.
    value_ = (value_ ^ 0xffU) * 0x100000001b3ULL;
  }
  void add(std::int64_t number) { add(std::to_string(number)); }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// This boot's identity, read once. Where the kernel does not tell it, a value
// of this process stands in: a partial copy is then only ever continued by
// the run that wrote it, which is to say never, and nothing untrustworthy is.
const std::string& boot_id() {
  static const std::string id = [] {
    std::string text;
    const int fd = sys::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[64];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        text.assign(buffer, static_cast<std::size_t>(got));
      }
      sys::close(fd);
    }
    if (text.empty()) {
      text = "process " + std::to_string(::getpid()) + " " +
             std::to_string(reinterpret_cast<std::uintptr_t>(&text));
    }
    return text;
  }();
  return id;
}

bool is_hex_digit(char c) {
  return hex_digits.find(c) != std::string_view::npos;
}

}  // namespace

bool is_partial_name(std::string_view file_name) {
  if (file_name.size() != name_length || !file_name.starts_with(prefix)) {
    return false;
  }
  for (const char c : file_name.substr(prefix.size())) {
    if (!is_hex_digit(c)) {
      return false;
    }
  }
  return true;
}

temp_files::name name_for(std::string_view target_name, const struct stat& source, mode_t mode) {
  hasher of_name;
  of_name.add(target_name);
  hasher of_copy;
  of_copy.add(boot_id());
  of_copy.add(target_name);
  of_copy.add(static_cast<std::int64_t>(source.st_size));
  of_copy.add(static_cast<std::int64_t>(source.st_mtim.tv_sec));
  of_copy.add(static_cast<std::int64_t>(source.st_mtim.tv_nsec));
  of_copy.add(static_cast<std::int64_t>(mode));
  temp_files::name result{};
  std::size_t at = 0;
  for (const char c : prefix) {
    result[at++] = c;
  }
  for (std::uint64_t bits : {of_name.value(), of_copy.value()}) {
    for (std::size_t i = 0; i < hash_length; ++i) {
      result[at + hash_length - 1 - i] = hex_digits[bits & 0xf];
      bits >>= 4;
    }
    at += hash_length;
  }
  result[at] = '\0';
  return result;
}

bool is_partial_of(std::string_view partial_name, std::string_view target_name) {
  if (!is_partial_name(partial_name)) {
    return false;
  }
  const temp_files::name expected = name_for(target_name, {}, 0);
  const std::size_t length = prefix.size() + hash_length;
  return partial_name.substr(0, length) == std::string_view(expected.data(), length);
}

int open(int directory, const temp_files::name& name, mode_t mode, int access, off_t source_size,
         off_t& resume_at) {
  // Anyone may compute the name, so whatever stands there is looked at before
  // a byte is written: opened without following a link and without waiting
  // for a FIFO's other end, it is continued only when it is a regular file with
  // one link of the user running the copy. Anything else is set aside.
  constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  unique_fd fd(sys::openat(directory, name.data(), access | flags));
  bool created = false;
  if (!fd && errno == ENOENT) {
    fd.reset(
        sys::openat(directory, name.data(), access | flags | O_CREAT | O_EXCL, open_mode(mode)));
    created = true;
  }
  if (!fd) {
    // A link, a socket, a file this user may not open, or one planted since
    // the look for it: not a copy of ours to continue.
    if (errno == ELOOP || errno == ENXIO || errno == EACCES || errno == EPERM || errno == EEXIST ||
        errno == EISDIR) {
      errno = EEXIST;
    }
    return -1;
  }
  // Closes the file and fails with `error`, which the close must not change.
  const auto fail = [&fd](int error) {
    fd.reset();
    errno = error;
    return -1;
  };
  // Two runs continuing the same copy at once would mix their writes: the
  // second one leaves it to the first. The same hold keeps other runs from
  // taking it for a leftover; it comes before the look, so that a copy that
  // another run removed just before is seen to have no name any more.
  if (!leftovers::hold(fd.get())) {
    return fail(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(errno);
  }
  if (!leftovers::is_ours(st)) {
    return fail(EEXIST);
  }
  resume_at = created ? 0 : st.st_size;
  // A change of status marks the copy as taken up by this run, so that the
  // clean-up at the end of its folder keeps it should this run fail again.
  if (resume_at > 0 && sys::fchmod(fd.get(), open_mode(mode)) != 0) {
    return fail(errno);
  }
  if (resume_at > source_size) {
    if (sys::restarting([&] { return ::ftruncate(fd.get(), 0); }) != 0) {
      return fail(errno);
    }
    resume_at = 0;
  }
  return fd.release();
}

bool look_at(int directory, std::string_view name, found_partial& found) {
  found.name = name;
  struct stat st {};
  if (sys::fstatat(directory, found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (!leftovers::is_ours(st)) {
    errno = EEXIST;
    return false;
  }
  found.changed = st.st_ctim;
  found.size = st.st_size;
  return true;
}

void take_partials_of(std::string_view target_name, std::vector<found_partial>& found,
                      std::vector<found_partial>& taken) {
  for (std::size_t i = 0; i < found.size();) {
    if (is_partial_of(found[i].name, target_name)) {
      taken.push_back(std::move(found[i]));
      found.erase(found.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

bool remove_untouched(int directory, const std::vector<found_partial>& partials) {
  bool removed = false;
  for (const found_partial& partial : partials) {
    // Any change by this run, a write or the mark that open() sets when it
    // takes a copy up, moves the status change time: the kernel gives a
    // change after a look at the time a later stamp than the one seen. A run
    // that continues it now holds it.
    unique_fd held;
    struct stat now {};
    if (leftovers::examine(directory, partial.name.c_str(), false, held, now) !=
        leftovers::state::ours) {
      continue;  // finished and renamed into place, or another run's now
    }
    const bool untouched = same_time(now.st_ctim, partial.changed) && now.st_size == partial.size;
    if (untouched && ::unlinkat(directory, partial.name.c_str(), 0) == 0) {
      removed = true;
    }
  }
  return removed;
}

}  // namespace xcopy::partial_copies
