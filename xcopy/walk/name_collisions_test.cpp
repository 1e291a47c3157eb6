/*
 * Tests check_name on an ordinary temporary folder that tells case apart. Each case creates its
 * files there, puts its names into a fresh written_names record, and calls check_name with the
 * case's name and listing presence. It then compares the outcome and the reported other spelling.
 * A collision under another spelling is staged by a file that exists while the presence says the
 * name was absent before the run.
 */
#include "xcopy/walk/name_collisions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "xcopy/sys/unique_fd.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

// The folder is an ordinary one that tells case apart: a name "found under
// another spelling" is played by a file that is there while the run's records
// and the listing say the name itself was not there before.
struct collision_case {
  const char* what;
  std::vector<std::string> on_disk;  // files in the folder
  std::vector<std::string> written;  // names this run took
  const char* name;
  // Stands for the target folder's listing from before the run: anything but absent turns an
  // existing exact name into `same`, unless the run's records already hold it.
  presence there;
  name_check::outcome want;
  // The expected name_check::other: the name itself when the run's records hold it, the matching
  // spelling when one is found, and "" when no letters-only match exists.
  const char* other;
};

// Lets gtest show a failing parameter by its description rather than by its raw bytes.
void PrintTo(const collision_case& c, std::ostream* out) {
  *out << c.what;
}

class NameCollisionTest : public testing::TestWithParam<collision_case> {
 protected:
  test_support::scoped_temp_dir folder_{"xcopy-names"};
};

TEST_P(NameCollisionTest, TheFolderAndTheRunsRecordsDecide) {
  const collision_case& c = GetParam();
  for (const std::string& file : c.on_disk) {
    // Empty files are enough, since check_name only looks names up with fstatat and, on a
    // collision, reads the folder's listing.
    unique_fd made(::openat(folder_.fd(), file.c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_TRUE(made) << file;
  }
  written_names written;
  // Only `names` is filled, because check_name and spelling_in_use read nothing else of the
  // record.
  written.names.insert(c.written.begin(), c.written.end());
  const name_check got = check_name(folder_.fd(), written, c.name, c.there);
  EXPECT_EQ(got.what, c.want);
  EXPECT_EQ(got.other, c.other);
}

// In the last case, b.txt is found but not listed, so it collides. spelling_in_use skips b.txt as
// the name itself, and q.txt folds to a different key, which leaves other as "".
INSTANTIATE_TEST_SUITE_P(
    Cases, NameCollisionTest,
    testing::Values(
        collision_case{
            "nothing there", {}, {}, "a.txt", presence::absent, name_check::outcome::free, ""},
        collision_case{"there before the run under this very name",
                       {"a.txt"},
                       {},
                       "a.txt",
                       presence::present,
                       name_check::outcome::same,
                       ""},
        collision_case{"found, but the listing had not the name: another spelling this run wrote",
                       {"a.txt"},
                       {"A.txt"},
                       "a.txt",
                       presence::absent,
                       name_check::outcome::collides,
                       "A.txt"},
        collision_case{"another spelling the folder holds",
                       {"a.txt", "A.txt"},
                       {},
                       "a.txt",
                       presence::absent,
                       name_check::outcome::collides,
                       "A.txt"},
        collision_case{"taken this run by a file of a merged folder, though there before",
                       {"x.txt"},
                       {"x.txt"},
                       "x.txt",
                       presence::present,
                       name_check::outcome::collides,
                       "x.txt"},
        collision_case{"taken this run and not there: still taken",
                       {},
                       {"x.txt"},
                       "x.txt",
                       presence::absent,
                       name_check::outcome::collides,
                       "x.txt"},
        collision_case{"a spelling that letters alone do not match",
                       {"b.txt", "q.txt"},
                       {},
                       "b.txt",
                       presence::absent,
                       name_check::outcome::collides,
                       ""}));

}  // namespace
}  // namespace xcopy
