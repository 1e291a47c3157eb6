// Whether one source file is copied: each case builds a real source and target
// folder, so that the lookups, links and inodes are the file system's own.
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
void PrintTo(const decision& d, std::ostream* out) {
  *out << "{verdict " << static_cast<int>(d.what) << ", failure " << static_cast<int>(d.why)
       << ", errno " << d.error << ", target_exists " << d.target_exists << "}";
}

bool operator==(const decision& a, const decision& b) {
  return a.what == b.what && a.why == b.why && a.error == b.error &&
         a.target_exists == b.target_exists;
}

namespace {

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
  presence there = presence::present;
  target_folder folder = target_folder::own;
  bool through_link = false;
  filters with = {};
  bool needs_exact_times = false;  // sub-second differences that must survive
  decision expected = {};
};

void PrintTo(const decision_case& c, std::ostream* out) {
  *out << c.what;
}

decision copies(bool replaces) {
  decision d;
  d.what = decision::verdict::copy;
  d.target_exists = replaces;
  return d;
}

decision skips() {
  return {};
}

decision fails(decision::failure why, int error = 0) {
  decision d;
  d.what = decision::verdict::fail;
  d.why = why;
  d.error = error;
  return d;
}

using failure = decision::failure;
constexpr entry no_entry{.is = kind::none};
constexpr filters newer{.dates = date_filter::newer_than_target};
constexpr filters existing_only{.existing = target_filter::existing_only};

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
  }
}

