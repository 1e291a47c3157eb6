// The questions the copier may ask. Each is answered by a line of standard input,
// a terminal or not; at the end of the input the answer is `unanswerable` at once
// and the run ends with exit code 2 rather than guess or wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "xcopy/cli/options.h"
#include "xcopy/output/report.h"

namespace xcopy {

enum class answer : std::uint8_t {
  yes,
  no,
  all,           // "Overwrite ... (Yes/No/All)?": yes to this and every later file
  file,          // "(F = file, D = directory)?": TARGET names a file
  directory,     // ... TARGET names a directory
  unanswerable,  // standard input ended, is closed, or is /dev/null
};

// "Overwrite PATH (Yes/No/All)?" before an existing target file is replaced (/-y).
answer ask_overwrite(std::string_view target_path);

// "PATH (Y/N)?" before each file (/p).
answer ask_copy(std::string_view source_path);

// Whether a TARGET that does not exist names a file or a directory.
answer ask_file_or_directory(std::string_view target);

// What the questions about one file came to.
enum class file_answer : std::uint8_t {
  copy,     // copy it (also when nothing had to be asked)
  skip,     // the user said no
  stopped,  // a question could not be answered: reported, and the run ends
};

// Asks what the options say to ask before one file is copied: "SOURCE (Y/N)?"
// with /p, then, when the copy would replace a file, "Overwrite TARGET
// (Yes/No/All)?" with /-y unless All was answered before (`overwrite_all`,
// which an All sets).
file_answer ask_about_file(const options& opts, reporter& report, std::string_view source_path,
                           std::string_view target_path, bool target_exists, bool& overwrite_all);

// "Press any key when ready to begin copying file(s)" (/w). Returns yes once a
// key was pressed, or without a terminal, once a line was read.
answer wait_before_start();

}  // namespace xcopy
