// What the file decision's table needs: entries to make in real folders, the
// options a case sets, and the verdicts it expects.
#pragma once

#include "xcopy/copy/file_decision.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "xcopy/sys/unique_fd.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {

// How a verdict shows when two differ.
inline void PrintTo(const decision& d, std::ostream* out) {
  *out << "{verdict " << static_cast<int>(d.what) << ", problem " << static_cast<int>(d.why.what)
       << (d.why.where == side::source ? " of the source" : " of the target") << ", errno "
       << d.why.error << ", exit code " << d.why.code << ", target_exists " << d.target_exists
       << "}";
}

inline bool operator==(const decision& a, const decision& b) {
  return a.what == b.what && a.why == b.why && a.target_exists == b.target_exists;
}

namespace file_decision_testing {

constexpr std::int64_t second = 1'000'000'000;
// Every time in a case is an offset from this even second, so that file
// systems that keep 2-second times store the whole-second cases unchanged.
constexpr std::time_t base_seconds = 1'700'000'000;

enum class kind : std::uint8_t {
  none,
  file,
  folder,
  under_file,     // the name is "plain/f", where "plain" is a file: ENOTDIR
  link_loop,      // source: a link to itself
  link_to_other,  // source: a link to the target file; target: a link to the source file
  hard_link,      // target: another name of the source file
  dangling_link,  // target: a link to nothing
  fifo,           // target: a FIFO
};

struct entry {
  kind is = kind::file;
  std::int64_t mtime = 0;  // nanoseconds after base_seconds
  off_t size = 10;
  mode_t mode = 0644;
};

enum class target_folder : std::uint8_t {
  own,              // a folder of its own
  source_via_link,  // the source folder, opened through a link to it
  not_made_yet,     // no folder: target_directory is -1
};

struct filters {
  date_filter dates = date_filter::any;
  std::int64_t since = 0;  // seconds after base_seconds, for /d:date
  target_filter existing = target_filter::any;
  read_only_targets read_only = read_only_targets::refuse;

  bool operator==(const filters&) const = default;

  options as_options() const {
    options o;
    o.dates = dates;
    o.modified_since = base_seconds + static_cast<std::time_t>(since);
    o.existing = existing;
    o.read_only = read_only;
    return o;
  }
};

struct decision_case {
  const char* what;
  entry source = {};  // a plain file unless the case says otherwise
  entry target = {};
  presence listed = presence::present;
  target_folder folder = target_folder::own;
  bool through_link = false;
  filters with = {};
  bool needs_exact_times = false;  // sub-second differences that must survive
  decision expected = {};
};

inline void PrintTo(const decision_case& c, std::ostream* out) {
  *out << c.what;
}

inline decision copies(bool replaces) {
  decision d;
  d.what = decision::verdict::copy;
  d.target_exists = replaces;
  return d;
}

inline decision skips() {
  return {};
}

// A file that cannot be copied fails the entry (exit code 4), its line
// naming the path on side `where`.
inline decision fails(problem what, side where, int error = 0) {
  decision d;
  d.what = decision::verdict::fail;
  d.why = {what, where, error, exit_failed};
  return d;
}
constexpr entry no_entry{.is = kind::none};
constexpr filters newer{.dates = date_filter::newer_than_target};
constexpr filters existing_only{.existing = target_filter::existing_only};

inline void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
  }
}

inline void set_time(int folder, const char* name, std::int64_t mtime) {
  const std::int64_t at = static_cast<std::int64_t>(base_seconds) * second + mtime;
  const struct timespec t {
    static_cast<time_t>(at / second), static_cast<long>(at % second)
  };
  const struct timespec times[2] = {t, t};
  check(::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat");
}

inline void make_file(int folder, const char* name, const entry& e) {
  unique_fd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  check(static_cast<bool>(fd), "openat");
  check(::ftruncate(fd.get(), e.size) == 0, "ftruncate");
  check(::fchmod(fd.get(), e.mode) == 0, "fchmod");
  fd.reset();
  set_time(folder, name, e.mtime);
}

// One case's folders on disk and the request that judges its file.
class case_files {
 public:
  case_files(int root, const decision_case& c) {
    check(::mkdirat(root, "src", 0755) == 0, "mkdirat src");
    source_.reset(::openat(root, "src", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    check(static_cast<bool>(source_), "open src");
    switch (c.folder) {
      case target_folder::own:
        check(::mkdirat(root, "dst", 0755) == 0, "mkdirat dst");
        target_.reset(::openat(root, "dst", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        break;
      case target_folder::source_via_link:
        check(::symlinkat("src", root, "dst") == 0, "symlinkat dst");
        target_.reset(::openat(root, "dst", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        break;
      case target_folder::not_made_yet:
        break;
    }
    check(c.folder == target_folder::not_made_yet || static_cast<bool>(target_), "open dst");

    if (target_) {
      target_name_ = make(target_.get(), c.target, "../src/f");
    }
    source_name_ = make(source_.get(), c.source, "../dst/f");
    if (target_ && c.target.is == kind::hard_link) {
      check(::linkat(source_.get(), "f", target_.get(), "f", 0) == 0, "linkat");
    }

    request_.source_directory = source_.get();
    request_.source_name = source_name_;
    request_.through_link = c.through_link;
    request_.target_directory = target_ ? target_.get() : -1;
    request_.target_name = target_name_;
    request_.listed = c.listed;
  }

  const decision_request& request() const { return request_; }
  int target_folder_fd() const { return target_.get(); }

 private:
  // Makes `e` as "f" in `folder` (or as "plain/f" under a file) and returns
  // its name; `other` is the path of the other side's "f" from this folder.
  static const char* make(int folder, const entry& e, const char* other) {
    switch (e.is) {
      case kind::none:
        break;
      case kind::file:
        make_file(folder, "f", e);
        break;
      case kind::folder:
        check(::mkdirat(folder, "f", 0755) == 0, "mkdirat f");
        check(::fchmodat(folder, "f", e.mode, 0) == 0, "fchmodat f");
        break;
      case kind::under_file:
        make_file(folder, "plain", e);
        return "plain/f";
      case kind::link_loop:
        check(::symlinkat("f", folder, "f") == 0, "symlinkat loop");
        break;
      case kind::link_to_other:
        check(::symlinkat(other, folder, "f") == 0, "symlinkat other");
        break;
      case kind::hard_link:
        // Made once the source exists.
        break;
      case kind::dangling_link:
        check(::symlinkat("nothing-here", folder, "f") == 0, "symlinkat dangling");
        break;
      case kind::fifo:
        check(::mkfifoat(folder, "f", e.mode) == 0, "mkfifoat f");
        break;
    }
    return "f";
  }

  unique_fd source_;
  unique_fd target_;
  const char* source_name_ = "f";
  const char* target_name_ = "f";
  decision_request request_;
};

// Whether the file system under `folder` keeps modification times to the nanosecond.
inline bool keeps_nanoseconds(int folder) {
  return time_comparison::measure_rounding(folder) == 0;
}

}  // namespace file_decision_testing
}  // namespace xcopy
