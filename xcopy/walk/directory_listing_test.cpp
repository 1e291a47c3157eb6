/*
 * Checks that a read listing drops "." and "..", orders names by unsigned byte value, keeps the
 * kind the directory reports, and that contains finds exactly the listed names.
 */
#include "xcopy/walk/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "xcopy/sys/unique_fd.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

class DirectoryListingTest : public testing::Test {
 protected:
  void make_file(const std::string& n) {
    ::close(::openat(folder_.fd(), n.c_str(), O_CREAT | O_WRONLY, 0644));
  }
  void make_folder(const std::string& n) { ::mkdirat(folder_.fd(), n.c_str(), 0755); }

  test_support::scoped_temp_dir folder_{"xcopy-listing"};
};

TEST_F(DirectoryListingTest, SortsByBytesAndSaysWhatEachEntryIs) {
  // '-' sorts before '.', uppercase before lowercase, "a" before "a b" as its prefix, and "\xff"
  // lands last only under unsigned comparison.
  for (const char* n : {"b", "B", "a", "\xff", "-x", ".h", "a b"}) {
    make_file(n);
  }
  make_folder("dir");
  directory_listing listing;
  ASSERT_EQ(listing.read(folder_.fd()), 0);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    names.emplace_back(listing.name(listing.at(i)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"-x", ".h", "B", "a", "a b", "b", "dir", "\xff"}));
  // Index 6 is "dir" in the sorted order.
  EXPECT_EQ(listing.at(6).kind, entry_kind::directory);
  // Some file systems report DT_UNKNOWN, so either kind is accepted.
  EXPECT_TRUE(listing.at(0).kind == entry_kind::file || listing.at(0).kind == entry_kind::unknown);
  EXPECT_TRUE(listing.contains("a b"));
  EXPECT_TRUE(listing.contains("\xff"));
  EXPECT_FALSE(listing.contains("c"));
  // read dropped ".", so it is not found.
  EXPECT_FALSE(listing.contains("."));
}

}  // namespace
}  // namespace xcopy