void set_time(int folder, const char* name, std::int64_t mtime) {
  const std::int64_t at = static_cast<std::int64_t>(base_seconds) * second + mtime;
  const struct timespec t { static_cast<time_t>(at / second), static_cast<long>(at % second) };
  const struct timespec times[2] = {t, t};
  check(::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat");
}

void make_file(int folder, const char* name, const entry& e) {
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
    request_.there = c.there;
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
bool keeps_nanoseconds(int folder) {
  return time_comparison::measure_rounding(folder) == 0;
}

const decision_case cases[] = {
    // Plain copies: what the listing says, and what a lookup finds when it says nothing.
    {.what = "new file", .target = no_entry, .there = presence::absent, .expected = copies(false)},
    {.what = "target folder not made yet, whatever the presence says",
     .target = no_entry,
     .there = presence::present,
     .folder = target_folder::not_made_yet,
     .expected = copies(false)},
    {.what = "new file whose source vanished: left to the copy to report",
     .source = no_entry,
     .target = no_entry,
     .there = presence::absent,
     .expected = copies(false)},
    {.what = "existing file replaced", .expected = copies(true)},
    {.what = "unlisted name that the target lacks",
     .target = no_entry,
     .there = presence::unknown,
     .expected = copies(false)},
    {.what = "unlisted name that the target has",
     .there = presence::unknown,
     .expected = copies(true)},
    {.what = "listed name gone before it is looked at",
     .target = no_entry,
     .there = presence::present,
     .expected = copies(false)},
    {.what = "target is a link to the source: the link is replaced",
     .target = {.is = kind::link_to_other},
     .expected = copies(true)},
    {.what = "target is a dangling link",
     .target = {.is = kind::dangling_link},
     .expected = copies(true)},

    // Entries that cannot be looked at, and a folder in the file's place.
    {.what = "source gone, target present",
     .source = no_entry,
     .expected = fails(failure::source_unreadable, ENOENT)},
    {.what = "source path runs through a file",
     .source = {.is = kind::under_file},
     .expected = fails(failure::source_unreadable, ENOTDIR)},
    {.what = "followed source link loops",
     .source = {.is = kind::link_loop},
     .through_link = true,
     .expected = fails(failure::source_unreadable, ELOOP)},
    {.what = "target path runs through a file",
     .target = {.is = kind::under_file},
     .expected = fails(failure::target_unreadable, ENOTDIR)},
    {.what = "folder where the source has a file",
     .target = {.is = kind::folder},
     .expected = fails(failure::target_is_folder, EISDIR)},
    {.what = "read-only folder where the source has a file, /r",
     .target = {.is = kind::folder, .mode = 0555},
     .with = {.read_only = read_only_targets::overwrite},
     .expected = fails(failure::target_is_folder, EISDIR)},
    {.what = "unlisted folder where the source has a file",
     .target = {.is = kind::folder},
     .there = presence::unknown,
     .expected = fails(failure::target_is_folder, EISDIR)},

    // The same file under two names: copying would truncate the source.
    {.what = "target is a hard link to the source",
     .target = {.is = kind::hard_link},
     .expected = fails(failure::same_file)},
    {.what = "target folder is the source folder through a link",
     .target = no_entry,
     .folder = target_folder::source_via_link,
     .expected = fails(failure::same_file)},
    {.what = "followed source link to the target file",
     .source = {.is = kind::link_to_other},
     .through_link = true,
     .expected = fails(failure::same_file)},
    {.what = "source link not followed is not the file it points to",
     .source = {.is = kind::link_to_other},
     .expected = copies(true)},
    {.what = "same file with /d and equal times",
     .target = {.is = kind::hard_link},
     .with = newer,
     .expected = fails(failure::same_file)},
    {.what = "same read-only file",
     .source = {.mode = 0444},
     .target = {.is = kind::hard_link},
     .expected = fails(failure::same_file)},

    // Read-only targets: the owner's write bit, and /r.
    {.what = "read-only target",
     .target = {.mode = 0444},
     .expected = fails(failure::read_only_target)},
    {.what = "read-only target, /r",
     .target = {.mode = 0444},
     .with = {.read_only = read_only_targets::overwrite},
     .expected = copies(true)},
    {.what = "only group and others may write",
     .target = {.mode = 0466},
     .expected = fails(failure::read_only_target)},
    {.what = "owner may write but not read", .target = {.mode = 0200}, .expected = copies(true)},
    {.what = "read-only target of an unchanged source, /d",
     .target = {.mode = 0444},
     .with = newer,
     .expected = skips()},
    {.what = "read-only target of a newer source, /d",
     .source = {.mtime = 10 * second},
     .target = {.mode = 0444},
     .with = newer,
     .expected = fails(failure::read_only_target)},

    // /d: newer than the copy, beyond what the target can have rounded away.
    {.what = "/d, no copy yet",
     .target = no_entry,
     .there = presence::absent,
     .with = newer,
     .expected = copies(false)},
    {.what = "/d, unlisted name the target lacks",
     .target = no_entry,
     .there = presence::unknown,
     .with = newer,
     .expected = copies(false)},
    {.what = "/d, target folder not made yet",
     .target = no_entry,
     .there = presence::present,
     .folder = target_folder::not_made_yet,
     .with = newer,
     .expected = copies(false)},
    {.what = "/d, source 10 s newer",
     .source = {.mtime = 10 * second},
     .with = newer,
     .expected = copies(true)},
    {.what = "/d, same time and size", .with = newer, .expected = skips()},
    {.what = "/d, target newer",
     .target = {.mtime = 10 * second},
     .with = newer,
     .expected = skips()},
    {.what = "/d, target newer and of another size",
     .target = {.mtime = 10 * second, .size = 11},
     .with = newer,
     .expected = skips()},
    {.what = "/d, same time, another size",
     .target = {.size = 11},
     .with = newer,
     .expected = skips()},
    {.what = "/d, half a second newer",
     .source = {.mtime = second / 2},
     .with = newer,
     .needs_exact_times = true,
     .expected = copies(true)},
    {.what = "/d, one nanosecond newer",
     .source = {.mtime = 1},
     .with = newer,
     .needs_exact_times = true,
     .expected = copies(true)},

    // /d:date: modified on or after the first second of the date.
    {.what = "/d:date, modified before the date",
     .with = {.dates = date_filter::modified_since, .since = 10},
     .expected = skips()},
    {.what = "/d:date, a fraction of a second before the date",
     .source = {.mtime = -second / 2},
     .with = {.dates = date_filter::modified_since},
     .expected = skips()},
    {.what = "/d:date, modified in the date's first second",
     .source = {.mtime = second / 2},
     .with = {.dates = date_filter::modified_since},
     .expected = copies(true)},
    {.what = "/d:date, new file modified after the date",
     .source = {.mtime = 10 * second},
     .target = no_entry,
     .there = presence::absent,
     .with = {.dates = date_filter::modified_since},
     .expected = copies(false)},
    {.what = "/d:date, new file modified before the date",
     .target = no_entry,
     .there = presence::absent,
     .with = {.dates = date_filter::modified_since, .since = 10},
     .expected = skips()},
    {.what = "/d:date, new file whose source vanished",
     .source = no_entry,
     .target = no_entry,
     .there = presence::absent,
     .with = {.dates = date_filter::modified_since},
     .expected = fails(failure::source_unreadable, ENOENT)},
    {.what = "/d:date, old source over a read-only target",
     .target = {.mode = 0444},
     .with = {.dates = date_filter::modified_since, .since = 10},
     .expected = skips()},

    // /u: only files the target already has.
    {.what = "/u, listed as absent",
     .target = no_entry,
     .there = presence::absent,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, absent, source vanished: nothing to report",
     .source = no_entry,
     .target = no_entry,
     .there = presence::absent,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, target has it", .with = existing_only, .expected = copies(true)},
    {.what = "/u, unlisted name the target lacks",
     .target = no_entry,
     .there = presence::unknown,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, unlisted name the target has",
     .there = presence::unknown,
     .with = existing_only,
     .expected = copies(true)},
    {.what = "/u, target folder not made yet",
     .target = no_entry,
     .there = presence::present,
     .folder = target_folder::not_made_yet,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, listed name gone before it is looked at",
     .target = no_entry,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, folder where the source has a file",
     .target = {.is = kind::folder},
     .with = existing_only,
     .expected = fails(failure::target_is_folder, EISDIR)},
    {.what = "/u /d, target newer",
     .target = {.mtime = 10 * second},
     .with = {.dates = date_filter::newer_than_target, .existing = target_filter::existing_only},
     .expected = skips()},
    {.what = "/u /d, source newer",
     .source = {.mtime = 10 * second},
     .with = {.dates = date_filter::newer_than_target, .existing = target_filter::existing_only},
     .expected = copies(true)},
};

class FileDecisionTest : public testing::TestWithParam<decision_case> {
 protected:
  test_support::scoped_temp_dir root_{"xcopy-decision"};
};

TEST_P(FileDecisionTest, Verdict) {
  const decision_case& c = GetParam();
  const case_files files(root_.fd(), c);
  if (c.needs_exact_times && !keeps_nanoseconds(files.target_folder_fd())) {
    GTEST_SKIP() << "the file system under " << root_.path() << " rounds times";
  }
  time_comparison times;
  EXPECT_EQ(decide(files.request(), c.with.as_options(), times), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDecisionTest, testing::ValuesIn(cases));

// decide_all looks every entry up in one batch and must judge each file as
// decide does alone. All the cases go into one batch, under each set of
// filters the table uses, so that lookups of every shape (none, source only,
// target only, both, a failing one) sit side by side.
TEST(FileDecisionBatchTest, DecideAllJudgesEveryFileAsDecideDoes) {
  test_support::scoped_temp_dir root("xcopy-decision-batch");
  std::vector<unique_fd> folders;
  std::vector<std::unique_ptr<case_files>> files;
  std::vector<decision_request> requests;
  std::vector<filters> filter_sets;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "case-" + std::to_string(i);
    ASSERT_EQ(::mkdirat(root.fd(), name.c_str(), 0755), 0);
    folders.emplace_back(::openat(root.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folders.back());
    files.push_back(std::make_unique<case_files>(folders.back().get(), cases[i]));
    requests.push_back(files.back()->request());
    if (std::find(filter_sets.begin(), filter_sets.end(), cases[i].with) == filter_sets.end()) {
      filter_sets.push_back(cases[i].with);
    }
  }
  for (const filters& with : filter_sets) {
    const options opts = with.as_options();
    time_comparison times;
    std::vector<decision> batched(requests.size());
    decide_all(requests.data(), batched.data(), requests.size(), opts, times);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(batched[i], decide(requests[i], opts, times))
          << cases[i].what << ", under dates " << static_cast<int>(with.dates) << " since "
          << with.since << " existing " << static_cast<int>(with.existing) << " read-only "
          << static_cast<int>(with.read_only);
    }
  }
}

}  // namespace
}  // namespace xcopy
