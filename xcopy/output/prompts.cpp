// The wording of the questions and how typed answers are read.
#include "xcopy/output/prompts.h"

#include <optional>
#include <string>

#include "xcopy/output/answer_input.h"
#include "xcopy/output/console.h"
#include "xcopy/output/progress.h"
#include "xcopy/output/terminal.h"
#include "xcopy/sys/paths.h"

namespace xcopy {
namespace {

struct choice {
  char key;  // the answer's first letter, lower case
  answer meaning;
};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The meaning of an answer: its first letter after any blanks, in either case
// ("yes", "Y" and "y" all answer yes); nothing when it fits none of the choices.
template <std::size_t n>
std::optional<answer> meaning_of(const std::string& line, const choice (&choices)[n]) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::nullopt;
  }
  for (const choice& c : choices) {
    if (lower(line[first]) == c.key) {
      return c.meaning;
    }
  }
  return std::nullopt;
}

// Puts the question until an answer fits one of the choices, as Windows asks
// again. Answers come from standard input, a terminal or not; one that does not
// come from a terminal is shown after the question, so that a log of the run
// says what was decided. The progress line keeps away while the question waits.
template <std::size_t n>
answer ask(const std::string& question, const choice (&choices)[n]) {
  const bool typed = terminal::available();
  progress::hold();
  std::optional<answer> given;
  while (!given) {
    console::write_prompt(question);
    const std::optional<std::string> line = answer_input::read_line();
    if (!line) {
      console::write_prompt("\n");
      given = answer::unanswerable;
      break;
    }
    if (!typed) {
      console::write_prompt(printable(*line) + "\n");
    }
    given = meaning_of(*line, choices);
  }
  progress::release();
  return *given;
}

}  // namespace

answer ask_overwrite(std::string_view target_path) {
  static constexpr choice choices[] = {{'y', answer::yes}, {'n', answer::no}, {'a', answer::all}};
  return ask("Overwrite " + printable(target_path) + " (Yes/No/All)? ", choices);
}

answer ask_copy(std::string_view source_path) {
  static constexpr choice choices[] = {{'y', answer::yes}, {'n', answer::no}};
  return ask(printable(source_path) + " (Y/N)? ", choices);
}

answer ask_file_or_directory(std::string_view target) {
  static constexpr choice choices[] = {{'f', answer::file}, {'d', answer::directory}};
  return ask("Does " + printable(target) +
                 " specify a file name\nor directory name on the target\n"
                 "(F = file, D = directory)? ",
             choices);
}

answer wait_before_start() {
  console::write_prompt("Press any key when ready to begin copying file(s)");
  if (terminal::available()) {
    const bool pressed = terminal::wait_for_key();
    console::write_prompt("\n");
    return pressed ? answer::yes : answer::unanswerable;
  }
  // Without a terminal there are no single keys: any line, even an empty one, is
  // the key press. What it says decides nothing, so it is not shown.
  const bool got_line = answer_input::read_line().has_value();
  console::write_prompt("\n");
  return got_line ? answer::yes : answer::unanswerable;
}

file_answer ask_about_file(const options& opts, reporter& report, std::string_view source_path,
                           std::string_view target_path, bool target_exists, bool& overwrite_all) {
  if (opts.what != action::copy) {
    return file_answer::copy;
  }
  if (opts.per_file == per_file_prompt::ask) {
    switch (ask_copy(source_path)) {
      case answer::unanswerable:
        report.unanswered(source_path);
        return file_answer::stopped;
      case answer::no:
        return file_answer::skip;
      default:
        break;
    }
  }
  if (target_exists && opts.overwrite == overwrite_prompt::ask && !overwrite_all) {
    switch (ask_overwrite(target_path)) {
      case answer::unanswerable:
        report.unanswered("Overwrite " + std::string(target_path));
        return file_answer::stopped;
      case answer::no:
        return file_answer::skip;
      case answer::all:
        overwrite_all = true;
        break;
      default:
        break;
    }
  }
  return file_answer::copy;
}

}  // namespace xcopy
