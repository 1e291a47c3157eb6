#include "xcopy/output/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "xcopy/output/console.h"
#include "xcopy/output/exit_status.h"
#include "xcopy/output/output_test_fixture.h"

namespace xcopy {
namespace {

using output_testing::play;
using output_testing::played;

options with(listing lines, on_error errors = on_error::stop, action what = action::copy) {
  options opts;
  opts.lines = lines;
  opts.errors = errors;
  opts.what = what;
  return opts;
}

const path_bases bases{"src", "dst", "/home/user"};

// A reporter for `opts` told what `steps` say, ending with finish(): what it
// printed, and the exit code the run would end with.
played report(const options& opts, const std::function<void(reporter&)>& steps,
              const path_bases& paths = bases) {
  return play([&] {
    run_state state(opts.errors);
    reporter r(opts, paths, state);
    steps(r);
    return static_cast<int>(r.finish());
  });
}

// The per-file line follows /q and /f and joins the relative path to SOURCE
// and TARGET as the user wrote them.
TEST(ReporterTest, FileLinesFollowTheListingAndThePathsAsGiven) {
  struct line_case {
    const char* name;
    listing lines;
    path_bases paths;
    std::string want;
  };
  const line_case cases[] = {
      {"source paths", listing::source_paths, bases, "src/a/b.txt\n"},
      {"a source with its slash", listing::source_paths, {"src/", "dst", "/w"}, "src/a/b.txt\n"},
      {"a single file's folder part is empty",
       listing::source_paths,
       {"", "dst", "/w"},
       "a/b.txt\n"},
      {"quiet", listing::quiet, bases, ""},
      {"full paths", listing::full_paths, bases,
       "/home/user/src/a/b.txt -> /home/user/dst/a/b.txt\n"},
      {"full paths from . and ..",
       listing::full_paths,
       {".", "../out", "/home/user"},
       "/home/user/a/b.txt -> /home/out/a/b.txt\n"},
      {"full paths already absolute",
       listing::full_paths,
       {"/data", "/backup/", "/home/user"},
       "/data/a/b.txt -> /backup/a/b.txt\n"},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    const played p = report(
        with(c.lines), [](reporter& r) { r.copied("a/b.txt", "a/b.txt"); }, c.paths);
    EXPECT_EQ(p.out, c.want + "1 File(s) copied\n");
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.code, exit_ok);
  }
}

// The count line counts the files copied (or listed with /l), also when their
// lines are not shown, and nothing else that was reported.
TEST(ReporterTest, CountLineCountsCopiedFilesOnly) {
  struct count_case {
    const char* name;
    options opts;
    std::string want;
  };
  const count_case cases[] = {
      {"copy", with(listing::source_paths, on_error::continue_), "2 File(s) copied\n"},
      {"quiet", with(listing::quiet, on_error::continue_), "2 File(s) copied\n"},
      {"list only", with(listing::quiet, on_error::continue_, action::list_only), "2 File(s)\n"},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.name);
    const played p = report(c.opts, [](reporter& r) {
      r.copied("one", "one");
      r.failed(problem::unable_to_read, "src/bad", EIO, exit_failed);
      r.skipped_special("fifo");
      r.attribute_not_kept("dst/one", "user.x", ENOTSUP);
      r.copied("two", "two");
    });
    const std::string out = p.out;
    EXPECT_TRUE(out.ends_with(c.want)) << out;
  }
  EXPECT_EQ(report(with(listing::source_paths), [](reporter&) {}).out, "0 File(s) copied\n");
}

