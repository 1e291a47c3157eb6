// Command lines that are refused, each with its message, and the dates of /d:.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcopy/cli/command_line_test_fixture.h"

namespace xcopy {
namespace {

using namespace command_line_testing;

struct ErrorCase {
  words arguments;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << joined(c.arguments);
}

class CommandLineErrorTest : public CommandLineTest,
                             public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CommandLineErrorTest, IsRefusedWithItsMessage) {
  const parsed_command_line parsed = parse(GetParam().arguments);
  EXPECT_EQ(parsed.result, outcome::error);
  EXPECT_EQ(parsed.message, GetParam().message);
}

// Switches that rest on Windows attributes or services are refused with the reason,
// never ignored, and named as typed; joined, the message names the refused letter.
constexpr char no_archive_flag[] = "Linux keeps no archive flag; use /D";

INSTANTIATE_TEST_SUITE_P(
    RefusedSwitches, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{{"/a", "src", "dst"},
                  std::string("Invalid switch - /a (") + no_archive_flag + ")"},
        ErrorCase{{"src", "/M", "dst"},
                  std::string("Invalid switch - /M (") + no_archive_flag + ")"},
        ErrorCase{{"src", "dst", "/n"},
                  "Invalid switch - /n (Linux files have no short 8.3 names)"},
        ErrorCase{{"/G", "src"},
                  "Invalid switch - /G (Linux files carry no Windows (EFS) encryption to leave "
                  "off)"},
        ErrorCase{{"/Compress", "src"},
                  "Invalid switch - /Compress (Linux has no SMB network compression for a copy "
                  "to ask for)"},
        ErrorCase{{"/SA", "src"},
                  std::string("Invalid switch - /SA (/A: ") + no_archive_flag + ")"},
        ErrorCase{{"/s/e/yM", "src"},
                  std::string("Invalid switch - /yM (/M: ") + no_archive_flag + ")"},
        // Not a path below /a or /compress: those name refused switches.
        ErrorCase{{"src", "/a/qmr-new"},
                  std::string("Invalid switch - /a (") + no_archive_flag + ")"},
        ErrorCase{{"src", "/COMPRESS/qmr-new"},
                  "Invalid switch - /COMPRESS (Linux has no SMB network compression for a copy "
                  "to ask for)"}));

// Words that start like switches but do not parse as known switches.
INSTANTIATE_TEST_SUITE_P(
    UnknownSwitches, CommandLineErrorTest,
    ::testing::Values(ErrorCase{{"/qmr-no-such-word", "src"}, "Invalid switch - /qmr-no-such-word"},
                      ErrorCase{{"src", "/s/q9"}, "Invalid switch - /q9"},
                      ErrorCase{{"src", "/s/qmr-new-dir"}, "Invalid switch - /qmr-new-dir"},
                      // Joined letters: the whole part that holds the unknown one.
                      ErrorCase{{"/DSQ9", "src"}, "Invalid switch - /DSQ9"},
                      ErrorCase{{"/s/DS9/e", "src"}, "Invalid switch - /DS9"},
                      ErrorCase{{"src", "/sed/qmr-new"}, "Invalid switch - /qmr-new"},
                      ErrorCase{{"/y-", "src"}, "Invalid switch - /y-"},
                      ErrorCase{{"/-", "src"}, "Invalid switch - /-"},
                      ErrorCase{{"/d:1-20-2000h", "src"}, "Invalid switch - /d:1-20-2000h"},
                      ErrorCase{{"/sD:1-20-2000x", "src"}, "Invalid switch - /sD:1-20-2000x"},
                      // Without its colon, /exclude is a misspelt list, not joined letters.
                      ErrorCase{{"/excluded", "src"}, "Invalid switch - /excluded"},
                      ErrorCase{{"/s//e", "src"}, "Invalid switch - /"},
                      ErrorCase{{"/s/", "src"}, "Invalid switch - /"},
                      ErrorCase{{"/-n", "src"}, "Invalid switch - /-n"},
                      ErrorCase{{"/?9", "src"}, "Invalid switch - /?9"},
                      ErrorCase{{"/exclude", "src"}, "Invalid switch - /exclude"},
                      ErrorCase{{"/exclude:", "src"}, "Invalid switch - /exclude:"},
                      ErrorCase{{"/Exclude:a++b", "src"}, "Invalid switch - /Exclude:a++b"},
                      ErrorCase{{"/exclude:a+", "src"}, "Invalid switch - /exclude:a+"},
                      ErrorCase{{"/exclude:+a", "src"}, "Invalid switch - /exclude:+a"},
                      // The first bad switch is the one named, and it beats a bad count.
                      ErrorCase{{"/s9"}, "Invalid switch - /s9"},
                      ErrorCase{{"/q1", "a", "b", "c", "/q2"}, "Invalid switch - /q1"}));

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
  const char* time_zone;
  std::string word;
  std::time_t expected;
};

void PrintTo(const DateCase& c, std::ostream* out) {
  *out << c.word << " in " << c.time_zone;
}

class DateTest : public CommandLineTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateTest, StartsAtTheFirstLocalSecondOfTheDay) {
  tz_.set(GetParam().time_zone);
  const parsed_command_line parsed = parse({GetParam().word, "src"});
  ASSERT_EQ(parsed.result, outcome::run) << parsed.message;
  EXPECT_EQ(parsed.opts.dates, date_filter::modified_since);
  EXPECT_EQ(parsed.opts.modified_since, GetParam().expected);
}

// Clocks go forward at midnight on the first Sunday of October (5 Oct 2025, so
// that day starts at 01:00) and back from 01:00 to midnight on the third Sunday of
// February (16 Feb 2025, so that midnight comes twice).
constexpr char midnight_gap[] = "AAA3BBB,M10.1.0/0,M2.3.0/0";
constexpr char midnight_twice[] = "AAA3BBB,M10.1.0/0,M2.3.0/1";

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

TEST_F(CommandLineTest, UnreadableExcludeListIsAnError) {
  const std::string good = write_file("good.txt", "x\n");
  const std::string missing = (dir_ / "missing.txt").string();
  const std::string directory = dir_.string();
  const std::vector<ErrorCase> cases = {
      {{"/exclude:" + missing, "src"}, "Can't read file: " + missing},
      {{"/exclude:" + directory, "src"}, "Can't read file: " + directory},
      {{"/exclude:" + good + "+" + missing + "+" + directory, "src"},
       "Can't read file: " + missing},
      {{"/exclude:nowhere.txt", "src"}, "Can't read file: nowhere.txt"},
      // A line that is wrong anyway is reported as such before any list is read.
      {{"/exclude:" + missing}, "Invalid number of parameters"},
      {{"/exclude:" + missing, "src", "/s9"}, "Invalid switch - /s9"},
  };
  for (const ErrorCase& c : cases) {
    const parsed_command_line parsed = parse(c.arguments);
    EXPECT_EQ(parsed.result, outcome::error) << joined(c.arguments);
    EXPECT_EQ(parsed.message, c.message) << joined(c.arguments);
  }
}

}  // namespace
}  // namespace xcopy
