/*
 * Checks the path text helpers: join_path, full_path against a fixed "/home/me", parent_path, and
 * how printable escapes control bytes. Each case list is a table walked in a loop, and each
 * failure message names the input that failed.
 */
#include "xcopy/sys/paths.h"

#include <gtest/gtest.h>

#include <tuple>

namespace xcopy {
namespace {

TEST(PathsTest, JoinsWithOneSlash) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"src", "a/b.txt", "src/a/b.txt"},
      {"src/", "b", "src/b"},
      {"", "b", "b"},
      {"src", "", "src"},
      {"/", "b", "/b"},
      {".", "b", "./b"},
  };
  for (const auto& [base, relative, joined] : cases) {
    EXPECT_EQ(join_path(base, relative), joined) << base << " + " << relative;
  }
}

// "/../.." gives "/": a ".." at the root has nothing to remove.
TEST(PathsTest, FullPathsResolveDotsByText) {
  const std::tuple<const char*, const char*> cases[] = {
      {"src/a", "/home/me/src/a"},
      {"./src//a/", "/home/me/src/a"},
      {"../x", "/home/x"},
      {"/abs/./b", "/abs/b"},
      {"/../..", "/"},
      {".", "/home/me"},
  };
  for (const auto& [path, full] : cases) {
    EXPECT_EQ(full_path(path, "/home/me"), full) << path;
  }
}

// "a//b" gives "a" because the doubled slash left in "a//" is stripped as trailing.
TEST(PathsTest, ParentPaths) {
  const std::tuple<const char*, const char*> cases[] = {
      {"a/b", "a"}, {"a/b/", "a"}, {"a", "."}, {"/a", "/"}, {"/", "/"}, {"a//b", "a"},
  };
  for (const auto& [path, parent] : cases) {
    EXPECT_EQ(parent_path(path), parent) << path;
  }
}

TEST(PathsTest, ControlBytesAreShownEscapedAndNothingElse) {
  EXPECT_EQ(printable("new\nline"), "new\\x0aline");
  EXPECT_EQ(printable(std::string_view("esc\x1b[2J\x7f", 8)), "esc\\x1b[2J\\x7f");
  // 0xff starts no UTF-8 character and is above 0x9f, so it is written raw; the two bytes of "é"
  // are kept.
  EXPECT_EQ(printable("bad\xff name \xc3\xa9"), "bad\xff name \xc3\xa9");
}

TEST(PathsTest, EscapesAreUnambiguousAndCoverTheC1Controls) {
  struct Case {
    const char* what;
    std::string_view name;
    std::string_view shown;
  };
  // Literals are split after a \x escape because a following hex digit such as "b" or "2" would
  // join the escape. The byte after a trailing 0xC2 reads as 0, so that 0xC2 is no character and
  // is written raw; 0xC1 is never a lead byte; after 0xED the second byte must be at most 0x9F, so
  // in the surrogate case 0xED and 0xA0 are raw and only 0x80 is escaped.
  const Case cases[] = {
      {"the text \\x0a", "a\\x0ab", "a\\\\x0ab"},
      {"a line end", "a\nb", "a\\x0ab"},
      {"a lone backslash", "\\", "\\\\"},
      {"U+0085 (NEL) as UTF-8",
       "a\xc2\x85"
       "b",
       "a\\xc2\\x85b"},
      {"U+009B (CSI) as UTF-8",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"U+00A0 is no control",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"U+0080, the first C1", "\xc2\x80", "\\xc2\\x80"},
      {"raw 0x9B, no UTF-8",
       "a\x9b"
       "2J",
       "a\\x9b2J"},
      {"raw 0x80 after a letter", "\x80", "\\x80"},
      {"0xC2 at the very end", "a\xc2", "a\xc2"},
      {"0xC2 then 0x85 then text", "\xc2\x85\xc2", "\\xc2\\x85\xc2"},
      {"overlong 0xC1 0x81 is not UTF-8: 0x81 is escaped", "\xc1\x81", "\xc1\\x81"},
      {"three-byte character kept", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"four-byte character kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"surrogate is not UTF-8: its 0x80 byte escaped", "\xed\xa0\x80", "\xed\xa0\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.name), c.shown) << c.what;
  }
}

}  // namespace
}  // namespace xcopy
