// Output lines, error lines, the summary and the exit code.
#include "xcopy/output/report.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "xcopy/output/console.h"
#include "xcopy/output/exit_status.h"
#include "xcopy/sys/paths.h"

namespace xcopy {

// The text strerror_r hands back is copied into the returned string before `buffer` goes out of
// scope.
std::string error_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

// Several problems share their words: read_only_target and owner_not_kept both read "Access
// denied", and temporary_removed reads "Unable to write"; own_reason tells them apart in the line.
// The last return covers a value that matches no case.
std::string_view words(problem p) {
  switch (p) {
    case problem::unable_to_read:
      return "Unable to read";
    case problem::unable_to_write:
      return "Unable to write";
    case problem::unable_to_create_file:
      return "Unable to create file";
    case problem::unable_to_create_directory:
      return "Unable to create directory";
    case problem::unable_to_open_directory:
      return "Unable to open directory";
    case problem::unable_to_follow_link:
      return "Unable to follow link";
    case problem::unable_to_set_permissions:
      return "Unable to set permissions";
    case problem::unable_to_set_times:
      return "Unable to set times";
    case problem::unable_to_set_attributes:
      return "Unable to set attributes";
    case problem::file_not_found:
      return "File not found";
    case problem::cyclic_copy:
      return "Cannot perform a cyclic copy";
    case problem::onto_itself:
      return "File cannot be copied onto itself";
    case problem::read_only_target:
      return "Access denied";
    case problem::copy_differs:
      return "Verify failed";
    case problem::too_large:
      return "File too large for the target filesystem";
    case problem::invalid_name:
      return "Invalid name on the target filesystem";
    case problem::temporary_removed:
      return "Unable to write";
    case problem::source_changed:
      return "Changed while being copied";
    case problem::wrong_kind_target:
      return "Entry of the wrong kind";
    case problem::owner_not_kept:
      return "Access denied";
  }
  return "Unable to copy";
}

namespace {

// The reason a problem gives by itself, where its words need one.
std::string_view own_reason(problem p) {
  // An empty result means the problem needs no reason of its own; failed() then shows only the
  // system error's text, if there is one.
  switch (p) {
    case problem::read_only_target:
      return "read-only file";
    case problem::copy_differs:
      return "the copy differs from its source";
    case problem::temporary_removed:
      return "another program removed its temporary file while it was written";
    case problem::source_changed:
      return "it changed during each attempt to copy it, so no copy was kept";
    case problem::wrong_kind_target:
      return "not a regular file, so it is not replaced by a copy of one";
    case problem::owner_not_kept:
      return "cannot give it the source's owner and group";
    default:
      return "";
  }
}

}  // namespace

// For collision::entry and place "dst/A", the result is "Name collides with dst/A on the target
// (it does not tell upper and lower case apart)". The merged kinds append "; the folders are
// merged" after that reason.
std::string collision_words(collision c, std::string_view place) {
  constexpr std::string_view why = " on the target (it does not tell upper and lower case apart)";
  constexpr std::string_view merged = "; the folders are merged";
  std::string line = "Name collides with ";
  switch (c) {
    case collision::entry:
      return line.append(place).append(why);
    case collision::entry_of_merged:
      return line.append(place)
          .append(", taken by a file of a folder merged with this one,")
          .append(why);
    case collision::entry_in:
      return line.append("another entry in ").append(place).append(why);
    case collision::file_in:
      return line.append("a file in ").append(place).append(why);
    case collision::folder_merged:
      return line.append(place).append(why).append(merged);
    case collision::folder_in_merged:
      return line.append("another folder in ").append(place).append(why).append(merged);
  }
  return line.append(place).append(why);
}

namespace {

// What a signal handler that ends the run needs for its count line. Lock-free
// atomics, so the handler may read them at any moment.
std::atomic<std::size_t> files_counted{0};
// Set by the reporter's constructor, so the handler picks the same words finish() would.
std::atomic<bool> listing_only{false};
// Shared by finish() and the signal path: whichever exchanges it to true first writes the count
// line, and the other writes nothing.
std::atomic<bool> summary_written{false};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

}  // namespace

void write_summary_from_signal() {
  if (summary_written.exchange(true)) {
    return;
  }
  // std::to_string allocates: the digits are written by hand.
  char line[64];
  // A 64-bit count has at most 20 digits, and those digits plus " File(s) copied\n" fit in the 64
  // bytes of `line`.
  char digits[24];
  std::size_t count = files_counted.load();
  std::size_t length = 0;
  // A do-while, so a count of 0 still writes one digit, "0".
  do {
    digits[length++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  // The digits were gathered lowest first: for 305, `digits` holds "503", and reading it backwards
  // puts "305" into `line`.
  std::size_t at = 0;
  while (length > 0) {
    line[at++] = digits[--length];
  }
  const std::string_view words = listing_only.load() ? " File(s)\n" : " File(s) copied\n";
  for (const char c : words) {
    line[at++] = c;
  }
  console::write_all(STDOUT_FILENO, {line, at});
}

reporter::reporter(const options& opts, path_bases bases, run_state& state)
    : opts_(opts), bases_(std::move(bases)), state_(state) {
  // The handler cannot reach opts_, so the choice of words is kept where it can load it.
  listing_only.store(opts.what == action::list_only);
}

std::string reporter::source_path(std::string_view relative) const {
  return join_path(bases_.source, relative);
}

std::string reporter::target_path(std::string_view relative) const {
  return join_path(bases_.target, relative);
}

std::string reporter::source_full_path(std::string_view relative) const {
  return full_path(source_path(relative), bases_.current_directory);
}

void reporter::copied(std::string_view source_relative, std::string_view target_relative) {
  // Each copy is mirrored into files_counted at once, so a run ended by a signal still counts the
  // file just copied.
  ++count_;
  files_counted.store(count_);
  switch (opts_.lines) {
    case listing::quiet:
      return;
    case listing::source_paths:
      console::write_line(printable(source_path(source_relative)));
      return;
    case listing::full_paths:
      console::write_line(
          printable(source_full_path(source_relative)) + " -> " +
          printable(full_path(target_path(target_relative), bases_.current_directory)));
      return;
  }
}

void reporter::skipped_special(std::string_view source_relative) {
  console::write_error_line("Skipped special file - " + printable(source_path(source_relative)));
}

void reporter::attribute_not_kept(std::string_view path, std::string_view name, int error) {
  if (attribute_warned_) {
    return;
  }
  attribute_warned_ = true;
  console::write_error_line("Attribute not kept - " + printable(path) + ": " + printable(name) +
                            ": " + error_text(error) + " (reported once per run)");
}

// Three cases, in order. No errno: the problem's words plus any reason of its own. EACCES or EPERM
// with no own reason: plain "Access denied" without the system's text. Otherwise the own reason
// and the error text are joined, e.g. copy_differs with an errno gives "Verify failed - PATH: the
// copy differs from its source: " followed by that error's text.
bool reporter::failed(const failure& f, std::string_view path) {
  const std::string_view own = own_reason(f.what);
  if (f.error == 0) {
    return failed_because(words(f.what), path, own, f.code);
  }
  if (own.empty() && (f.error == EACCES || f.error == EPERM)) {
    return failed_because("Access denied", path, "", f.code);
  }
  std::string reason(own);
  if (!reason.empty()) {
    reason += ": ";
  }
  reason += error_text(f.error);
  return failed_because(words(f.what), path, reason, f.code);
}

bool reporter::failed(const failure& f, std::string_view source_relative,
                      std::string_view target_relative) {
  // The side the failure happened on picks which base the relative path is joined to.
  return failed(
      f, f.where == side::source ? source_path(source_relative) : target_path(target_relative));
}

// The line reads "WHAT - PATH: REASON", with ": REASON" left off when the reason is empty. The
// result is whatever run_state::failed returns for the code.
bool reporter::failed_because(std::string_view what, std::string_view path, std::string_view reason,
                              exit_code code) {
  std::string line(what);
  line += " - ";
  line += printable(path);
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  console::write_error_line(line);
  return state_.failed(code);
}

// Only writes the line; unlike failed_because it leaves the run state and exit code alone, and the
// ": " is written even when the reason is empty.
void reporter::noted(std::string_view what, std::string_view path, std::string_view reason) {
  console::write_error_line(std::string(what) + " - " + printable(path) + ": " +
                            std::string(reason));
}

// A message with no path; the code goes straight to run_state::add_code rather than through
// state_.failed.
void reporter::failed_message(problem what, exit_code code) {
  console::write_error_line(words(what));
  run_state::add_code(code);
}

void reporter::unanswered(std::string_view question) {
  // The question's text stands where a path would, and the run is stopped with exit_interrupted
  // even when errors are set to continue.
  failed_because("No answer", question, "standard input ended", exit_interrupted);
  state_.stop(exit_interrupted);
}

exit_code reporter::finish() {
  // If a signal handler has already written the count line, nothing is written a second time.
  if (summary_written.exchange(true)) {
    return run_state::code();  // a signal handler is ending the run with it
  }
  std::string summary = std::to_string(count_);
  summary += opts_.what == action::list_only ? " File(s)" : " File(s) copied";
  console::write_line(summary);
  console::flush();
  return run_state::code();
}

}  // namespace xcopy
