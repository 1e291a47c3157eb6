// Whether the run goes on, and the exit code it ends with so far. The run
// makes one and hands it to every part of it, so that the rule of /c and the
// answer to "has the run stopped?" live in one place. The main thread changes
// it; worker threads only read stopped(), to skip work that would be dropped.
#pragma once

#include <atomic>

#include "xcopy/cli/exit_code.h"
#include "xcopy/cli/options.h"
#include "xcopy/output/exit_status.h"

namespace xcopy {

class run_state {
 public:
  explicit run_state(on_error errors) : keep_going_(errors == on_error::continue_) {}

  // A failure with `code` was reported: the exit code takes it in, and
  // without /c the run stops. Returns whether the run goes on.
  bool failed(exit_code code) {
    add_code(code);
    if (!keep_going_) {
      stopped_.store(true, std::memory_order_relaxed);
    }
    return keep_going_;
  }
  // Ends the run with `code`, whatever /c says: an argument refused, a
  // question left unanswered.
  void stop(exit_code code) {
    add_code(code);
    stopped_.store(true, std::memory_order_relaxed);
  }
  // The exit code takes `code` in; the run goes on.
  static void add_code(exit_code code) { fold_exit_code(code); }

  // The walk met a failure that is reported later, in its turn: without /c
  // the walk starts nothing more.
  void failure_ahead() {
    if (!keep_going_) {
      halted_ = true;
    }
  }

  // A failure that was reported has ended the run.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  // The run has stopped, or a failure that will stop it is on its way.
  bool stopping() const { return halted_ || stopped(); }
  // The exit code so far: the highest code met.
  static exit_code code() { return folded_exit_code(); }

 private:
  const bool keep_going_;  // /c
  bool halted_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace xcopy
