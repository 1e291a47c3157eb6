#include "xcopy/copy/folder_finish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace xcopy {
namespace {

TEST(FolderFinishTest, FolderBitsKeepStickyAndSetgidAlwaysAndSetuidWithTheOwner) {
  struct Case {
    mode_t source;
    bool owner_kept;
    mode_t expected;
  };
  const Case cases[] = {
      {S_IFDIR | 01777, false, 01777}, {S_IFDIR | 02775, false, 02775},
      {S_IFDIR | 03770, false, 03770}, {S_IFDIR | 04755, false, 0755},
      {S_IFDIR | 04755, true, 04755},  {S_IFDIR | 07777, true, 07777},
      {S_IFDIR | 0555, false, 0555},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_mode(c.source, c.owner_kept), c.expected)
        << std::oct << c.source << (c.owner_kept ? " owner kept" : "");
  }
}

TEST(FolderFinishTest, WhatAFolderLacksBesidesItsBits) {
  struct stat source {};
  source.st_uid = 1000;
  source.st_gid = 100;
  struct stat same_owner = source;
  struct stat other_owner = source;
  other_owner.st_uid = 0;
  struct stat other_group = source;
  other_group.st_gid = 0;
  struct Case {
    const char* what;
    const struct stat* target;
    bool created;
    bool changed;
    ownership keep;
    bool times_match;
    bool owner;
    bool times;
  };
  const Case cases[] = {
      {"left alone, as the source", &same_owner, false, false, ownership::owner_and_acls, true,
       false, false},
      {"left alone, other times", &same_owner, false, false, ownership::none, false, false, true},
      {"made by the run, its maker the source's owner: ACLs still to copy, /o", &same_owner, true,
       true, ownership::owner_and_acls, true, true, true},
      {"changed by the run, the source's owner: times only, /o", &same_owner, false, true,
       ownership::owner_and_acls, true, false, true},
      {"changed by the run, without /o", &other_owner, false, true, ownership::none, true, false,
       true},
      {"killed run left root's owner, /o", &other_owner, false, false, ownership::owner_and_acls,
       true, true, false},
      {"other group, /x", &other_group, false, false, ownership::all_attributes, true, true, false},
      {"other owner, no /o: not the run's business", &other_owner, false, false, ownership::none,
       true, false, false},
  };
  for (const Case& c : cases) {
    folder_facts facts;
    facts.source = &source;
    facts.target = c.target;
    facts.created = c.created;
    facts.contents_changed = c.changed;
    facts.keep = c.keep;
    facts.times_match = c.times_match;
    const folder_fixes fixes = folder_differences(facts);
    EXPECT_EQ(fixes.owner, c.owner) << c.what;
    EXPECT_EQ(fixes.times, c.times) << c.what;
  }
}

}  // namespace
}  // namespace xcopy
