// The help text and the man page against what the parser takes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "xcopy/cli/command_line.h"
#include "xcopy/cli/help_text.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

namespace fs = std::filesystem;
using outcome = parsed_command_line::outcome;

parsed_command_line parse(const std::string& word) {
  const char* argv[] = {"xcopy", word.c_str(), "src", nullptr};
  return parse_command_line(3, argv);
}

std::string upper(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return word;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(HelpTextTest, HasTheUsageAndFitsAConsole) {
  const std::vector<std::string> lines = lines_of(help_text());
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 79U) << line;  // fits an 80-column console
  }
  const auto lines_starting = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_EQ(lines_starting("XCOPY source [destination]"), 1);
  EXPECT_EQ(lines_starting("QMR_XCOPY_THREADS "), 1);
  EXPECT_EQ(lines_starting("  -- "), 1);
}

// The switches that the help and the man page list, as the first word of each
// entry: "/S", "/-Y", "/D:m-d-yyyy", "/EXCLUDE:file1"...
std::vector<std::string> switches_in_help() {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(help_text())) {
    if (line.starts_with("  /")) {
      found.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return found;
}

// An entry of the OPTIONS section is ".TP" and then ".B /S", ".BI /D: m\-d\-yyyy"...
std::vector<std::string> switches_in_man_page() {
  std::ifstream in(QMR_XCOPY_MAN_PAGE);
  EXPECT_TRUE(in.good()) << QMR_XCOPY_MAN_PAGE;
  std::vector<std::string> found;
  bool after_tp = false;
  for (std::string line; std::getline(in, line);) {
    if (after_tp && (line.starts_with(".B /") || line.starts_with(".BI /"))) {
      std::string name = line.substr(line.find('/'));
      name = name.substr(0, name.find_first_of(" \\\\"));
      if (line.find("/\\-") != std::string::npos) {
        name = "/-" + line.substr(line.find("/\\-") + 3, 1);
      }
      found.push_back(name);
    }
    after_tp = line == ".TP";
  }
  return found;
}

// A switch as listed, made into a word the parser should take: a value for
// those that need one.
std::string usable(std::string listed, const std::string& list_file) {
  const std::size_t colon = listed.find(':');
  if (colon == std::string::npos) {
    return listed;
  }
  listed.resize(colon + 1);
  return listed + (upper(listed) == "/D:" ? "1-2-2025" : list_file);
}

// The help and the man page list what the parser takes, and it takes nothing they
// do not list: every one-letter switch (and /-Y) is tried, so a switch added to
// the parser without its lines, or listed but refused, shows here.
TEST(HelpTextTest, HelpAndManPageListExactlyTheSwitchesThatParse) {
  // /EXCLUDE: needs a list file that can be read.
  const test_support::scoped_temp_dir directory("xcopy-help");
  const std::string list_file = directory / "list.txt";
  std::ofstream(list_file) << "x\n";
  const std::vector<std::string> help = switches_in_help();
  const std::vector<std::string> man = switches_in_man_page();
  ASSERT_FALSE(help.empty());
  ASSERT_FALSE(man.empty());
  for (const auto& [where, listed] : {std::pair{"help", help}, std::pair{"man page", man}}) {
    for (const std::string& name : listed) {
      const parsed_command_line parsed = parse(usable(name, list_file));
      EXPECT_NE(parsed.result, outcome::error)
          << where << " lists " << name << ": " << parsed.message;
    }
  }
  std::vector<std::string> candidates = {"/-Y", "/?"};
  for (char c = 'A'; c <= 'Z'; ++c) {
    candidates.push_back(std::string("/") + c);
  }
  for (const std::string& name : candidates) {
    const bool parses = parse(name).result != outcome::error;
    const auto listed = [&](const std::vector<std::string>& in) {
      return std::find(in.begin(), in.end(), name) != in.end();
    };
    EXPECT_EQ(listed(help), parses) << name << " in the help";
    EXPECT_EQ(listed(man), parses) << name << " in the man page";
  }
}

}  // namespace
}  // namespace xcopy