// How one failure reads: the problem's words, the path, and the reason, except
// that a refused permission reads "Access denied" whatever the problem was.
TEST(ReporterTest, ErrorLinesSayWhatWhereAndWhy) {
  struct error_case {
    const char* name;
    std::function<void(reporter&)> step;
    std::string want;
    exit_code code = exit_failed;
  };
  const error_case cases[] = {
      {"an errno gives the reason",
       [](reporter& r) { r.failed(problem::unable_to_write, "dst/a", ENOSPC, exit_write_error); },
       "Unable to write - dst/a: No space left on device\n", exit_write_error},
      {"EACCES is access denied, without a reason",
       [](reporter& r) { r.failed(problem::unable_to_read, "src/a", EACCES, exit_failed); },
       "Access denied - src/a\n"},
      {"so is EPERM",
       [](reporter& r) { r.failed(problem::unable_to_set_times, "dst/d", EPERM, exit_failed); },
       "Access denied - dst/d\n"},
      {"a read-only target has its own reason",
       [](reporter& r) { r.failed(problem::read_only_target, "dst/a", exit_failed); },
       "Access denied - dst/a: read-only file\n"},
      {"so has a copy that differs",
       [](reporter& r) { r.failed(problem::copy_differs, "dst/a", exit_failed); },
       "Verify failed - dst/a: the copy differs from its source\n"},
      {"a problem without a reason",
       [](reporter& r) { r.failed(problem::file_not_found, "src/*.txt", exit_failed); },
       "File not found - src/*.txt\n"},
      {"words of the caller's own, no reason",
       [](reporter& r) {
         r.failed_because(collision_words(collision::entry, "dst/A"), "src/a", "", exit_failed);
       },
       "Name collides with dst/A on the target (it does not tell upper and lower case apart) - "
       "src/a\n"},
      {"a failure of no single path",
       [](reporter& r) { r.failed_message(problem::cyclic_copy, exit_failed); },
       "Cannot perform a cyclic copy\n"},
      {"an owner not kept is an error of the entry",
       [](reporter& r) {
         r.failed({problem::owner_not_kept, side::target, EPERM, exit_failed}, "dst/a");
       },
       "Access denied - dst/a: cannot give it the source's owner and group: Operation not "
       "permitted\n"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    const played p = report(with(listing::source_paths, on_error::continue_), c.step);
    EXPECT_EQ(p.err, c.want);
    EXPECT_EQ(p.out, "0 File(s) copied\n");
    EXPECT_EQ(p.code, c.code);
  }
}

// A failure told with both of an entry's paths names the one on its side; its
// reason is the errno's text, the problem's own words, or both, and a refused
// permission is cut to "Access denied" only where the problem has no words of
// its own to add.
TEST(ReporterTest, FailureNamesThePathOnItsSide) {
  struct failure_case {
    const char* name;
    failure f;
    std::string want;
    exit_code code = exit_failed;
  };
  const failure_case cases[] = {
      {"a source that cannot be read", read_failure(EIO),
       "Unable to read - src/a/b: Input/output error\n"},
      {"a full target", write_failure(ENOSPC),
       "Unable to write - dst/a/B: No space left on device\n", exit_write_error},
      {"a folder's attributes on a broken target",
       write_failure(EIO, problem::unable_to_set_attributes),
       "Unable to set attributes - dst/a/B: Input/output error\n", exit_write_error},
      {"a refused write", write_failure(EACCES), "Access denied - dst/a/B\n"},
      {"the problem's own reason",
       {problem::source_changed, side::source, 0, exit_failed},
       "Changed while being copied - src/a/b: it changed during each attempt to copy it, so no "
       "copy was kept\n"},
      {"its own reason and the errno's",
       {problem::owner_not_kept, side::target, EPERM, exit_failed},
       "Access denied - dst/a/B: cannot give it the source's owner and group: Operation not "
       "permitted\n"},
      {"neither reason",
       {problem::too_large, side::target, 0, exit_write_error},
       "File too large for the target filesystem - dst/a/B\n",
       exit_write_error},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    const played p = report(with(listing::source_paths, on_error::continue_),
                            [&](reporter& r) { r.failed(c.f, "a/b", "a/B"); });
    EXPECT_EQ(p.err, c.want);
    EXPECT_EQ(p.code, c.code);
  }
}

// Notes that are not errors leave the exit code at 0 and do not stop a run
// without /c; a target that cannot keep attributes is said once per run.
TEST(ReporterTest, NotesAreNoErrors) {
  const played p = play([] {
    const options opts = with(listing::source_paths);
    run_state state(opts.errors);
    reporter r(opts, bases, state);
    r.skipped_special("pipe");
    r.attribute_not_kept("dst/a", "user.one", ENOTSUP);
    r.attribute_not_kept("dst/b", "user.two", ENOTSUP);
    r.copied("a", "a");
    console::write_line(state.stopped() ? "stopped" : "going");
    return static_cast<int>(r.finish());
  });
  EXPECT_EQ(p.err,
            "Skipped special file - src/pipe\n"
            "Attribute not kept - dst/a: user.one: Operation not supported (reported once per "
            "run)\n");
  EXPECT_EQ(p.out, "src/a\ngoing\n1 File(s) copied\n");
  EXPECT_EQ(p.code, exit_ok);
}

// What failures add up to: the highest exit code met, whatever their order;
// without /c the first one stops the run, with /c none does, and a question
// left unanswered stops it in both.
TEST(ReporterTest, FailuresAddUpToTheHighestCodeAndStopWithoutC) {
  enum class step { read_error, write_error, unanswered, stop_interrupted };
  struct sequence_case {
    const char* name;
    on_error errors;
    std::vector<step> steps;
    std::string goes_on;  // what each step returned: 'y' the run goes on, 'n' it stops
    bool stopped;
    exit_code code;
  };
  const sequence_case cases[] = {
      {"nothing failed", on_error::stop, {}, "", false, exit_ok},
      {"one failure without /c", on_error::stop, {step::read_error}, "n", true, exit_failed},
      {"one failure with /c", on_error::continue_, {step::read_error}, "y", false, exit_failed},
      {"a write error then a read error, /c",
       on_error::continue_,
       {step::write_error, step::read_error},
       "yy",
       false,
       exit_write_error},
      {"a read error then a write error, /c",
       on_error::continue_,
       {step::read_error, step::write_error, step::read_error},
       "yyy",
       false,
       exit_write_error},
      {"a write error without /c",
       on_error::stop,
       {step::write_error},
       "n",
       true,
       exit_write_error},
      {"no answer stops even with /c",
       on_error::continue_,
       {step::unanswered},
       "-",
       true,
       exit_interrupted},
      {"no answer after a read error, /c",
       on_error::continue_,
       {step::read_error, step::unanswered},
       "y-",
       true,
       exit_failed},
      {"a stop without a line",
       on_error::continue_,
       {step::stop_interrupted},
       "-",
       true,
       exit_interrupted},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.name);
    const played p = play([&] {
      const options opts = with(listing::source_paths, c.errors);
      run_state state(opts.errors);
      reporter r(opts, bases, state);
      std::string goes_on;
      for (const step s : c.steps) {
        switch (s) {
          case step::read_error:
            goes_on += r.failed(problem::unable_to_read, "src/a", EIO, exit_failed) ? 'y' : 'n';
            break;
          case step::write_error:
            goes_on +=
                r.failed(problem::unable_to_write, "dst/a", ENOSPC, exit_write_error) ? 'y' : 'n';
            break;
          case step::unanswered:
            r.unanswered("src/a");
            goes_on += '-';
            break;
          case step::stop_interrupted:
            state.stop(exit_interrupted);
            goes_on += '-';
            break;
        }
      }
      console::write_line(goes_on + (state.stopped() ? " stopped" : " going"));
      return static_cast<int>(r.finish());
    });
    EXPECT_EQ(p.out, c.goes_on + (c.stopped ? " stopped" : " going") + "\n0 File(s) copied\n");
    EXPECT_EQ(p.code, c.code);
  }
}

