/*
 * Exercises parse_command_line and help_text by turning a list of words into an argv, parsing it,
 * and checking the resulting outcome, message or options. CommandLineTest gives each test a known
 * environment: COPYCMD is unset, TZ is UTC, and there is a fresh temporary directory. scoped_env
 * members save the caller's COPYCMD and TZ and restore them after the test. Options are compared
 * through describe(), so a mismatch shows which field differs. Parameterized suites cover what
 * each switch sets, which words are refused and with what message, and how dates become
 * timestamps. Plain tests cover joined switches, paths starting with '/', "--", COPYCMD, exclude
 * lists and /?.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "xcopy/command_line.h"

namespace xcopy {
namespace {

namespace fs = std::filesystem;
using outcome = parsed_command_line::outcome;
using words = std::vector<std::string>;

// Builds argv the way the program receives it: "xcopy" at index 0, then each word, then a
// terminating null. argc counts the words plus the program name but not the null. The c_str
// pointers stay valid only while arguments lives, which covers the call.
parsed_command_line parse(const words& arguments) {
  std::vector<const char*> argv{"xcopy"};
  for (const std::string& word : arguments) {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(arguments.size() + 1), argv.data());
}

// Every field, so that a mismatch shows which one a switch set wrongly.
std::string describe(const options& o) {
  // Enum fields are printed as their integer values. Excluded entries are each bracketed, as in [a
  // b][c], so an entry holding a space stays visible.
  std::ostringstream out;
  out << "source=" << o.source << " target=" << o.target
      << " recurse=" << static_cast<int>(o.recurse) << " errors=" << static_cast<int>(o.errors)
      << " dates=" << static_cast<int>(o.dates) << " since=" << o.modified_since
      << " hidden=" << static_cast<int>(o.hidden)
      << " new_target=" << static_cast<int>(o.new_target)
      << " read_only=" << static_cast<int>(o.read_only)
      << " overwrite=" << static_cast<int>(o.overwrite) << " lines=" << static_cast<int>(o.lines)
      << " what=" << static_cast<int>(o.what) << " existing=" << static_cast<int>(o.existing)
      << " permissions=" << static_cast<int>(o.permissions)
      << " links=" << static_cast<int>(o.links) << " verify=" << static_cast<int>(o.verify)
      << " per_file=" << static_cast<int>(o.per_file)
      << " before_start=" << static_cast<int>(o.before_start)
      << " interrupted=" << static_cast<int>(o.interrupted)
      << " cache=" << static_cast<int>(o.cache) << " excluded=";
  for (const std::string& s : o.excluded) {
    out << '[' << s << ']';
  }
  return out.str();
}

// Joins with single spaces and no leading space, so {"/s", "src"} gives "/s src". It feeds failure
// messages and the names of parameterized cases.
std::string joined(const words& arguments) {
  std::string text;
  for (const std::string& word : arguments) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// Each byte goes to toupper as unsigned char, because passing a negative char value is undefined.
// SwitchTest uses this to check that switches ignore case.
std::string upper(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return word;
}

// Sets an environment variable for one test and puts the old value back after it.
class scoped_env {
 public:
  // Records the value present at construction, if there is one, so the destructor can put it back
  // or unset the variable when it was absent.
  explicit scoped_env(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) {
      saved_ = value;
    }
  }
  ~scoped_env() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    // tzset makes the C library read TZ again. Without it, time conversions after the test could
    // keep using the zone that the test set.
    tzset();
  }
  void set(const char* value) {
    // tzset is needed for the same reason as in the destructor: a new TZ has no effect on
    // conversions until the library reads it again.
    setenv(name_, value, 1);
    tzset();
  }
  // No tzset here, because in the shown code this is called only for COPYCMD.
  void unset() { unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object. The string literals passed by
  // the fixture do.
  const char* name_;
  std::optional<std::string> saved_;
};

// Each test runs with no COPYCMD preset, in UTC, with a fresh temporary directory.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A COPYCMD inherited from the caller would preset the overwrite prompt and change the options
    // that every test expects.
    copycmd_.unset();
    // "UTC0" means a zero offset, so local midnight equals UTC midnight and constants such as
    // jan_2_2025_utc apply unchanged.
    tz_.set("UTC0");
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer that ends in
    // exactly those six characters.
    std::string pattern = (fs::temp_directory_path() / "xcopy_cli_test.XXXXXX").string();
    // mkdtemp returns null on failure, and the assert stops the test before an unset dir_ is used.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string write_file(const std::string& name, const std::string& contents) {
    const fs::path path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned. Binary mode keeps "\r\n" exactly as written, which
    // ExcludeListsAreReadInOrder relies on.
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  // Members are built in declaration order. Both values are therefore saved before SetUp changes
  // them, and both are restored by the destructors after TearDown.
  scoped_env copycmd_{"COPYCMD"};
  scoped_env tz_{"TZ"};
  fs::path dir_;
};

// One switch table: what each switch, alone or against another, changes in the options.
struct SwitchCase {
  words switches;
  // Applied to a default options that already has source "src" and target "dst". It must set every
  // field the switches change, because all other fields are compared too.
  void (*change)(options&);
};

// gtest uses this overload to print the case, so a failing instance shows its switch words.
void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << joined(c.switches);
}

class SwitchTest : public CommandLineTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, SetsItsOwnFieldAndNothingElseInAnyCase) {
  options expected;
  expected.source = "src";
  expected.target = "dst";
  // The expectation is computed once, and both spellings below must reach it.
  GetParam().change(expected);
  // Each case runs twice, first as written and then upper-cased, so "/s/z/j" is also tried as
  // "/S/Z/J".
  for (const bool in_upper_case : {false, true}) {
    words arguments;
    for (const std::string& word : GetParam().switches) {
      arguments.push_back(in_upper_case ? upper(word) : word);
    }
    // The paths come after the switches, so source and target are the same in every case.
    arguments.insert(arguments.end(), {"src", "dst"});
    const parsed_command_line parsed = parse(arguments);
    ASSERT_EQ(parsed.result, outcome::run) << joined(arguments) << ": " << parsed.message;
    // The whole option text is compared, so a switch that also changed an unrelated field fails
    // here.
    EXPECT_EQ(describe(parsed.opts), describe(expected)) << joined(arguments);
  }
}

// The expected modified_since for /d:1-2-2025 under the UTC0 zone set by SetUp. The date form is
// month-day-year.
constexpr std::time_t jan_2_2025_utc = 1735776000;

// When two switches touch one field, the order does not always matter. For /q and /f, /y and /-y,
// and /d and /d:date, the last word wins. /e beats /s and /l beats /t in either order.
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
                     // The dated form sets both the filter kind and the start time. A later plain
                     // /d, as in the next case, switches the kind back.
                     o.dates = date_filter::modified_since;
                     o.modified_since = jan_2_2025_utc;
                   }},
        SwitchCase{{"/d:1-2-2025", "/d"},
                   [](options& o) { o.dates = date_filter::newer_than_target; }},
        SwitchCase{{"/d", "/d:1-2-2025"},
                   [](options& o) {
                     // The dated /d comes last here, so it wins and the timestamp is set again.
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
        SwitchCase{{"/p"}, [](options& o) { o.per_file = per_file_prompt::ask; }},
        SwitchCase{{"/w"}, [](options& o) { o.before_start = start_prompt::wait_for_key; }},
        SwitchCase{{"/z"}, [](options& o) { o.interrupted = interrupted_copies::resume; }},
        SwitchCase{{"/j"}, [](options& o) { o.cache = page_cache::drop; }},
        SwitchCase{{"/s/z/j"}, [](options& o) {
                     // One word holding several switches sets each of them, just as separate words
                     // would.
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
  // /s together with /e gives with_empty, as the switch table also shows.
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
  // Each pair must parse to identical options. Together they show that switches ignore case, that
  // a joined "/-Y" is read as "/-y", that the last of /y and /-y wins inside one word, and that
  // switch words may sit among the paths.
  const std::vector<std::pair<words, words>> cases = {
      {{"/s/e/y", "src", "dst"}, {"/s", "/e", "/y", "src", "dst"}},
      {{"src", "/S/c/D/e/H/i/R/y", "dst"},
       {"/s", "/c", "/d", "/e", "/h", "/i", "/r", "/y", "src", "dst"}},
      {{"/q/-Y/d:12-31-2025", "src"}, {"/q", "/-y", "/d:12-31-2025", "src"}},
      {{"/y/-y/Y", "src"}, {"/y", "/-y", "/y", "src"}},
      {{"src", "dst", "/s"}, {"/s", "src", "dst"}},
      {{"src", "/s", "dst"}, {"/s", "src", "dst"}},
      {{"/l", "src", "/f", "dst", "/k"}, {"/l", "/f", "/k", "src", "dst"}},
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
  // Takes the first component below the root of dir_, e.g. "/tmp/xcopy_cli_test.ab12Cd" gives
  // "/tmp". std::next skips the root element "/" that path iteration yields first.
  const std::string top_directory = "/" + std::next(dir_.begin())->string();  // e.g. /tmp
  ASSERT_TRUE(fs::is_directory(top_directory));
  // Each word must become the source rather than be refused. In UnknownSwitches,
  // "/qmr-no-such-word" on its own is refused, but here the extra "/file" component keeps
  // "/qmr-no-such-top/file" a path.
  const words paths = {
      dir_.string(),                 // an existing directory, given in full
      dir_.string() + "/not-yet",    // a new name in an existing directory
      top_directory,                 // an existing "/WORD"
      top_directory + "/qmr-new/x",  // below an existing top directory
      "/qmr-no-such-top/file",       // nowhere, but no switch either
      "/",                           // the root directory
  };
  for (const std::string& path : paths) {
    // The path sits between two switches. With one path given, the target falls back to ".".
    const parsed_command_line parsed = parse({"/s", path, "/y"});
    ASSERT_EQ(parsed.result, outcome::run) << path << ": " << parsed.message;
    EXPECT_EQ(parsed.opts.source, path);
    EXPECT_EQ(parsed.opts.target, ".");
    // This confirms that "/s" was still read as a switch next to the path.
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
  // After "--" every word is a path, even "/s", "/?" or a second "--". Before it, "/s" still
  // counts as a switch, so the second case recurses. "-s" shows that a dash does not start a
  // switch.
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
  // Only one path is given, so the second parameter is left to its default.
  const parsed_command_line parsed = parse({"/e", "src"});
  ASSERT_EQ(parsed.result, outcome::run) << parsed.message;
  EXPECT_EQ(parsed.opts.source, "src");
  EXPECT_EQ(parsed.opts.target, ".");
}

struct ErrorCase {
  words arguments;
  // Compared exactly, including the case of the switch as typed.
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << joined(c.arguments);
}

class CommandLineErrorTest : public CommandLineTest,
                             public ::testing::WithParamInterface<ErrorCase> {};

// Only the outcome and message are checked; opts is not examined on error.
TEST_P(CommandLineErrorTest, IsRefusedWithItsMessage) {
  const parsed_command_line parsed = parse(GetParam().arguments);
  EXPECT_EQ(parsed.result, outcome::error);
  EXPECT_EQ(parsed.message, GetParam().message);
}

// Windows-only switches are refused, never ignored, and named as typed.
INSTANTIATE_TEST_SUITE_P(
    WindowsOnlySwitches, CommandLineErrorTest,
    ::testing::Values(ErrorCase{{"/a", "src", "dst"}, "Invalid switch - /a"},
                      ErrorCase{{"src", "/M", "dst"}, "Invalid switch - /M"},
                      ErrorCase{{"src", "dst", "/n"}, "Invalid switch - /n"},
                      ErrorCase{{"/o", "src"}, "Invalid switch - /o"},
                      ErrorCase{{"/X", "src"}, "Invalid switch - /X"},
                      ErrorCase{{"/g", "src"}, "Invalid switch - /g"},
                      ErrorCase{{"/Compress", "src"}, "Invalid switch - /Compress"},
                      ErrorCase{{"/s/e/G", "src"}, "Invalid switch - /G"},
                      ErrorCase{{"/s/g/qmr-new", "src"}, "Invalid switch - /g"},
                      // Not a path below /g or /compress: those name refused switches.
                      ErrorCase{{"src", "/g/qmr-new"}, "Invalid switch - /g"},
                      ErrorCase{{"src", "/COMPRESS/qmr-new"}, "Invalid switch - /COMPRESS"}));

// Words that start like switches but do not parse as known switches.
INSTANTIATE_TEST_SUITE_P(
    UnknownSwitches, CommandLineErrorTest,
    ::testing::Values(ErrorCase{{"/qmr-no-such-word", "src"}, "Invalid switch - /qmr-no-such-word"},
                      ErrorCase{{"src", "/s/q9"}, "Invalid switch - /q9"},
                      ErrorCase{{"src", "/s/qmr-new-dir"}, "Invalid switch - /qmr-new-dir"},
                      ErrorCase{{"/s//e", "src"}, "Invalid switch - /"},
                      ErrorCase{{"/s/", "src"}, "Invalid switch - /"},
                      ErrorCase{{"/-n", "src"}, "Invalid switch - /-n"},
                      ErrorCase{{"/?x", "src"}, "Invalid switch - /?x"},
                      ErrorCase{{"/exclude", "src"}, "Invalid switch - /exclude"},
                      ErrorCase{{"/exclude:", "src"}, "Invalid switch - /exclude:"},
                      ErrorCase{{"/Exclude:a++b", "src"}, "Invalid switch - /Exclude:a++b"},
                      ErrorCase{{"/exclude:a+", "src"}, "Invalid switch - /exclude:a+"},
                      ErrorCase{{"/exclude:+a", "src"}, "Invalid switch - /exclude:+a"},
                      // The first bad switch is the one named, and it beats a bad count.
                      ErrorCase{{"/zz"}, "Invalid switch - /zz"},
                      ErrorCase{{"/q1", "a", "b", "c", "/q2"}, "Invalid switch - /q1"}));

// Switches and "--" do not count as parameters, so "a /s b c" is still three paths and "/s /e" is
// none. An empty word counts as a path but is refused with its quoted text.
INSTANTIATE_TEST_SUITE_P(
    ParameterCounts, CommandLineErrorTest,
    ::testing::Values(ErrorCase{{}, "Invalid number of parameters"},
                      ErrorCase{{"/s", "/e"}, "Invalid number of parameters"},
                      ErrorCase{{"--"}, "Invalid number of parameters"},
                      ErrorCase{{"a", "b", "c"}, "Invalid number of parameters"},
                      ErrorCase{{"a", "/s", "b", "c"}, "Invalid number of parameters"},
                      ErrorCase{{"a", "--", "b", "c"}, "Invalid number of parameters"},
                      ErrorCase{{"", "dst"}, "Invalid path - \"\""},
                      ErrorCase{{"src", ""}, "Invalid path - \"\""}));

// Dates that are not M-D-YYYY or not in the calendar make the word no switch.
INSTANTIATE_TEST_SUITE_P(
    BadDates, CommandLineErrorTest,
    ::testing::Values(ErrorCase{{"/d:2-29-2025", "src"}, "Invalid switch - /d:2-29-2025"},
                      ErrorCase{{"/d:2-29-1900", "src"}, "Invalid switch - /d:2-29-1900"},
                      ErrorCase{{"/D:13-1-2025", "src"}, "Invalid switch - /D:13-1-2025"},
                      ErrorCase{{"/d:0-1-2025", "src"}, "Invalid switch - /d:0-1-2025"},
                      ErrorCase{{"/d:4-31-2025", "src"}, "Invalid switch - /d:4-31-2025"},
                      ErrorCase{{"/d:1-0-2025", "src"}, "Invalid switch - /d:1-0-2025"},
                      ErrorCase{{"/d:1-32-2025", "src"}, "Invalid switch - /d:1-32-2025"},
                      ErrorCase{{"/d:1-1-25", "src"}, "Invalid switch - /d:1-1-25"},
                      ErrorCase{{"/d:1-1-02025", "src"}, "Invalid switch - /d:1-1-02025"},
                      ErrorCase{{"/d:001-1-2025", "src"}, "Invalid switch - /d:001-1-2025"},
                      ErrorCase{{"/d:1-1-0000", "src"}, "Invalid switch - /d:1-1-0000"},
                      ErrorCase{{"/d:+1-1-2025", "src"}, "Invalid switch - /d:+1-1-2025"},
                      ErrorCase{{"/d:-1-1-2025", "src"}, "Invalid switch - /d:-1-1-2025"},
                      ErrorCase{{"/d:1--2025", "src"}, "Invalid switch - /d:1--2025"},
                      ErrorCase{{"/d:1-1-2025-", "src"}, "Invalid switch - /d:1-1-2025-"},
                      ErrorCase{{"/d:a-1-2025", "src"}, "Invalid switch - /d:a-1-2025"},
                      ErrorCase{{"/d:12-31-2025x", "src"}, "Invalid switch - /d:12-31-2025x"},
                      ErrorCase{{"/d:", "src"}, "Invalid switch - /d:"},
                      ErrorCase{{"/d:1/1/2025", "src"}, "Invalid switch - /d:1"}));

// /d:M-D-YYYY selects from the first second of that date in the local time zone.
struct DateCase {
  // The TZ string set for this case alone. The fixture restores UTC afterwards.
  const char* time_zone;
  std::string word;
  // Seconds since the epoch at the first local second of the date.
  std::time_t expected;
};

void PrintTo(const DateCase& c, std::ostream* out) {
  *out << c.word << " in " << c.time_zone;
}

class DateTest : public CommandLineTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateTest, StartsAtTheFirstLocalSecondOfTheDay) {
  // set() calls tzset, so the parser sees this zone rather than UTC.
  tz_.set(GetParam().time_zone);
  // Only a source is given, so the target defaults and plays no part.
  const parsed_command_line parsed = parse({GetParam().word, "src"});
  ASSERT_EQ(parsed.result, outcome::run) << parsed.message;
  EXPECT_EQ(parsed.opts.dates, date_filter::modified_since);
  EXPECT_EQ(parsed.opts.modified_since, GetParam().expected);
}

// Clocks go forward at midnight on the first Sunday of October (5 Oct 2025, so
// that day starts at 01:00) and back from 01:00 to midnight on the third Sunday of
// February (16 Feb 2025, so that midnight comes twice).
constexpr char midnight_gap[] = "AAA3BBB,M10.1.0/0,M2.3.0/0";
// This differs from midnight_gap only in the time of the second rule. With /1, daylight time ends
// at 01:00, so the hour from midnight repeats; with /0 it ends at midnight. In POSIX TZ syntax,
// Mm.w.d means month m, week w, weekday d, with 0 for Sunday.
constexpr char midnight_twice[] = "AAA3BBB,M10.1.0/0,M2.3.0/1";

// 1-1-1969 under UTC is one non-leap year before the epoch, so -365*86400 gives -31536000. EST5 is
// five hours west, so local midnight comes 5*3600 s after UTC midnight, and JST-9 is nine hours
// east. 10-4 starts exactly 86400 s before 10-5 because the skipped hour is the first hour of
// 10-5. 2-16 expects the earlier, daylight-time midnight, so that day lasts 25 hours and 2-17
// starts 86400+3600 later. 2-29 is accepted in 2024 and 2000 but refused in 1900 and 2025.
INSTANTIATE_TEST_SUITE_P(
    ValidDates, DateTest,
    ::testing::Values(DateCase{"UTC0", "/d:12-31-2025", 1767139200},
                      DateCase{"UTC0", "/D:01-01-1970", 0},
                      DateCase{"UTC0", "/d:1-1-1969", -31536000},
                      DateCase{"UTC0", "/d:2-29-2024", 1709164800},
                      DateCase{"UTC0", "/d:2-29-2000", 951782400},
                      DateCase{"EST5", "/d:12-31-2025", 1767139200 + 5 * 3600},
                      DateCase{"JST-9", "/d:1-1-1970", -9 * 3600},
                      DateCase{midnight_gap, "/d:10-4-2025", 1759633200 - 86400},
                      DateCase{midnight_gap, "/d:10-5-2025", 1759633200},
                      DateCase{midnight_twice, "/d:2-16-2025", 1739671200},
                      DateCase{midnight_twice, "/d:2-17-2025", 1739671200 + 86400 + 3600}));

// COPYCMD presets /Y or /-Y; the command line overrides it.
TEST_F(CommandLineTest, CopycmdPresetsTheOverwritePrompt) {
  struct preset_case {
    const char* copycmd;
    words switches;
    overwrite_prompt expected;
  };
  // COPYCMD is split on whitespace, and extra spaces are ignored. Within it, a later /-Y beats an
  // earlier /Y. A switch on the command line overrides whatever it preset.
  const std::vector<preset_case> cases = {
      {"", {}, overwrite_prompt::ask},
      {"/Y", {}, overwrite_prompt::never_ask},
      {" /q  /y ", {}, overwrite_prompt::never_ask},
      {"/y /-Y", {}, overwrite_prompt::ask},
      {"/Y", {"/-y"}, overwrite_prompt::ask},
      {"/-Y", {"/y"}, overwrite_prompt::never_ask},
  };
  for (const preset_case& c : cases) {
    // Set fresh on each pass. The fixture's scoped_env restores the caller's value after the test.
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
  // a.txt holds a CRLF line, an LF line and a blank line, and b.txt has no final newline. The
  // expected lists show that line ends are stripped and blank lines dropped.
  const std::string a = write_file("a.txt", "one\r\ntwo\n\n");
  const std::string b = write_file("b.txt", "three");
  struct list_case {
    words arguments;
    std::vector<std::string> expected;
  };
  // Files joined by '+' are read left to right. Separate /exclude switches append in command-line
  // order, even when one comes after the path. A file named twice contributes its lines twice.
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
  // The process directory is changed only around the parse and restored before any assert. A
  // failing ASSERT therefore cannot leave the process inside dir_, which TearDown deletes.
  fs::current_path(dir_);
  const parsed_command_line parsed = parse({"/exclude:list.txt", "src"});
  fs::current_path(before);
  ASSERT_EQ(parsed.result, outcome::run) << parsed.message;
  EXPECT_EQ(parsed.opts.excluded, std::vector<std::string>{"obj"});
}

TEST_F(CommandLineTest, UnreadableExcludeListIsAnError) {
  const std::string good = write_file("good.txt", "x\n");
  const std::string missing = (dir_ / "missing.txt").string();
  const std::string directory = dir_.string();
  // The first unreadable file in a '+' list is the one named, even when a later one is bad too. A
  // directory cannot be read as a list, and a relative name is reported as typed. Count and switch
  // errors are reported before any list is opened.
  const std::vector<ErrorCase> cases = {
      {{"/exclude:" + missing, "src"}, "Can't read file: " + missing},
      {{"/exclude:" + directory, "src"}, "Can't read file: " + directory},
      {{"/exclude:" + good + "+" + missing + "+" + directory, "src"},
       "Can't read file: " + missing},
      {{"/exclude:nowhere.txt", "src"}, "Can't read file: nowhere.txt"},
      // A line that is wrong anyway is reported as such before any list is read.
      {{"/exclude:" + missing}, "Invalid number of parameters"},
      {{"/exclude:" + missing, "src", "/zz"}, "Invalid switch - /zz"},
  };
  for (const ErrorCase& c : cases) {
    const parsed_command_line parsed = parse(c.arguments);
    EXPECT_EQ(parsed.result, outcome::error) << joined(c.arguments);
    EXPECT_EQ(parsed.message, c.message) << joined(c.arguments);
  }
}

// /? anywhere asks for help, whatever else the line holds.
TEST_F(CommandLineTest, QuestionMarkAsksForHelp) {
  // /? wins over a bad count, an unknown switch and an unreadable list. In the sixth case it comes
  // before "--", so it is still a switch.
  const std::vector<words> cases = {
      {"/?"},
      {"src", "dst", "/?"},
      {"/s/?", "src"},
      {"a", "b", "c", "/?"},
      {"/zz", "/?"},
      {"/?", "--", "x"},
      {"/exclude:" + (dir_ / "missing.txt").string(), "/?"},
  };
  for (const words& arguments : cases) {
    EXPECT_EQ(parse(arguments).result, outcome::help) << joined(arguments);
  }
}

TEST(HelpTextTest, HasTheUsageAndOneLinePerSwitch) {
  const std::string help = help_text();
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    // 79 characters keep every line within an 80-column console, which the trailing comment on
    // this line already notes.
    EXPECT_LE(line.size(), 79U) << line;  // fits an 80-column console
    lines.push_back(line);
  }
  // Counts the lines that begin with the given prefix.
  const auto lines_starting = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_EQ(lines_starting("XCOPY source [destination]"), 1);
  EXPECT_EQ(lines_starting("QMR_XCOPY_THREADS "), 1);
  // Each switch must begin exactly one line, indented by two spaces and followed by a space. The
  // trailing space keeps "/D " from matching "/D:m-d-yyyy ", and the slash before "Y" keeps "/Y "
  // from matching "/-Y ".
  for (const char* name : {"/S ",  "/E ", "/C ", "/D ", "/D:m-d-yyyy ", "/H ", "/I ", "/R ", "/Y ",
                           "/-Y ", "/Q ", "/F ", "/L ", "/T ",          "/U ", "/K ", "/B ", "/V ",
                           "/P ",  "/W ", "/Z ", "/J ", "/EXCLUDE:",    "/? ", "-- "}) {
    EXPECT_EQ(lines_starting(std::string("  ") + name), 1) << name;
  }
  // Refused switches must not start any indented line, so the help text never offers them.
  for (const char* refused : {"/A ", "/M ", "/N ", "/O ", "/X ", "/G ", "/COMPRESS"}) {
    EXPECT_EQ(lines_starting(std::string("  ") + refused), 0) << refused;
  }
}

}  // namespace
}  // namespace xcopy
