#include "xcopy/cli/command_line_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace xcopy {
namespace {

using namespace command_line_testing;

// One switch table: what each switch, alone or against another, changes in the options.
struct SwitchCase {
  words switches;
  void (*change)(options&);
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << joined(c.switches);
}

class SwitchTest : public CommandLineTest, public ::testing::WithParamInterface<SwitchCase> {};

// The switches as one word, the Windows way: each after the first without its '/'
// ("/e", "/s" as "/es"), except after a date, which takes the rest of its part.
std::string joined_after_one_slash(const words& switches) {
  std::string word;
  for (const std::string& name : switches) {
    word += word.empty() || word.find(':') != std::string::npos ? name : name.substr(1);
  }
  return word;
}

TEST_P(SwitchTest, SetsItsOwnFieldAndNothingElseInAnyCaseJoinedOrNot) {
  options expected;
  expected.source = "src";
  expected.target = "dst";
  GetParam().change(expected);
  for (const auto& [in_upper_case, as_one_word] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    words arguments;
    for (const std::string& word : GetParam().switches) {
      arguments.push_back(in_upper_case ? upper(word) : word);
    }
    if (as_one_word) {
      arguments = {joined_after_one_slash(arguments)};
    }
    arguments.insert(arguments.end(), {"src", "dst"});
    const parsed_command_line parsed = parse(arguments);
    ASSERT_EQ(parsed.result, outcome::run) << joined(arguments) << ": " << parsed.message;
    EXPECT_EQ(describe(parsed.opts), describe(expected)) << joined(arguments);
  }
}

constexpr std::time_t jan_2_2025_utc = 1735776000;

INSTANTIATE_TEST_SUITE_P(
    EverySwitch, SwitchTest,
    ::testing::Values(
        SwitchCase{{"/s"}, [](options& o) { o.recurse = recursion::subdirectories; }},
        SwitchCase{{"/e"}, [](options& o) { o.recurse = recursion::with_empty; }},
        SwitchCase{{"/e", "/s"}, [](options& o) { o.recurse = recursion::with_empty; }},
        SwitchCase{{"/s", "/e"}, [](options& o) { o.recurse = recursion::with_empty; }},
        SwitchCase{{"/c"}, [](options& o) { o.errors = on_error::continue_; }},
        SwitchCase{{"/d"}, [](options& o) { o.dates = date_filter::newer_than_target; }},
        SwitchCase{{"/d:1-2-2025"},
                   [](options& o) {
                     o.dates = date_filter::modified_since;
                     o.modified_since = jan_2_2025_utc;
                   }},
        SwitchCase{{"/d:1-2-2025", "/d"},
                   [](options& o) { o.dates = date_filter::newer_than_target; }},
        SwitchCase{{"/d", "/d:1-2-2025"},
                   [](options& o) {
                     o.dates = date_filter::modified_since;
                     o.modified_since = jan_2_2025_utc;
                   }},
        SwitchCase{{"/h"}, [](options& o) { o.hidden = hidden_entries::include; }},
        SwitchCase{{"/i"}, [](options& o) { o.new_target = missing_target::directory; }},
        SwitchCase{{"/r"}, [](options& o) { o.read_only = read_only_targets::overwrite; }},
        SwitchCase{{"/y"}, [](options& o) { o.overwrite = overwrite_prompt::never_ask; }},
        SwitchCase{{"/-y"}, [](options& o) { o.overwrite = overwrite_prompt::ask; }},
        SwitchCase{{"/-y", "/y"}, [](options& o) { o.overwrite = overwrite_prompt::never_ask; }},
        SwitchCase{{"/y", "/-y"}, [](options& o) { o.overwrite = overwrite_prompt::ask; }},
        SwitchCase{{"/q"}, [](options& o) { o.lines = listing::quiet; }},
        SwitchCase{{"/f"}, [](options& o) { o.lines = listing::full_paths; }},
        SwitchCase{{"/q", "/f"}, [](options& o) { o.lines = listing::full_paths; }},
        SwitchCase{{"/f", "/q"}, [](options& o) { o.lines = listing::quiet; }},
        SwitchCase{{"/l"}, [](options& o) { o.what = action::list_only; }},
        SwitchCase{{"/t"}, [](options& o) { o.what = action::tree_only; }},
        SwitchCase{{"/l", "/t"}, [](options& o) { o.what = action::list_only; }},
        SwitchCase{{"/t", "/l"}, [](options& o) { o.what = action::list_only; }},
        SwitchCase{{"/u"}, [](options& o) { o.existing = target_filter::existing_only; }},
        SwitchCase{{"/k"}, [](options& o) { o.permissions = permission_bits::keep; }},
        SwitchCase{{"/b"}, [](options& o) { o.links = symlinks::copy_as_links; }},
        SwitchCase{{"/v"}, [](options& o) { o.verify = verification::compare; }},
        SwitchCase{{"/O"}, [](options& o) { o.keep = ownership::owner_and_acls; }},
        SwitchCase{{"/x"}, [](options& o) { o.keep = ownership::all_attributes; }},
        // /x implies /o: a later /o does not narrow it.
        SwitchCase{{"/x", "/o"}, [](options& o) { o.keep = ownership::all_attributes; }},
        SwitchCase{{"/o", "/x"}, [](options& o) { o.keep = ownership::all_attributes; }},
        SwitchCase{{"/p"}, [](options& o) { o.per_file = per_file_prompt::ask; }},
        SwitchCase{{"/w"}, [](options& o) { o.before_start = start_prompt::wait_for_key; }},
        SwitchCase{{"/z"}, [](options& o) { o.interrupted = interrupted_copies::resume; }},
        SwitchCase{{"/j"}, [](options& o) { o.cache = page_cache::drop; }},
        SwitchCase{{"/s/z/j"}, [](options& o) {
                     o.recurse = recursion::subdirectories;
                     o.interrupted = interrupted_copies::resume;
                     o.cache = page_cache::drop;
                   }}));

TEST_F(CommandLineTest, TheProgramsFixedCommandLine) {
  const parsed_command_line parsed =
      parse({"/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y", "/home/u/src", "/home/u/dst"});
  ASSERT_EQ(parsed.result, outcome::run) << parsed.message;
  options expected;
  expected.source = "/home/u/src";
  expected.target = "/home/u/dst";
  expected.recurse = recursion::with_empty;
  expected.errors = on_error::continue_;
  expected.dates = date_filter::newer_than_target;
  expected.hidden = hidden_entries::include;
  expected.new_target = missing_target::directory;
  expected.read_only = read_only_targets::overwrite;
  expected.overwrite = overwrite_prompt::never_ask;
  EXPECT_EQ(describe(parsed.opts), describe(expected));
}

// Joined switches, and switches before, between or after the paths, all mean the same.
TEST_F(CommandLineTest, JoinedSwitchesMeanTheSameAsSeparateOnes) {
  const std::vector<std::pair<words, words>> cases = {
      {{"/s/e/y", "src", "dst"}, {"/s", "/e", "/y", "src", "dst"}},
      {{"src", "/S/c/D/e/H/i/R/y", "dst"},
       {"/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y", "src", "dst"}},
      {{"/q/-Y/d:12-31-2025", "src"}, {"/q", "/-y", "/d:12-31-2025", "src"}},
      {{"/y/-y/Y", "src"}, {"/y", "/-y", "/y", "src"}},
      {{"src", "dst", "/s"}, {"/s", "src", "dst"}},
      {{"src", "/s", "dst"}, {"/s", "src", "dst"}},
      {{"/l", "src", "/f", "dst", "/k"}, {"/l", "/f", "/k", "src", "dst"}},
      // Every letter after one '/' is a switch of its own, as on Windows.
      {{"/DSE", "src"}, {"/d", "/s", "/e", "src"}},
      {{"src", "dst", "/syi"}, {"/s", "/y", "/i", "src", "dst"}},
      {{"/QF", "src"}, {"/q", "/f", "src"}},
      {{"/eS", "src"}, {"/e", "/s", "src"}},
      {{"/s/ec/Hy", "src"}, {"/s", "/e", "/c", "/h", "/y", "src"}},
      // /-Y stays one switch, joined or not; a letter after it is the next switch.
      {{"/-YS", "src"}, {"/-y", "/s", "src"}},
      {{"/Y-Y", "src"}, {"/y", "/-y", "src"}},
      {{"/-y-y", "src"}, {"/-y", "src"}},
      // A date takes the rest of its part; more switches may follow after a '/'.
      {{"/D:01-20-2000/H", "src"}, {"/d:1-20-2000", "/h", "src"}},
      {{"/SD:1-20-2000/h/E", "src"}, {"/s", "/d:1-20-2000", "/h", "/e", "src"}},
      {{"/D/D:1-20-2000", "src"}, {"/d:1-20-2000", "src"}},
  };
  for (const auto& [given, meaning] : cases) {
    const parsed_command_line a = parse(given);
    const parsed_command_line b = parse(meaning);
    ASSERT_EQ(a.result, outcome::run) << joined(given) << ": " << a.message;
    ASSERT_EQ(b.result, outcome::run) << joined(meaning) << ": " << b.message;
    EXPECT_EQ(describe(a.opts), describe(b.opts)) << joined(given);
  }
}

// Words that start with '/' but are no switches: paths when they exist, or when
// they clearly name a place below an existing top directory.
TEST_F(CommandLineTest, WordsStartingWithSlashThatAreNoSwitchesArePaths) {
  const std::string top_directory = "/" + std::next(dir_.begin())->string();  // e.g. /tmp
  ASSERT_TRUE(fs::is_directory(top_directory));
  ASSERT_TRUE(fs::is_directory("/etc") && fs::is_directory("/usr"));
  const words paths = {
      dir_.string(),                 // an existing directory, given in full
      dir_.string() + "/not-yet",    // a new name in an existing directory
      top_directory,                 // an existing "/WORD"
      top_directory + "/qmr-new/x",  // below an existing top directory
      "/qmr-no-such-top/file",       // nowhere, but no switch either
      "/",                           // the root directory
      // Joined letters would read these as switches (/U /S /R /L /I /B), but their
      // first component exists, so they are the paths they look like.
      "/etc",
      "/usr/lib",
      "/usr/ls",
      // A refused letter among others is a name, not a switch mistake.
      "/backup-qmr/new",
      "/data/qmr-new",
  };
  for (const std::string& path : paths) {
    const parsed_command_line parsed = parse({"/s", path, "/y"});
    ASSERT_EQ(parsed.result, outcome::run) << path << ": " << parsed.message;
    EXPECT_EQ(parsed.opts.source, path);
    EXPECT_EQ(parsed.opts.target, ".");
    EXPECT_EQ(parsed.opts.recurse, recursion::subdirectories);
  }
}

// A word made of switches is switches even where a path of that name might exist;
// "--" is how to name such a path.
TEST_F(CommandLineTest, DoubleDashEndsTheSwitches) {
  struct dash_case {
    words arguments;
    std::string source;
    std::string target;
    recursion recurse;
  };
  const std::vector<dash_case> cases = {
      {{"--", "/s", "dst"}, "/s", "dst", recursion::top_only},
      {{"/s", "--", "/e"}, "/e", ".", recursion::subdirectories},
      {{"src", "--", "--"}, "src", "--", recursion::top_only},
      {{"--", "/?"}, "/?", ".", recursion::top_only},
      {{"-s", "-y"}, "-s", "-y", recursion::top_only},  // only '/' starts a switch
  };
  for (const dash_case& c : cases) {
    const parsed_command_line parsed = parse(c.arguments);
    ASSERT_EQ(parsed.result, outcome::run) << joined(c.arguments) << ": " << parsed.message;
    EXPECT_EQ(parsed.opts.source, c.source) << joined(c.arguments);
    EXPECT_EQ(parsed.opts.target, c.target) << joined(c.arguments);
    EXPECT_EQ(parsed.opts.recurse, c.recurse) << joined(c.arguments);
  }
}

TEST_F(CommandLineTest, TargetDefaultsToTheCurrentDirectory) {
  const parsed_command_line parsed = parse({"/e", "src"});
  ASSERT_EQ(parsed.result, outcome::run) << parsed.message;
  EXPECT_EQ(parsed.opts.source, "src");
  EXPECT_EQ(parsed.opts.target, ".");
}

TEST_F(CommandLineTest, CopycmdPresetsTheOverwritePrompt) {
  struct preset_case {
    const char* copycmd;
    words switches;
    overwrite_prompt expected;
  };
  const std::vector<preset_case> cases = {
      {"", {}, overwrite_prompt::ask},
      {"/Y", {}, overwrite_prompt::never_ask},
      {" /q  /y ", {}, overwrite_prompt::never_ask},
      {"/y /-Y", {}, overwrite_prompt::ask},
      {"/Y", {"/-y"}, overwrite_prompt::ask},
      {"/-Y", {"/y"}, overwrite_prompt::never_ask},
  };
  for (const preset_case& c : cases) {
    copycmd_.set(c.copycmd);
    words arguments = c.switches;
    arguments.push_back("src");
    const parsed_command_line parsed = parse(arguments);
    ASSERT_EQ(parsed.result, outcome::run) << c.copycmd << ": " << parsed.message;
    EXPECT_EQ(parsed.opts.overwrite, c.expected) << c.copycmd << " with " << joined(c.switches);
    // Its other words are for other commands: /q here changes nothing.
    EXPECT_EQ(parsed.opts.lines, listing::source_paths) << c.copycmd;
  }
}

TEST_F(CommandLineTest, ExcludeListsAreReadInOrder) {
  const std::string a = write_file("a.txt", "one\r\ntwo\n\n");
  const std::string b = write_file("b.txt", "three");
  struct list_case {
    words arguments;
    std::vector<std::string> expected;
  };
  const std::vector<list_case> cases = {
      {{"/exclude:" + a + "+" + b, "src"}, {"one", "two", "three"}},
      {{"/EXCLUDE:" + b, "src", "/exclude:" + a}, {"three", "one", "two"}},
      {{"/s/Exclude:" + b + "+" + b, "src"}, {"three", "three"}},
  };
  for (const list_case& c : cases) {
    const parsed_command_line parsed = parse(c.arguments);
    ASSERT_EQ(parsed.result, outcome::run) << joined(c.arguments) << ": " << parsed.message;
    EXPECT_EQ(parsed.opts.excluded, c.expected) << joined(c.arguments);
    EXPECT_EQ(parsed.opts.source, "src");
  }
}

TEST_F(CommandLineTest, ExcludeListNamesAreRelativeToTheCurrentDirectory) {
  write_file("list.txt", "obj\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const parsed_command_line parsed = parse({"/exclude:list.txt", "src"});
  fs::current_path(before);
  ASSERT_EQ(parsed.result, outcome::run) << parsed.message;
  EXPECT_EQ(parsed.opts.excluded, std::vector<std::string>{"obj"});
}

// /? anywhere asks for help, whatever else the line holds.
TEST_F(CommandLineTest, QuestionMarkAsksForHelp) {
  const std::vector<words> cases = {
      {"/?"},
      {"src", "dst", "/?"},
      {"/s/?", "src"},
      {"a", "b", "c", "/?"},
      {"/s9", "/?"},
      {"/S?", "src"},
      {"/?", "--", "x"},
      {"/exclude:" + (dir_ / "missing.txt").string(), "/?"},
  };
  for (const words& arguments : cases) {
    EXPECT_EQ(parse(arguments).result, outcome::help) << joined(arguments);
  }
}

}  // namespace
}  // namespace xcopy