TEST(ReporterTest, UnansweredQuestionIsReportedWithTheQuestion) {
  const played p = report(with(listing::source_paths, on_error::continue_),
                          [](reporter& r) { r.unanswered("Overwrite dst/a.txt"); });
  EXPECT_EQ(p.err, "No answer - Overwrite dst/a.txt: standard input ended\n");
  EXPECT_EQ(p.code, exit_interrupted);
}

// The code a failure to write on the target is worth: the target is full or
// broken (5), or this one entry could not be made (4).
TEST(ReporterTest, TargetFailureCodeTellsAFullOrBrokenTargetFromAFailedEntry) {
  for (const int error : {ENOSPC, EDQUOT, EIO, EROFS, EFBIG}) {
    EXPECT_EQ(target_failure_code(error), exit_write_error) << error_text(error);
  }
  for (const int error : {EACCES, EPERM, ENOENT, EEXIST, EISDIR, ENAMETOOLONG, EINVAL, 0}) {
    EXPECT_EQ(target_failure_code(error), exit_failed) << error_text(error);
  }
}

// A name may hold any byte but '/' and NUL: control bytes in a path are shown
// escaped wherever it is printed, so that one entry stays one line and a name
// cannot send commands to the terminal. Other bytes, UTF-8 or not, stay.
TEST(ReporterTest, NamesArePrintedWithControlBytesEscaped) {
  const std::string name = "new\nline\x1b[2J\t\x7f\xc3\xa9\xff";
  const std::string shown = "new\\x0aline\\x1b[2J\\x09\\x7f\xc3\xa9\xff";
  const played listed = report(with(listing::source_paths, on_error::continue_), [&](reporter& r) {
    r.copied(name, name);
    r.failed(problem::unable_to_read, r.source_path(name), EIO, exit_failed);
    r.skipped_special(name);
    r.attribute_not_kept(r.target_path(name), "user.\x1b]0;", ENOTSUP);
  });
  EXPECT_EQ(listed.out, "src/" + shown + "\n1 File(s) copied\n");
  EXPECT_EQ(listed.err, "Unable to read - src/" + shown + ": Input/output error\n" +
                            "Skipped special file - src/" + shown + "\n" +  //
                            "Attribute not kept - dst/" + shown +
                            ": user.\\x1b]0;: Operation not supported (reported once per run)\n");

  const played full =
      report(with(listing::full_paths), [&](reporter& r) { r.copied(name, "renamed\r"); });
  EXPECT_EQ(full.out, "/home/user/src/" + shown +
                          " -> /home/user/dst/renamed\\x0d\n"
                          "1 File(s) copied\n");
}

