// The signal mask of threads that must leave the signals that end the run to
// the main thread.
#include "xcopy/sys/signals.h"

#include <pthread.h>

#include <initializer_list>

namespace xcopy {

sigset_t block_run_ending_signals() {
  sigset_t blocked;
  sigset_t before;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    sigdelset(&blocked, fault);
  }
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  return before;
}

}  // namespace xcopy
