// What the run tells the user: a line per file copied (or listed), a line per
// failed or skipped entry, the summary, and the exit code they add up to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xcopy/cli/exit_code.h"
#include "xcopy/cli/options.h"
#include "xcopy/output/failure.h"
#include "xcopy/output/run_state.h"

namespace xcopy {

// The text of an errno value, for the one place that turns errors into words.
std::string error_text(int error);

// The words an error line of `p` starts with.
std::string_view words(problem p);

// What a name collided with on a target that does not tell upper and lower
// case apart; `place` (a path on the target) says where.
enum class collision : std::uint8_t {
  entry,             // the entry `place`
  entry_of_merged,   // `place`, which a file of a folder merged with this one took
  entry_in,          // another entry in the folder `place` (its spelling unknown)
  file_in,           // a file in the folder `place`, where a folder was to be
  folder_merged,     // the folder `place`: the two folders are merged
  folder_in_merged,  // another folder in the folder `place`: the two are merged
};

// The words of a collision's error line.
std::string collision_words(collision c, std::string_view place);

// The beginnings of the paths in output lines.
struct path_bases {
  std::string source;  // SOURCE as given; for a file or pattern, its folder part as written
  std::string target;  // TARGET as given
  std::string current_directory;  // what relative paths are relative to, for full paths
};

// The count line of a run that a signal ends ("N File(s) copied", with the
// files reported as copied so far), unless the run has written it already.
// Async-signal-safe.
void write_summary_from_signal();

// Reports entries in the order it is told about them; the walk keeps that order
// fixed. Each failure it reports goes to `state`, which says whether the run goes on.
class reporter {
 public:
  reporter(const options& opts, path_bases bases, run_state& state);

  // Paths as the user gave them, joined to a path relative to SOURCE or TARGET.
  std::string source_path(std::string_view relative) const;
  std::string target_path(std::string_view relative) const;
  // The full (absolute) path of a source entry, as /exclude: strings are matched against.
  std::string source_full_path(std::string_view relative) const;

  // A file was copied (or, with /l, would be): its line, and one more in the count.
  void copied(std::string_view source_relative, std::string_view target_relative);

  // A FIFO, socket or device was skipped. Not an error.
  void skipped_special(std::string_view source_relative);
  // /o, /x: the target could not hold attribute `name` of the copy at `path`.
  // Said once per run, for the first one: the copies are good without them,
  // and one line per file would bury the output. Not an error.
  void attribute_not_kept(std::string_view path, std::string_view name, int error);

  // An entry failed: "WORDS - PATH: REASON", the reason being the errno's
  // text, the problem's own words, or both; "Access denied - PATH" when the
  // errno says so and the problem has no words of its own. Tells the run's
  // state, with the failure's code; returns whether the run goes on.
  bool failed(const failure& f, std::string_view path);
  // The same for an entry known by its paths relative to SOURCE and TARGET:
  // the line names the one on the failure's side.
  bool failed(const failure& f, std::string_view source_relative, std::string_view target_relative);
  // The same for a failure reported where it is made, from its parts.
  bool failed(problem what, std::string_view path, int error, exit_code code) {
    return failed(failure{.what = what, .error = error, .code = code}, path);
  }
  bool failed(problem what, std::string_view path, exit_code code) {
    return failed(what, path, 0, code);
  }
  // The same with `what` in words of its own ("" for no reason); `what` comes
  // from words() or collision_words().
  bool failed_because(std::string_view what, std::string_view path, std::string_view reason,
                      exit_code code);

  // Something left alone that the user should know of, not an error: "WHAT -
  // PATH: REASON". The exit code stays as it is.
  void noted(std::string_view what, std::string_view path, std::string_view reason);

  // A failure that concerns no single path: the problem's words alone.
  void failed_message(problem what, exit_code code);

  // A question could not be answered (standard input ended): "No answer -
  // QUESTION: standard input ended". Ends the run with exit code 2.
  void unanswered(std::string_view question);

  // Writes the summary line and returns the exit code of the run.
  exit_code finish();

 private:
  const options& opts_;
  path_bases bases_;
  run_state& state_;
  std::size_t count_ = 0;
  bool attribute_warned_ = false;
};

}  // namespace xcopy
