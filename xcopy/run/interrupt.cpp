// Signal handling: every handler only calls async-signal-safe functions.
#include "xcopy/run/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "xcopy/copy/temp_files.h"
#include "xcopy/output/console.h"
#include "xcopy/output/exit_status.h"
#include "xcopy/output/progress.h"
#include "xcopy/output/report.h"
#include "xcopy/output/terminal.h"

namespace xcopy {
namespace {

void clean_up() {
  temp_files::remove_all_from_signal();
  terminal::restore_from_signal();
  progress::erase_from_signal();
  console::flush_from_signal();
}

// Ctrl+C, SIGTERM, SIGHUP: the run is interrupted. It says how far it got,
// with the count line a finished run ends with.
void on_interrupt(int) {
  clean_up();
  write_summary_from_signal();
  const exit_code code = folded_exit_code();
  ::_exit(code > exit_interrupted ? code : exit_interrupted);
}

// Any other signal that would end the process: clean up, then let it act as
// it would have (a core dump for SIGQUIT or SIGSEGV, for instance).
void on_fatal(int signal_number) {
  clean_up();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_interrupt_handlers() {
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    install(s, on_interrupt);
  }
  for (const int s : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGABRT, SIGSEGV,
                      SIGBUS, SIGFPE, SIGILL, SIGXCPU}) {
    install(s, on_fatal);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace xcopy
