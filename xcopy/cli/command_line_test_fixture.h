// What the command-line tests share: argument vectors to parse, the options
// shown field by field, and a fixture with no COPYCMD preset, in UTC, with a
// temporary folder of its own.
#pragma once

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

#include "xcopy/cli/command_line.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy::command_line_testing {

namespace fs = std::filesystem;
using outcome = parsed_command_line::outcome;
using words = std::vector<std::string>;

inline parsed_command_line parse(const words& arguments) {
  std::vector<const char*> argv{"xcopy"};
  for (const std::string& word : arguments) {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(arguments.size() + 1), argv.data());
}

// Every field, so that a mismatch shows which one a switch set wrongly.
inline std::string describe(const options& o) {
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
      << " cache=" << static_cast<int>(o.cache) << " keep=" << static_cast<int>(o.keep)
      << " excluded=";
  for (const std::string& s : o.excluded) {
    out << '[' << s << ']';
  }
  return out.str();
}

inline std::string joined(const words& arguments) {
  std::string text;
  for (const std::string& word : arguments) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

inline std::string upper(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return word;
}

// Sets an environment variable for one test and puts the old value back after it.
class scoped_env {
 public:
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
    tzset();
  }
  void set(const char* value) {
    setenv(name_, value, 1);
    tzset();
  }
  void unset() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Each test runs with no COPYCMD preset, in UTC, with a fresh temporary directory.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    copycmd_.unset();
    tz_.set("UTC0");
  }

  std::string write_file(const std::string& name, const std::string& contents) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  scoped_env copycmd_{"COPYCMD"};
  scoped_env tz_{"TZ"};
  test_support::scoped_temp_dir temp_{"xcopy-cli"};
  fs::path dir_ = temp_.path();
};

}  // namespace xcopy::command_line_testing