// Lines on standard output are buffered, error lines are not: with both sent
// to one file, an error line still comes after the lines before it and before
// those after it, also past the buffer's size.
TEST(ConsoleTest, ErrorLinesKeepTheirPlaceAmongOutputLines) {
  const std::string long_line(100 * 1024, 'x');
  const played p = play(
      [&] {
        console::write_line("first");
        console::write_error_line("error one");
        console::write_line(long_line);
        console::write_line("third");
        console::write_prompt("question? ");
        console::write_line("fourth");
        console::write_error_line("error two");
        return 0;
      },
      "", true);
  EXPECT_EQ(p.both, "first\nerror one\n" + long_line +
                        "\nthird\nquestion? fourth\n"
                        "error two\n");
}

// The run's exit code is the highest any thread met.
TEST(ExitStatusTest, HighestCodeFromAnyThreadWins) {
  const played p = play([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 1000; ++i) {
          fold_exit_code(t == 2 && i == 500 ? exit_write_error : (i % 2 ? exit_failed : exit_ok));
        }
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
    const exit_code after_threads = folded_exit_code();
    fold_exit_code(exit_interrupted);  // lower: changes nothing
    return after_threads == folded_exit_code() ? static_cast<int>(after_threads) : 99;
  });
  EXPECT_EQ(p.code, exit_write_error);
}

}  // namespace
}  // namespace xcopy
