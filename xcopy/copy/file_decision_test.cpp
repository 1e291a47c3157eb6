// Whether one source file is copied: each case builds a real source and target
// folder, so that the lookups, links and inodes are the file system's own.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "xcopy/copy/file_decision_test_fixture.h"

namespace xcopy {
namespace {

using namespace file_decision_testing;

// Each row is traced through decide(): a field left out gives the common case, so a bare row
// expects a replaced file and, with /d, a skip. A vanished source of a new file still copies, as
// needed() looks nothing up for a name listed absent; under /d:date the source must be looked at,
// so the same row fails with ENOENT. Order in judge() sets other rows: the folder check comes
// before /r, the same-file check before /d's times, and /d's skip before the read-only refusal.
// Only the owner's write bit counts, so 0466 is refused and 0200 is not.
const decision_case cases[] = {
    // Plain copies: what the listing says, and what a lookup finds when it says nothing.
    {.what = "new file", .target = no_entry, .listed = presence::absent, .expected = copies(false)},
    {.what = "target folder not made yet, whatever the presence says",
     .target = no_entry,
     .listed = presence::present,
     .folder = target_folder::not_made_yet,
     .expected = copies(false)},
    {.what = "new file whose source vanished: left to the copy to report",
     .source = no_entry,
     .target = no_entry,
     .listed = presence::absent,
     .expected = copies(false)},
    {.what = "existing file replaced", .expected = copies(true)},
    {.what = "unlisted name that the target lacks",
     .target = no_entry,
     .listed = presence::unknown,
     .expected = copies(false)},
    {.what = "unlisted name that the target has",
     .listed = presence::unknown,
     .expected = copies(true)},
    {.what = "listed name gone before it is looked at",
     .target = no_entry,
     .listed = presence::present,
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
     .expected = fails(problem::unable_to_read, side::source, ENOENT)},
    {.what = "source path runs through a file",
     .source = {.is = kind::under_file},
     .expected = fails(problem::unable_to_read, side::source, ENOTDIR)},
    {.what = "followed source link loops",
     .source = {.is = kind::link_loop},
     .through_link = true,
     .expected = fails(problem::unable_to_read, side::source, ELOOP)},
    {.what = "target path runs through a file",
     .target = {.is = kind::under_file},
     .expected = fails(problem::unable_to_read, side::target, ENOTDIR)},
    {.what = "folder where the source has a file",
     .target = {.is = kind::folder},
     .expected = fails(problem::unable_to_create_file, side::target, EISDIR)},
    {.what = "read-only folder where the source has a file, /r",
     .target = {.is = kind::folder, .mode = 0555},
     .with = {.read_only = read_only_targets::overwrite},
     .expected = fails(problem::unable_to_create_file, side::target, EISDIR)},
    {.what = "unlisted folder where the source has a file",
     .target = {.is = kind::folder},
     .listed = presence::unknown,
     .expected = fails(problem::unable_to_create_file, side::target, EISDIR)},

    // The same file under two names: copying would truncate the source.
    {.what = "target is a hard link to the source",
     .target = {.is = kind::hard_link},
     .expected = fails(problem::onto_itself, side::source)},
    {.what = "target folder is the source folder through a link",
     .target = no_entry,
     .folder = target_folder::source_via_link,
     .expected = fails(problem::onto_itself, side::source)},
    {.what = "followed source link to the target file",
     .source = {.is = kind::link_to_other},
     .through_link = true,
     .expected = fails(problem::onto_itself, side::source)},
    {.what = "source link not followed is not the file it points to",
     .source = {.is = kind::link_to_other},
     .expected = copies(true)},
    {.what = "same file with /d and equal times",
     .target = {.is = kind::hard_link},
     .with = newer,
     .expected = fails(problem::onto_itself, side::source)},
    {.what = "same read-only file",
     .source = {.mode = 0444},
     .target = {.is = kind::hard_link},
     .expected = fails(problem::onto_itself, side::source)},

    // Read-only targets: the owner's write bit, and /r.
    {.what = "read-only target",
     .target = {.mode = 0444},
     .expected = fails(problem::read_only_target, side::target)},
    {.what = "read-only target, /r",
     .target = {.mode = 0444},
     .with = {.read_only = read_only_targets::overwrite},
     .expected = copies(true)},
    {.what = "only group and others may write",
     .target = {.mode = 0466},
     .expected = fails(problem::read_only_target, side::target)},
    {.what = "owner may write but not read", .target = {.mode = 0200}, .expected = copies(true)},
    {.what = "read-only target of an unchanged source, /d",
     .target = {.mode = 0444},
     .with = newer,
     .expected = skips()},
    {.what = "read-only target of a newer source, /d",
     .source = {.mtime = 10 * second},
     .target = {.mode = 0444},
     .with = newer,
     .expected = fails(problem::read_only_target, side::target)},

    // /d: newer than the copy, beyond what the target can have rounded away.
    {.what = "/d, no copy yet",
     .target = no_entry,
     .listed = presence::absent,
     .with = newer,
     .expected = copies(false)},
    {.what = "/d, unlisted name the target lacks",
     .target = no_entry,
     .listed = presence::unknown,
     .with = newer,
     .expected = copies(false)},
    {.what = "/d, target folder not made yet",
     .target = no_entry,
     .listed = presence::present,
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
     .expected = copies(true)},
    // What a power cut can leave: the name and time of a copy whose data never
    // reached the disk.
    {.what = "/d, same time, empty target",
     .target = {.size = 0},
     .with = newer,
     .expected = copies(true)},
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

    // /d and a target entry of another kind: its time says nothing of the file.
    // A link is made now, long after the source's time, so by its own time it
    // would look up to date.
    {.what = "/d, target is a link to the source: replaced",
     .target = {.is = kind::link_to_other},
     .with = newer,
     .expected = copies(true)},
    {.what = "/d, target is a dangling link: replaced",
     .target = {.is = kind::dangling_link},
     .with = newer,
     .expected = copies(true)},
    {.what = "/u /d, target is a link",
     .target = {.is = kind::link_to_other},
     .with = {.dates = date_filter::newer_than_target, .existing = target_filter::existing_only},
     .expected = copies(true)},
    {.what = "FIFO where the source has a file",
     .target = {.is = kind::fifo},
     .expected = fails(problem::wrong_kind_target, side::target)},
    {.what = "/d, FIFO where the source has a file",
     .target = {.is = kind::fifo},
     .with = newer,
     .expected = fails(problem::wrong_kind_target, side::target)},
    {.what = "/u, unlisted FIFO where the source has a file",
     .target = {.is = kind::fifo},
     .listed = presence::unknown,
     .with = existing_only,
     .expected = fails(problem::wrong_kind_target, side::target)},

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
     .listed = presence::absent,
     .with = {.dates = date_filter::modified_since},
     .expected = copies(false)},
    {.what = "/d:date, new file modified before the date",
     .target = no_entry,
     .listed = presence::absent,
     .with = {.dates = date_filter::modified_since, .since = 10},
     .expected = skips()},
    {.what = "/d:date, new file whose source vanished",
     .source = no_entry,
     .target = no_entry,
     .listed = presence::absent,
     .with = {.dates = date_filter::modified_since},
     .expected = fails(problem::unable_to_read, side::source, ENOENT)},
    {.what = "/d:date, old source over a read-only target",
     .target = {.mode = 0444},
     .with = {.dates = date_filter::modified_since, .since = 10},
     .expected = skips()},

