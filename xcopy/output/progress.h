// The status line kept on standard error while a copy runs and standard error
// is a terminal: files and bytes copied so far, the current rate, and for a
// file that takes more than a second how far it is. It is erased before any
// other output and at the end, so the screen's history holds exactly the
// lines a run without it prints.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace xcopy::progress {

namespace detail {
extern std::atomic<bool> active;
}

// Starts the line when standard error is a terminal: a thread of its own
// redraws it at most ten times a second. Otherwise nothing happens, and every
// call below costs a single load.
void start();
// Stops the thread and erases the line.
void stop();

inline bool active() {
  return detail::active.load(std::memory_order_relaxed);
}

// What the copying threads report, each about the file it copies.
void file_begins(off_t size);
void bytes_done(off_t bytes);
// The file continues a copy that an earlier run left with `offset` bytes.
void file_resumes(off_t offset);
void file_ends(bool copied);

// What the line shows at one moment.
struct status {
  std::uint64_t files = 0;      // files copied so far
  std::int64_t bytes = 0;       // bytes copied so far
  double bytes_per_second = 0;  // over about the last second
  // The file copied longest, once it has taken over a second; a size of 0
  // when no file has. `file_done` counts the bytes an earlier run left too.
  std::int64_t file_size = 0;
  std::int64_t file_done = 0;
  std::int64_t file_resumed_at = 0;  // where this run took the file up; 0: from the start
};

// The line's text, for example "3 files, 1.5 MiB, 2.0 MiB/s, current file 40%
// (resumed at 1.0 MiB)". A terminal `columns` wide gets at most columns - 1
// characters of it, since a line that wraps could no longer be erased;
// 0 columns (width unknown) gets it whole.
std::string status_text(const status& now, unsigned columns);

// Keeps the terminal while other output is written: erases the status line
// first and keeps it from being redrawn in between.
class output_guard {
 public:
  output_guard();
  ~output_guard();
  output_guard(const output_guard&) = delete;
  output_guard& operator=(const output_guard&) = delete;

 private:
  bool held_ = false;
};

// Keeps the line away while a question waits for an answer.
void hold();
void release();

// Erases the line from a signal handler. Async-signal-safe.
void erase_from_signal();

}  // namespace xcopy::progress
