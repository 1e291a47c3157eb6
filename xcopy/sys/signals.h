// Keeping the signals that end the run away from helper threads.
#pragma once

#include <signal.h>

namespace xcopy {

// Blocks, on the calling thread, every signal but the faults (a crash still
// reaches the handler on the thread that crashed), so that threads started
// before the returned mask is put back leave the signals that end the run to
// the main thread, which prints and removes temporary files.
sigset_t block_run_ending_signals();

}  // namespace xcopy
