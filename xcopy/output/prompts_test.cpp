#include "xcopy/output/prompts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

#include "xcopy/output/output_test_fixture.h"

namespace xcopy {
namespace {

using output_testing::play;
using output_testing::played;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// Standard input here is a file, never a terminal: the answers are read line
// by line, and each is shown after its question.
played ask(const std::function<answer()>& question, const std::string& input) {
  return play([&] { return static_cast<int>(question()); }, input);
}

// An answer counts by its first letter after any blanks, in either case, and
// the question is put again until one fits; the end of the input answers
// nothing, at once.
TEST(PromptsTest, AnswersCountByTheirFirstLetterUntilOneFits) {
  const auto overwrite = [] { return ask_overwrite("dst/a.txt"); };
  const auto copy = [] { return ask_copy("src/a.txt"); };
  const auto file_or_directory = [] { return ask_file_or_directory("dst/new"); };
  struct answer_case {
    const char* name;
    std::function<answer()> question;
    std::string question_end;
    std::string input;
    answer want;
    std::size_t asked;
  };
  const answer_case cases[] = {
      {"y", overwrite, "(Yes/No/All)? ", "y\n", answer::yes, 1},
      {"a whole word", overwrite, "(Yes/No/All)? ", "Yes please\n", answer::yes, 1},
      {"blanks first", overwrite, "(Yes/No/All)? ", " \t N\n", answer::no, 1},
      {"all, upper case", overwrite, "(Yes/No/All)? ", "ALL\n", answer::all, 1},
      {"a CR LF line", overwrite, "(Yes/No/All)? ", "a\r\n", answer::all, 1},
      {"a last line without its LF", overwrite, "(Yes/No/All)? ", "n", answer::no, 1},
      {"asked again after a wrong answer", overwrite, "(Yes/No/All)? ", "x\nok\ny\n", answer::yes,
       3},
      {"asked again after empty lines", overwrite, "(Yes/No/All)? ", "\n  \n\r\nn\n", answer::no,
       4},
      {"no input at all", overwrite, "(Yes/No/All)? ", "", answer::unanswerable, 1},
      {"the input ends after a wrong answer", overwrite, "(Yes/No/All)? ", "maybe\n",
       answer::unanswerable, 2},
      {"/p has no All", copy, "(Y/N)? ", "a\ny\n", answer::yes, 2},
      {"/p no", copy, "(Y/N)? ", "no\n", answer::no, 1},
      {"file", file_or_directory, "(F = file, D = directory)? ", "f\n", answer::file, 1},
      {"directory", file_or_directory, "(F = file, D = directory)? ", "D\n", answer::directory, 1},
      {"yes is neither file nor directory", file_or_directory, "(F = file, D = directory)? ",
       "y\nd\n", answer::directory, 2},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.name);
    const played p = ask(c.question, c.input);
    EXPECT_EQ(p.code, static_cast<int>(c.want));
    EXPECT_EQ(occurrences(p.out, c.question_end), c.asked) << p.out;
    EXPECT_EQ(p.err, "");
  }
}

// Without a terminal, the answer read is written after the question, so that
// a log of the run says what was decided; the end of the input ends the line.
// Both the path and the echoed answer are shown with control bytes escaped.
TEST(PromptsTest, TranscriptShowsEachQuestionWithItsAnswer) {
  const played answered = ask([] { return ask_overwrite("dst/a\nb"); }, "what\x1b[2J\r\nn\n");
  EXPECT_EQ(answered.out,
            "Overwrite dst/a\\x0ab (Yes/No/All)? what\\x1b[2J\n"
            "Overwrite dst/a\\x0ab (Yes/No/All)? n\n");

  const played ended = ask([] { return ask_copy("src/a.txt"); }, "");
  EXPECT_EQ(ended.out, "src/a.txt (Y/N)? \n");

  const played where = ask([] { return ask_file_or_directory("dst/new"); }, "d\n");
  EXPECT_EQ(where.out,
            "Does dst/new specify a file name\nor directory name on the target\n"
            "(F = file, D = directory)? d\n");
}

// Each question takes one line and no more: the lines after it stay in the
// input for the next question (or for the next program reading it), however
// long the answer's line is.
TEST(PromptsTest, EachQuestionTakesOneLineOfInput) {
  const std::string long_answer = "y" + std::string(10'000, 'n') + "\n";
  const played p = play(
      [] {
        const answer first = ask_overwrite("dst/a");
        const answer second = ask_overwrite("dst/b");
        const answer third = ask_copy("src/c");
        // A letter for each answer, in the order of `answer`, then what the
        // questions left unread.
        const char letters[] = "YNAFDU";
        std::string summary = {letters[static_cast<int>(first)], letters[static_cast<int>(second)],
                               letters[static_cast<int>(third)]};
        char rest[16] = {};
        const ssize_t got = ::read(STDIN_FILENO, rest, sizeof rest - 1);
        summary += std::string(rest, got > 0 ? static_cast<std::size_t>(got) : 0);
        console::write_line(summary);
        return 0;
      },
      long_answer + "a\nn\nleft over\n");
  EXPECT_TRUE(
      p.out.ends_with("\nYAN"
                      "left over\n\n"))
      << p.out.substr(p.out.size() - 40);
}

// /w without a terminal: any line is the key press, and what it says is not shown.
TEST(PromptsTest, WaitBeforeStartTakesAnyLine) {
  struct wait_case {
    std::string input;
    answer want;
  };
  for (const wait_case& c : {wait_case{"\n", answer::yes}, wait_case{"no\n", answer::yes},
                             wait_case{"", answer::unanswerable}}) {
    SCOPED_TRACE(c.input);
    const played p = ask(wait_before_start, c.input);
    EXPECT_EQ(p.code, static_cast<int>(c.want));
    EXPECT_EQ(p.out, "Press any key when ready to begin copying file(s)\n");
  }
}

// What the questions about one file come to, given the switches, whether the
// target exists and whether All was answered before.
TEST(PromptsTest, QuestionsAboutOneFileFollowTheSwitches) {
  struct file_case {
    const char* name;
    bool ask_each;       // /p
    bool ask_overwrite;  // /-y
    action what;
    bool target_exists;
    bool all_before;
    std::string input;
    file_answer want;
    bool all_after;
    std::size_t questions;
    std::string errors;
    exit_code code;
  };
  const file_case cases[] = {
      {"nothing to ask", false, false, action::copy, true, false, "", file_answer::copy, false, 0,
       "", exit_ok},
      {"/l asks nothing", true, true, action::list_only, true, false, "", file_answer::copy, false,
       0, "", exit_ok},
      {"/p yes", true, false, action::copy, true, false, "y\n", file_answer::copy, false, 1, "",
       exit_ok},
      {"/p no", true, false, action::copy, false, false, "n\n", file_answer::skip, false, 1, "",
       exit_ok},
      {"/-y on a new file asks nothing", false, true, action::copy, false, false, "",
       file_answer::copy, false, 0, "", exit_ok},
      {"/-y no", false, true, action::copy, true, false, "n\n", file_answer::skip, false, 1, "",
       exit_ok},
      {"/-y All", false, true, action::copy, true, false, "a\n", file_answer::copy, true, 1, "",
       exit_ok},
      {"/-y after All asks nothing", false, true, action::copy, true, true, "", file_answer::copy,
       true, 0, "", exit_ok},
      {"/p then /-y", true, true, action::copy, true, false, "y\nn\n", file_answer::skip, false, 2,
       "", exit_ok},
      {"/p no asks no more", true, true, action::copy, true, false, "n\n", file_answer::skip, false,
       1, "", exit_ok},
      {"/p unanswered", true, false, action::copy, false, false, "", file_answer::stopped, false, 1,
       "No answer - src/a.txt: standard input ended\n", exit_interrupted},
      {"/-y unanswered", false, true, action::copy, true, false, "", file_answer::stopped, false, 1,
       "No answer - Overwrite dst/a.txt: standard input ended\n", exit_interrupted},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    options opts;
    opts.errors = on_error::continue_;  // an unanswered question stops the run even so
    opts.per_file = c.ask_each ? per_file_prompt::ask : per_file_prompt::none;
    opts.overwrite = c.ask_overwrite ? overwrite_prompt::ask : overwrite_prompt::never_ask;
    opts.what = c.what;
    opts.lines = listing::quiet;
    const played p = play(
        [&] {
          run_state state(opts.errors);
          reporter report(opts, {"src", "dst", "/"}, state);
          bool all = c.all_before;
          const file_answer got =
              ask_about_file(opts, report, "src/a.txt", "dst/a.txt", c.target_exists, all);
          const bool right = got == c.want && all == c.all_after &&
                             state.stopped() == (c.want == file_answer::stopped);
          const exit_code code = report.finish();
          return right ? static_cast<int>(code) : 99;
        },
        c.input);
    EXPECT_EQ(p.code, c.code) << "99: the answer, All or the stop differ";
    EXPECT_EQ(occurrences(p.out, "? "), c.questions) << p.out;
    EXPECT_EQ(p.err, c.errors);
  }
}

}  // namespace
}  // namespace xcopy