    // /u: only files the target already has.
    {.what = "/u, listed as absent",
     .target = no_entry,
     .listed = presence::absent,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, absent, source vanished: nothing to report",
     .source = no_entry,
     .target = no_entry,
     .listed = presence::absent,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, target has it", .with = existing_only, .expected = copies(true)},
    {.what = "/u, unlisted name the target lacks",
     .target = no_entry,
     .listed = presence::unknown,
     .with = existing_only,
     .expected = skips()},
    {.what = "/u, unlisted name the target has",
     .listed = presence::unknown,
     .with = existing_only,
     .expected = copies(true)},
    {.what = "/u, target folder not made yet",
     .target = no_entry,
     .listed = presence::present,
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
     .expected = fails(problem::unable_to_create_file, side::target, EISDIR)},
    {.what = "/u /d, target newer",
     .target = {.mtime = 10 * second},
     .with = {.dates = date_filter::newer_than_target, .existing = target_filter::existing_only},
     .expected = skips()},
    {.what = "/u /d, source newer",
     .source = {.mtime = 10 * second},
     .with = {.dates = date_filter::newer_than_target, .existing = target_filter::existing_only},
     .expected = copies(true)},
};

// A parameterised suite: each row of `cases` reaches the test body through GetParam(), and gtest
// builds a new fixture, with its own root folder, for every row.
class FileDecisionTest : public testing::TestWithParam<decision_case> {
 protected:
  test_support::scoped_temp_dir root_{"xcopy-decision"};
};

// One row per run: its entries are made, the request is taken from them, and decide() alone is
// compared with the row's expected decision.
TEST_P(FileDecisionTest, Verdict) {
  const decision_case& c = GetParam();
  // Kept for the whole body: the request taken from it refers to folders by descriptor, which must
  // stay open while decide() runs.
  const case_files files(root_.fd(), c);
  // The half-second and one-nanosecond rows only hold where the target keeps sub-second times; a
  // file system that rounds them would make both times equal, and /d would then skip a file the
  // row expects copied.
  if (c.needs_exact_times && !keeps_nanoseconds(files.target_folder_fd())) {
    GTEST_SKIP() << "the file system under " << root_.path() << " rounds times";
  }
  // A fresh time_comparison for each row: decide() takes it by non-const reference and may change
  // it, so rows do not share whatever it keeps.
  time_comparison times;
  // The whole decision is compared, not just its verdict: the failure's problem, side and error,
  // and whether a copy replaces an existing target, which judge() sets only when the target entry
  // is present.
  EXPECT_EQ(decide(files.request(), c.with.as_options(), times), c.expected);
}

// Turns every row of the table into its own test instance.
INSTANTIATE_TEST_SUITE_P(Cases, FileDecisionTest, testing::ValuesIn(cases));

// decide_all looks every entry up in one batch and must judge each file as
// decide does alone. All the cases go into one batch, under each set of
// filters the table uses, so that lookups of every shape (none, source only,
// target only, both, a failing one) sit side by side.
TEST(FileDecisionBatchTest, DecideAllJudgesEveryFileAsDecideDoes) {
  // One root for the whole batch, with a subfolder for each row beneath it.
  test_support::scoped_temp_dir root("xcopy-decision-batch");
  // The open subfolders, kept for the test's life because the requests refer to them by
  // descriptor.
  std::vector<unique_fd> folders;
  std::vector<std::unique_ptr<case_files>> files;
  std::vector<decision_request> requests;
  std::vector<filters> filter_sets;
  // Each row gets its own folder named by its index, so the entries of one row never meet those of
  // another, even where rows use the same names.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "case-" + std::to_string(i);
    ASSERT_EQ(::mkdirat(root.fd(), name.c_str(), 0755), 0);
    // Opened as a directory so that case_files and the request can name entries relative to it.
    folders.emplace_back(::openat(root.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folders.back());
    // Held through unique_ptr so each case_files keeps one address as the vector grows, while the
    // requests taken from it sit beside it.
    files.push_back(std::make_unique<case_files>(folders.back().get(), cases[i]));
    requests.push_back(files.back()->request());
    // Each distinct filter set is kept once, compared with ==, so decide_all runs once per set
    // rather than once per row.
    if (std::find(filter_sets.begin(), filter_sets.end(), cases[i].with) == filter_sets.end()) {
      filter_sets.push_back(cases[i].with);
    }
  }
  // Every request is judged under every set, also rows written for other filters: the expected
  // values in the table are not used here, only agreement with decide().
  for (const filters& with : filter_sets) {
    const options opts = with.as_options();
    // One time_comparison shared by the batch call and the single calls it is compared with, as
    // decide_all and decide both take one by reference.
    time_comparison times;
    std::vector<decision> batched(requests.size());
    // Rows needing no lookup, the source only, the target only, or both sit side by side, which
    // checks the offsets decide_all keeps: if row 0 takes batch entries 0 and 1 and row 1 needs
    // only its target, row 1's first lookup must be entry 2.
    decide_all(requests.data(), batched.data(), requests.size(), opts, times);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // The message names the row and the filter set, enums as integers, since one row is checked
      // under several sets and the row alone would not tell which set disagreed.
      EXPECT_EQ(batched[i], decide(requests[i], opts, times))
          << cases[i].what << ", under dates " << static_cast<int>(with.dates) << " since "
          << with.since << " existing " << static_cast<int>(with.existing) << " read-only "
          << static_cast<int>(with.read_only);
    }
  }
}

}  // namespace
}  // namespace xcopy
